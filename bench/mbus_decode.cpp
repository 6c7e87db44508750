// Decodes the fixture telegrams over and over (frame check, structure and
// record decoding) and prints telegrams and records per second.
//   mbus_decode [frames folder] [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/mbus/un_mbus.h"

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

std::size_t DecodeTelegram(const TOctets& received, TCounterList& records) {
    TOctets frame = received;
    const TLongFrameInfo info = ParseLongFrame(frame);
    TMBusDataHeader header;
    ClearCounterResults(records);
    if (info.FixedDataFlag) {
        DecodeFixedDataStructure(frame, info.HighByteFirstFlag, header, records);
    } else {
        bool more = false;
        DecodeVariableDataStructure(frame, info.HighByteFirstFlag, header, records, more);
    }
    return records.size();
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

    TCounterList records;
    std::size_t recordsPerPass = 0;
    for (const auto& t : telegrams) recordsPerPass += DecodeTelegram(t, records);

    using Clock = std::chrono::steady_clock;
    std::size_t passes = 0, decoded = 0;
    const auto start = Clock::now();
    std::chrono::duration<double> elapsed{};
    do {
        for (const auto& t : telegrams) decoded += DecodeTelegram(t, records);
        ++passes;
        elapsed = Clock::now() - start;
    } while (elapsed.count() < seconds);

    const double s = elapsed.count();
    std::printf("telegrams: %zu (%zu records per pass), passes: %zu, time: %.3f s\n", telegrams.size(),
                recordsPerPass, passes, s);
    std::printf("telegrams per second: %.0f\n", static_cast<double>(passes * telegrams.size()) / s);
    std::printf("records per second: %.0f\n", static_cast<double>(decoded) / s);
    return 0;
}
