// The layouts are pinned by static_asserts in the header; these tests check
// the same bytes from the other side: a record filled field by field must put
// each value at its offset, as a separately built driver would read it.
#include "framework/Mrapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/Un_MrapiStrings.h"

namespace {

// Copies the object as it lies in memory, padding included, so indexes into the result are real
// field offsets.
template <class T>
std::vector<std::uint8_t> Bytes(const T& record) {
    std::vector<std::uint8_t> b(sizeof record);
    std::memcpy(b.data(), &record, sizeof record);
    return b;
}

std::int32_t Int32At(const std::vector<std::uint8_t>& b, std::size_t off) {
    std::int32_t v;
    // memcpy, because an offset into a byte buffer need not be aligned for the type.
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

double DoubleAt(const std::vector<std::uint8_t>& b, std::size_t off) {
    double v;
    std::memcpy(&v, b.data() + off, 8);
    return v;
}

}  // namespace

TEST(MrapiRecords, ReadoutFieldsLandAtTheirOffsets) {
    auto r = std::make_unique<TMrapiMeterReadout>();
    std::memset(r.get(), 0, sizeof *r);
    r->meterEventsPending = 1;
    r->channelEventState = cesNone;
    mrapi::WriteShortString(r->meterId, "M1");
    mrapi::WriteShortString(r->fabricationNumber, "F22");
    r->readingTime = 45000.5;
    r->count = 256;
    // The last slot is used because an error in the size of a counter would add up 255 times
    // before it.
    TMrapiCounter& last = r->counters[255];
    last.info.counterType = 4145;
    last.info.medium = 7;
    last.info.valueType = vtText;
    last.info.storage = 3;
    last.info.notRead = 1;
    mrapi::WriteShortString(last.unit, "kWh");
    mrapi::WriteCounterText(last, "12345678901234567890123");

    const auto b = Bytes(*r);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 2);
    // A short string is a length byte followed by its characters, so "M1" puts 2 at offset 2 and
    // 'M' at offset 3.
    EXPECT_EQ(b[2], 2);
    EXPECT_EQ(b[3], 'M');
    EXPECT_EQ(b[23], 3);
    EXPECT_EQ(b[24], 'F');
    EXPECT_EQ(DoubleAt(b, 48), 45000.5);
    EXPECT_EQ(Int32At(b, 69688), 256);
    // 255 * 272 = 69360, plus 56 gives 69416. One more slot of 272 bytes ends at 69688, where
    // count follows directly.
    const std::size_t slot = 56 + 255 * 272;
    EXPECT_EQ(Int32At(b, slot + 0), 4145);
    EXPECT_EQ(Int32At(b, slot + 212), 7);
    EXPECT_EQ(b[slot + 216], vtText);
    EXPECT_EQ(Int32At(b, slot + 228), 3);
    EXPECT_EQ(b[slot + 232], 1);
    EXPECT_EQ(b[slot + 236], 3);
    EXPECT_EQ(b[slot + 237], 'k');
    EXPECT_EQ(b[slot + 248], 23);  // a 23-character text fills all 24 value bytes
    EXPECT_EQ(b[slot + 271], '3');
}

TEST(MrapiRecords, CounterInfoAndEventFieldsLandAtTheirOffsets) {
    TMrapiCounterInfo info{};
    info.position = 5;
    info.setupEntry = 9;
    mrapi::WriteShortString(info.name, "Volume");
    mrapi::WriteShortString(info.code, "V");
    mrapi::WriteShortString(info.description, "Cold water");
    info.device = 1;
    info.tariff = 2;
    auto b = Bytes(info);
    EXPECT_EQ(Int32At(b, 4), 5);
    EXPECT_EQ(Int32At(b, 8), 9);
    EXPECT_EQ(b[12], 6);
    EXPECT_EQ(b[76], 1);
    EXPECT_EQ(b[77], 'V');
    EXPECT_EQ(b[82], 10);
    EXPECT_EQ(Int32At(b, 220), 1);
    EXPECT_EQ(Int32At(b, 224), 2);

    TMrapiEvent ev{};
    ev.origin = ooChannel;
    ev.type = otWarning;
    ev.code = 202;
    // 300 characters exceed the field. The length byte at offset 3 and the 250 characters kept end
    // at 253, and the time starts at 256, the next multiple of 8.
    mrapi::WriteShortString(ev.message, std::string(300, 'x'));
    ev.time = -1.25;
    b = Bytes(ev);
    // Plain numbers are expected here, so a changed enum value fails as well as a moved field.
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[2], 202);
    EXPECT_EQ(b[3], 250);  // cut to the field
    EXPECT_EQ(DoubleAt(b, 256), -1.25);
}

TEST(MrapiRecords, ReadoutModesPackOneByteEach) {
    const std::uint32_t modes = MrapiPackReadoutModes(romLatestBuffered, romCurrentValues, romNone);
    // The first mode sits in the lowest byte: 2 + 1 * 256 + 0 * 65536 = 258, which is 0x0102.
    EXPECT_EQ(modes, 0x0102u);
    EXPECT_EQ(MrapiReadoutModeAt(modes, 0), romLatestBuffered);
    EXPECT_EQ(MrapiReadoutModeAt(modes, 1), romCurrentValues);
    EXPECT_EQ(MrapiReadoutModeAt(modes, 2), romNone);
}
