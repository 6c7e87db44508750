// Broken input never reads outside what it was given and is refused with
// a clear error: truncated and damaged frames, endless DIFE/VIFE chains,
// variable-length data past the end, random bytes, and every input kept
// from the fuzzer. Out-of-bounds reads show up under the sanitizers (the
// fuzz build); here every failure must be an EMBusException with a known text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "drivers/mbus/fuzz/mbus_decode_one.h"
#include "drivers/mbus/un_mbus.h"

using namespace mbus;
namespace fs = std::filesystem;

namespace {

const fs::path kFrames = VTR_MBUS_FRAMES_DIR;

// The fixtures are hex bytes separated by white space, read until the stream ends.
TOctets ReadHex(const fs::path& file) {
    std::ifstream in(file);
    TOctets bytes;
    std::string token;
    while (in >> token) bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

// The order of the files is left as the directory gives it, since each test looks at every frame
// on its own.
std::vector<TOctets> FixtureFrames() {
    std::vector<TOctets> frames;
    for (const auto& entry : fs::directory_iterator(kFrames))
        if (entry.path().extension() == ".hex") frames.push_back(ReadHex(entry.path()));
    return frames;
}

// The complete list of texts that decoding cut user data may raise. A new message in the decoder
// has to be added here on purpose.
const std::set<std::string> kDecoderErrors = {
    "Frame is damaged.", "Not a MBus long frame.",
    "Feature is not currently supported. (Global readout request)"};

// Parses and decodes; the error text, "" when accepted.
std::string Decode(TOctets frame, TCounterList& records) {
    // Only EMBusException becomes a text. Any other exception, such as one from the standard
    // library, leaves this function and fails the calling test. Records decoded before an error
    // stay with the caller.
    try {
        const TLongFrameInfo info = ParseLongFrame(frame);
        TMBusDataHeader header;
        bool more = false;
        if (info.FixedDataFlag)
            DecodeFixedDataStructure(frame, info.HighByteFirstFlag, header, records, 46000.0);
        else
            DecodeVariableDataStructure(frame, info.HighByteFirstFlag, header, records, more);
    } catch (const EMBusException& e) {
        return e.what();
    }
    return "";
}

// Seven bytes stand before the user data (68, L, L, 68, control, address, CI) and two behind it
// (checksum and stop byte). The frame must have at least these nine, or the iterators cross.
TOctets UserData(const TOctets& frame) { return TOctets(frame.begin() + 7, frame.end() - 2); }

// Puts a valid 12-byte header before the records: identification 12345678 and manufacturer 2C2D,
// both low byte first, version 1, medium 7, and four zero bytes. The decoder thus gets as far as
// the records under test.
TOctets WithHeader(TOctets records) {
    static constexpr std::uint8_t kHeader[] = {0x78, 0x56, 0x34, 0x12, 0x2D, 0x2C, 0x01, 0x07, 0, 0, 0, 0};
    TOctets data(sizeof kHeader + records.size());
    std::copy(std::begin(kHeader), std::end(kHeader), data.begin());
    std::copy(records.begin(), records.end(), data.begin() + sizeof kHeader);
    return data;
}

}  // namespace

TEST(MBusRobustness, TruncatedFramesAreRefused) {
    for (const TOctets& frame : FixtureFrames()) {
        // n stops one short of the full size, so the intact frame is not among the cuts; n = 0 is
        // the empty input.
        for (std::size_t n = 0; n < frame.size(); ++n) {
            SCOPED_TRACE(n);
            const TOctets cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_FALSE(IsLongFrameComplete(cut));
            TCounterList records;
            const std::string error = Decode(cut, records);
            // Which of the two comes depends on the cut. Most cuts lack the stop byte at the end,
            // but one that happens to end in a data byte 16h can get past that test and fail on
            // its length or checksum.
            EXPECT_TRUE(error == "Not a MBus long frame." || error == "Frame is damaged.") << error;
        }
    }
}

TEST(MBusRobustness, WrongLengthsAndChecksumsAreRefused) {
    for (TOctets frame : FixtureFrames()) {
        TCounterList records;
        TOctets l = frame;
        // Only the first copy of L grows, so it no longer equals the second at index 2. A frame
        // has L + 6 bytes: for L = 6 these are 12, and with 7 announced 13 are expected.
        ++l[1];
        EXPECT_EQ(Decode(l, records), "Frame is damaged.");
        EXPECT_EQ(LongFrameBytesMissing(l), 1u);  // the reader would wait for one more byte
        TOctets sum = frame;
        // The checksum is the last byte but one. Flipping a single bit makes it wrong for certain,
        // while the lengths, the start bytes and the stop byte stay right.
        sum[sum.size() - 2] ^= 0x01;
        EXPECT_EQ(Decode(sum, records), "Frame is damaged.");
        TOctets extra = frame;
        extra.insert(extra.end() - 2, 0x00);  // checksum still right, L no longer matches
        EXPECT_FALSE(IsLongFrameComplete(extra));
        // No value rather than 0: the input is already longer than L allows, so no further byte
        // could complete it.
        EXPECT_EQ(LongFrameBytesMissing(extra), std::nullopt);
    }
}

TEST(MBusRobustness, TruncatedUserDataKeepsWhatWasDecoded) {
    // User data cut anywhere: either a clear error or records, never more
    // records than the whole answer has.
    for (const TOctets& frame : FixtureFrames()) {
        const TOctets data = UserData(frame);
        // Index 6 is the CI field, whose lowest bit marks the fixed structure: 72h is variable,
        // 73h fixed.
        const bool fixed = (frame[6] & 0x01) != 0;
        TCounterList all;
        TMBusDataHeader header;
        bool more = false;
        if (fixed) continue;  // a cut fixed structure is always of a wrong length
        // The whole answer is decoded outside any try block, so a fixture that raises here fails
        // the test. It gives the upper limit for the cuts below.
        DecodeVariableDataStructure(data, false, header, all, more);
        for (std::size_t n = 0; n < data.size(); ++n) {
            SCOPED_TRACE(n);
            TCounterList records;
            try {
                DecodeVariableDataStructure(TOctets(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)),
                                            false, header, records, more);
            } catch (const EMBusException& e) {
                EXPECT_TRUE(kDecoderErrors.contains(e.what())) << e.what();
            }
            // Holds after an error too, as the records read before it are kept. A cut record
            // counts as one, so the number may equal that of the whole answer.
            EXPECT_LE(records.size(), all.size());
        }
    }
}

TEST(MBusRobustness, EndlessChainsAndOverlongData) {
    // An error in the DIF part is raised and ends the decoding, while one in the VIF or data part
    // is kept in the record. Hence the two columns: error is "" when nothing is raised, and a null
    // lastError means the records are not looked at.
    const struct {
        const char* name;
        TOctets records;
        const char* error;      // that ends the decoding
        const char* lastError;  // of the last record
    } cases[] = {
        {"DIFE chain of 20", TOctets(20, 0x84), "Frame is damaged.", nullptr},
        {"DIFE chain to the end", {0x84, 0x80, 0x80}, "Frame is damaged.", nullptr},
        {"VIFE chain of 20: the record fails and ends the list",
         [] { TOctets r = {0x04}; r.insert(r.end(), 20, 0x93); return r; }(), "", "Frame is damaged."},
        {"VIFE chain to the end", {0x04, 0x93, 0xBB}, "", "Frame is damaged."},
        {"LVAR text past the end", {0x0D, 0x78, 0xBF, 0x41, 0x42}, "", "Frame is damaged."},
        {"LVAR BCD past the end", {0x0D, 0x13, 0xCF, 0x12}, "", "Frame is damaged."},
        {"LVAR reserved", {0x0D, 0x13, 0xFF, 0x04, 0x13, 1, 0, 0, 0}, "", ""},
        {"LVAR missing", {0x0D, 0x13}, "", "Frame is damaged."},
        {"plain-text unit past the end", {0x04, 0x7C, 0x09, 0x41}, "", "Frame is damaged."},
        {"64-bit integer cut short", {0x07, 0x13, 1, 2, 3}, "", "Frame is damaged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMBusDataHeader header;
        TCounterList records;
        bool more = false;
        std::string error;
        try {
            DecodeVariableDataStructure(WithHeader(c.records), false, header, records, more);
        } catch (const EMBusException& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        if (c.lastError) {
            // An ASSERT, because back() on an empty list is undefined.
            ASSERT_FALSE(records.empty());
            EXPECT_EQ(records.back().ErrorText, c.lastError);
        }
    }
}

TEST(MBusRobustness, RandomBytesGiveClearErrors) {
    // The fixed seed gives the same inputs in each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(20261221);
    // Up to 300 bytes, which covers empty input as well as more than the 261 bytes of the longest
    // frame.
    std::uniform_int_distribution<int> byte(0, 255), length(0, 300);
    for (int i = 0; i < 5000; ++i) {
        TOctets input(static_cast<std::size_t>(length(random)));
        for (auto& b : input) b = static_cast<std::uint8_t>(byte(random));
        EXPECT_NO_THROW(DecodeOneInput(input.data(), input.size()));
    }
}

TEST(MBusRobustness, InputsKeptFromTheFuzzer) {
    // Each file in this folder is one raw input, so a new case is added by dropping its bytes
    // there. A missing folder makes the iterator throw and the test fail.
    const fs::path dir = fs::path(VTR_MBUS_FUZZ_DIR) / "regressions";
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
        ++count;
        SCOPED_TRACE(entry.path().filename().string());
        // Binary mode, since text mode may translate line ends on some platforms and so alter the
        // input.
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being read as a
        // function declaration.
        const TOctets input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NO_THROW(DecodeOneInput(input.data(), input.size()));
    }
    SUCCEED() << count << " inputs";
}
