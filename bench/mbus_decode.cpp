// Decodes the fixture telegrams over and over and prints telegrams and
// records per second, twice: the plain decode (frame check, structure and
// record decoding to scaled values, units and quantities), and the decode
// followed by every record text (the header and record log lines, which
// hold the display value of each record).
//   mbus_decode [frames folder] [seconds per run]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/mbus/un_mbus.h"
#include "drivers/mbus/un_mbustexts.h"

namespace fs = std::filesystem;
using namespace mbus;

namespace {

TOctets ReadHex(const fs::path& file) {
    std::ifstream in(file);
    TOctets bytes;
    std::string token;
    while (in >> token) bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

struct TDecoded {
    TLongFrameInfo Info;
    TMBusDataHeader Header;
    TCounterList Records;
};

// As a readout does it: the received octets are parsed into a frame of its own.
void DecodeTelegram(const TOctets& received, TDecoded& out) {
    TOctets frame = received;
    out.Info = ParseLongFrame(frame);
    ClearCounterResults(out.Records);
    if (out.Info.FixedDataFlag) {
        DecodeFixedDataStructure(frame, out.Info.HighByteFirstFlag, out.Header, out.Records);
    } else {
        bool more = false;
        DecodeVariableDataStructure(frame, out.Info.HighByteFirstFlag, out.Header, out.Records, more);
    }
}

std::size_t DecodeOnly(const TOctets& received, TDecoded& out, std::vector<std::string>&) {
    DecodeTelegram(received, out);
    return out.Records.size();
}

std::size_t DecodeWithTexts(const TOctets& received, TDecoded& out, std::vector<std::string>& lines) {
    DecodeTelegram(received, out);
    lines.clear();
    HeaderToLines(out.Header, out.Info.FixedDataFlag, out.Info.Address, lines);
    RecordsToLines(out.Records, out.Info.FixedDataFlag, lines);
    return out.Records.size();
}

using TDecodeFn = std::size_t (*)(const TOctets&, TDecoded&, std::vector<std::string>&);

void Run(const char* title, TDecodeFn decode, const std::vector<TOctets>& telegrams, double seconds) {
    TDecoded decoded;
    std::vector<std::string> lines;
    std::size_t recordsPerPass = 0, textBytes = 0;
    for (const auto& t : telegrams) {
        recordsPerPass += decode(t, decoded, lines);
        for (const auto& line : lines) textBytes += line.size();
    }

    using Clock = std::chrono::steady_clock;
    std::size_t passes = 0, records = 0;
    const auto start = Clock::now();
    std::chrono::duration<double> elapsed{};
    do {
        for (const auto& t : telegrams) records += decode(t, decoded, lines);
        ++passes;
        elapsed = Clock::now() - start;
    } while (elapsed.count() < seconds);

    const double s = elapsed.count();
    std::printf("%s: %zu telegrams (%zu records, %zu text bytes per pass), %zu passes in %.3f s\n", title,
                telegrams.size(), recordsPerPass, textBytes, passes, s);
    std::printf("  telegrams per second: %.0f\n", static_cast<double>(passes * telegrams.size()) / s);
    std::printf("  records per second: %.0f\n", static_cast<double>(records) / s);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(VTR_MBUS_FRAMES_DIR);
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    std::vector<TOctets> telegrams;
    try {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".hex") telegrams.push_back(ReadHex(entry.path()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Cannot read the telegrams in %s: %s\n", folder.c_str(), e.what());
        return 1;
    }
    if (telegrams.empty()) {
        std::fprintf(stderr, "No telegrams (*.hex) in %s\n", folder.c_str());
        return 1;
    }
    try {
        Run("decode", DecodeOnly, telegrams, seconds);
        Run("decode with every record text", DecodeWithTexts, telegrams, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "A fixture telegram failed to decode: %s\n", e.what());
        return 1;
    }
    return 0;
}
