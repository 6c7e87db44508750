// Every field of every record of every fixture telegram, the header and the
// log lines, decoded in both byte orders, against the decoding kept in
// un_mbusGoldenTest.txt. Any change of a text, a number or an error shows
// up here; a deliberate one means writing that file anew (the test leaves
// what it decoded as un_mbusGoldenTest.actual.txt in its working folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/mbus/un_mbus.h"
#include "drivers/mbus/un_mbustexts.h"

using namespace mbus;
namespace fs = std::filesystem;

namespace {

// The folder is a macro set by the build, so the test finds its telegrams whatever its working
// folder is.
const fs::path kFrames = VTR_MBUS_FRAMES_DIR;
// A fixed day in place of the clock: fixed structures carry dates without a year, and their
// decoding depends on today. With the real date the golden text would change as time passes.
constexpr mrapi::TDateTime kToday = 46000.0;

// Reads hex tokens separated by white space: "68 03" gives the bytes 0x68 and 0x03. The cast keeps
// the low eight bits of a token, and a token that does not start as a hex number makes stoul
// throw.
TOctets ReadHex(const fs::path& file) {
    std::ifstream in(file);
    TOctets bytes;
    std::string token;
    while (in >> token) bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

// 17 significant digits tell any two different doubles apart, so even a change in the last bit of
// a value reaches the golden file.
std::string Exact(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The int casts make fields held in a byte print as numbers and not as characters. A field added
// here changes each record's line, so the golden file has to be written anew with it.
void DumpRecord(std::ostream& out, const TCounterResult& r) {
    out << "  type=" << int(r.ValueType) << " function=" << int(r.ValueFunction) << " text='" << r.ValueText
        << "' device=" << r.Device << " tariff=" << r.Tariff << " storage=" << r.Storage
        << " quantity=" << int(r.Quantity) << " medium=" << r.Medium << " unit='" << r.UnitText
        << "' ext=" << r.ExtQuantity << " description='" << r.Description << "' value=" << Exact(r.Value)
        << " error='" << r.ErrorText << "' dif=" << r.DifText << " vif=" << r.VifText
        << " data=" << r.DataText << "\n";
    const TDisplayValue shown = FormatRecordValue(r);
    out << "  shown='" << shown.Value << "' [" << shown.Unit << "] as '" << RecordQuantityText(r) << "'\n";
}

// The frame comes by value because ParseLongFrame cuts it down to its user data; the caller still
// needs the whole frame for the second pass.
void DumpTelegram(std::ostream& out, const std::string& name, TOctets frame, bool flipByteOrder) {
    out << "== " << name << (flipByteOrder ? " (other byte order)" : "") << "\n";
    TMBusDataHeader header;
    TCounterList records;
    bool more = false;
    bool fixed = false;
    std::uint8_t address = 0;
    // An error is part of the expected text and does not end the dump: the header and the records
    // decoded before it are still printed below. If the parsing itself raises, fixed stays false
    // and address stays 0.
    try {
        const TLongFrameInfo info = ParseLongFrame(frame);
        fixed = info.FixedDataFlag;
        address = info.Address;
        // The inequality works as an exclusive or: a frame sent low byte first is decoded so when
        // flipByteOrder is false, and high byte first when it is true.
        const bool highByteFirst = info.HighByteFirstFlag != flipByteOrder;
        if (fixed)
            DecodeFixedDataStructure(frame, highByteFirst, header, records, kToday);
        else
            DecodeVariableDataStructure(frame, highByteFirst, header, records, more);
    } catch (const EMBusException& e) {
        out << "raised '" << e.what() << "'\n";
    }
    out << "header id=" << header.IdentNumber << " manufacturer=" << header.ManufacturerCode << " '"
        << header.ManufacturerText << "' version=" << int(header.Version) << " medium=" << int(header.Medium)
        << " status=" << int(header.Status) << " more=" << more << "\n";
    for (const auto& r : records) DumpRecord(out, r);
    std::vector<std::string> lines;
    HeaderToLines(header, fixed, address, lines);
    RecordsToLines(records, fixed, lines);
    for (const auto& line : lines) out << "| " << line << "\n";
    out << "patterns";
    for (int i = 0; i < kRecordPatternCount; ++i) out << " " << FindRecordByPattern(records, i);
    out << "\nfabrication number '" << RecordValueByQuantityText("Fabrication Number", 1, records) << "'\n";
}

std::string DumpFixtures() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kFrames))
        if (entry.path().extension() == ".hex") files.push_back(entry.path());
    // A directory is listed in no fixed order; without sorting, the dump would differ between
    // machines.
    std::sort(files.begin(), files.end());
    std::ostringstream out;
    for (const auto& file : files) {
        const TOctets frame = ReadHex(file);
        DumpTelegram(out, file.stem().string(), frame, false);
        DumpTelegram(out, file.stem().string(), frame, true);
    }
    return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(MBusGolden, EveryFixtureDecodesAsBefore) {
    const std::string actual = DumpFixtures();
    std::ifstream in(fs::path(VTR_MBUS_TESTS_DIR) / "un_mbusGoldenTest.txt");
    // Only an EXPECT, so without a golden file the test goes on with an empty text and still
    // writes the actual one, which can then serve as the first golden file.
    EXPECT_TRUE(in) << "no golden file";
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (actual == golden) return;
    std::ofstream("un_mbusGoldenTest.actual.txt") << actual;
    const auto want = Lines(golden), got = Lines(actual);
    int shown = 0;
    // Lines are compared by position, so one inserted line makes those behind it differ too; the
    // limit of 20 keeps the report readable.
    for (std::size_t i = 0; i < std::max(want.size(), got.size()) && shown < 20; ++i) {
        const std::string w = i < want.size() ? want[i] : "(none)", g = i < got.size() ? got[i] : "(none)";
        if (w == g) continue;
        ++shown;
        ADD_FAILURE() << "line " << i + 1 << "\n  golden: " << w << "\n  actual: " << g;
    }
    // Reached even when no line differs, for instance if only the newline at the very end is
    // missing, which Lines does not show.
    FAIL() << "the decoding differs from the golden file; what it gave is in un_mbusGoldenTest.actual.txt";
}
