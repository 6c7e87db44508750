/*
 * Turns a status byte into readable text by testing it against small bit tables. The common bits
 * come first, then the top three bits, which are spelled out for one meter type and folded into a
 * single word for the others.
 */
#include "drivers/mbus/Unit_MBus_Status.h"

#include <vector>

namespace mbus {

namespace {

constexpr int kMeterType419 = 419;

struct TStatusBit {
    std::uint8_t bit;
    const char* text;
};

constexpr TStatusBit kCommonBits[] = {
    {0x04, "Power low"}, {0x08, "Permanent error"}, {0x10, "Temporary error"}};
constexpr TStatusBit kType419Bits[] = {
    {0x20, "negative heat power"}, {0x40, "negative flowrate"}, {0x80, "negative temperature difference"}};
constexpr std::uint8_t kManufacturerBits = 0xE0;

}  // namespace

std::string TMBusStatusByte::StatusByteToStr(std::uint8_t status, int meterType) {
    std::vector<const char*> texts;
    for (const auto& b : kCommonBits)
        if (status & b.bit) texts.push_back(b.text);
    // For example, 0x24 gives "Power low | negative heat power" for type 419 and "Power low |
    // Error" for other types.
    if (meterType == kMeterType419) {
        for (const auto& b : kType419Bits)
            if (status & b.bit) texts.push_back(b.text);
    } else if (status & kManufacturerBits) {
        texts.push_back("Error");
    }
    std::string out;
    for (const char* t : texts) {
        if (!out.empty()) out += " | ";
        out += t;
    }
    return out;
}

}  // namespace mbus
