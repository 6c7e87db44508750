// imptxt_parse [lines=3000000]: writes a delimited file of that many lines
// (UTF-8, a few non-ASCII characters per line) to the temporary folder,
// opens it as the text import does (encoding check and line index), splits
// every line into the work table's fields, and reads lines in random order
// as the previews do. Prints the file size, each phase's time and the peak
// memory before and after.
#include "host/wizards/import/Un_ImpTxtParser.h"
#include "host/wizards/import/Un_MtrImpMerge.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

namespace {

long PeakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 3000000;
    const auto path = std::filesystem::temp_directory_path() / "imptxt_parse_bench.txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << "Site;No;Street;N1;N2;Meter;Fabrication;Customer;Address;Location;Remarks\n";
        for (long i = 0; i < lines; ++i)
            out << "S" << i << ";" << i % 977 << ";\"Hauptstra\xC3\x9F" "e; Nord\";" << i % 50 << ";;M" << i
                << ";F" << i * 7 << ";M\xC3\xBCller " << i % 1000 << ";K\xC3\xB6ln;cellar;none\r\n";
    }
    const auto size = std::filesystem::file_size(path);
    const long before = PeakKiB();

    auto t = std::chrono::steady_clock::now();
    wizards::TImpTxtFile file(path);
    const double openSeconds = Since(t);

    wizards::TImportSettings s;
    s.startRow = 2;
    s.delimited.delimiters[';'] = true;
    s.columnFormats.assign(11, wizards::cfGeneral);
    for (int i = 0; i < 11; ++i) s.fieldColumns.push_back(i);
    long rows = 0, chars = 0;
    wizards::TImportCallbacks cb;
    cb.onRow = [&](int, const std::vector<std::optional<std::string>>& v) {
        ++rows;
        for (const auto& x : v) chars += x ? static_cast<long>(x->size()) : 0;
    };
    t = std::chrono::steady_clock::now();
    wizards::ImportLines(file, s, wizards::WorkImportFields(), cb);
    const double splitSeconds = Since(t);

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, std::max(0, file.LineCount() - 20));
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
        const int first = pick(rng);
        for (int j = 0; j < 20; ++j) chars += static_cast<long>(file.Line(first + j).size());
    }
    const double previewSeconds = Since(t);

    std::printf("file: %ld lines, %.1f MB\n", lines + 1, static_cast<double>(size) / 1e6);
    std::printf("open (check + index): %.2f s\n", openSeconds);
    std::printf("split all lines: %.2f s (%.0f lines/s), %ld rows\n", splitSeconds, rows / splitSeconds, rows);
    std::printf("1000 previews of 20 lines at random places: %.3f s\n", previewSeconds);
    std::printf("peak memory: %ld KiB before opening, %ld KiB after (chk %ld)\n", before, PeakKiB(), chars % 10);
    std::filesystem::remove(path);
    return rows == lines ? 0 : 1;
}
