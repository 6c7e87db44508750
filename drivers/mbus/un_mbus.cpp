/*
 * Builds and checks M-Bus link frames and turns the user data of an answer into counter records.
 * ParseLongFrame verifies a frame and yields its data part and two flags, which tell the caller
 * whether the fixed or the variable decoder applies and in which byte order. The variable decoder
 * walks DIB, VIB and data with one shared position, since the length of each block is known only
 * once it has been read. A fault inside one record goes into its ErrorText, while a broken header
 * or DIB throws. The functions keep no state between calls, and numbers become text through
 * MBusFloatToChars.
 */
#include "drivers/mbus/un_mbus.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "drivers/mbus/un_mbusvif.h"

namespace mbus {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A DIB or VIB is one byte and at most ten extensions.
constexpr std::size_t kMaxFieldBlock = 11;

// Data bytes by the DIF's data field code; -1: variable length (LVAR
// first), -2: refused (selection for readout), -3: special function.
constexpr std::array<int, 16> kDataFieldLength = {0, 1, 2, 3, 4, 4, 6, 8, -2, 1, 2, 3, 4, -1, 6, -3};

// Indexed by the quantity constants, so the order must follow them. A missing entry would be a
// null pointer, from which no string_view may be built.
constexpr std::array<const char*, kQuantityCount> kQuantityTexts = {
    "Unknown medium", "Energy", "Volume", "Mass", "On Time", "Operating Time", "Power",
    "Volume Flow", "Mass Flow", "Flow Temperature", "Return Temperature",
    "Temperature Difference", "External Temperature", "Pressure", "Time Point (date-time)",
    "Units for H.C.A.", "Averaging Duration", "Actuality Duration", "Fabrication Number",
    "Enhanced ID", "Bus Address", "", "Temperature", "Energy", "Power", "Active Power",
    "Active Energy", "Reactive Power", "Reactive Energy", "Apparent Power", "Apparent Energy",
    "Voltage", "Current", "Frequency", "Integer", "Float"};

// Positions matter: kFixedUnits refers to them by number, and MBusTimeUnitText needs s, min, h and
// day at 5 to 8.
constexpr std::array<const char*, 28> kUnitTexts = {
    "",     "Wh",    "J",     "m3",   "kg",         "s",         "min", "h",  "day", "W",
    "J/h",  "m3/h",  "m3/min", "m3/s", "kg/h",      "C",         "K",   "bar", "month",
    "year", "V",     "A",     "feet3", "gallon",    "gallon/min", "gallon/h", "F", "t"};

// DIF/VIF texts of records at fixed places of some meters' answers.
constexpr std::array<const char*, kRecordPatternCount> kRecordPatterns = {
    "86|10|83",       "02|FD|E0",       "02|FD|C9|FF|81", "02|FD|C9|FF|82", "02|FD|C9|FF|83",
    "03|FD|D9|FF|81", "03|FD|D9|FF|82", "03|FD|D9|FF|83", "03|FD|D9",       "04|AB|FF|81",
    "04|AB|FF|82",    "04|AB|FF|83",    "04|AB",          "01|FF|E1|FF|81", "01|FF|E1|FF|82",
    "01|FF|E1|FF|83", "13|FD|D9|FF|81", "13|FD|D9|FF|82", "13|FD|D9|FF|83", "14|AB|FF|81",
    "14|AB|FF|82",    "14|AB|FF|83",    "03|FF|91",       "02|FF|92",       "86|20|83",
    "86|90|40|83",    "86|A0|40|83"};

std::uint8_t Checksum(TBytes bytes) {
    unsigned sum = 0;
    for (auto b : bytes) sum += b;
    return static_cast<std::uint8_t>(sum & 0xFF);
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// The month is tested first because DaysInMonth indexes its table with it.
bool IsValidDate(int y, int m, int d) { return m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m); }

// The message of an impossible date, when the caller wants it.
void SetDateError(std::string* error, int y, int m, int d) {
    if (!error) return;
    char text[64];
    std::snprintf(text, sizeof text, "Invalid date %04d-%02d-%02d", y, m, d);
    *error = text;
}

// 59h gives 9 + 50 = 59. Digits above 9 are not refused (1Fh gives 25), so callers check the range
// of the result.
int BcdByte(std::uint8_t b) { return (b & 0x0F) + 10 * (b >> 4); }

// 10^22 is the largest power of ten a double holds exactly, so multiplying or dividing by an entry
// rounds only once.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Exact powers of ten as far as a double holds them, which std::pow gives too.
double PowerOfTen(long long n) { return n <= 22 ? kPowersOfTen[n] : std::pow(10.0, static_cast<double>(n)); }

// Writes no terminator; the returned end is what tells the caller the length.
char* CopyText(const char* text, char* out) {
    while (*text) *out++ = *text++;
    return out;
}

// The 15 significant digits of a number and the decimal exponent of the
// first, as printf's %.14e rounds them, trailing zeros dropped.
struct TDecimal {
    bool Negative = false;
    int Exponent = 0;
    char Digits[24];
    std::size_t Count = 0;
};

// Expects the form that to_chars writes, with a sign always behind the 'e'. "-1.25e-03" gives
// Negative, the digits 125 and Exponent -3.
void ReadScientific(const char* text, TDecimal& d) {
    const char* p = text;
    d.Negative = *p == '-';
    if (d.Negative) ++p;
    d.Count = 0;
    d.Digits[d.Count++] = *p++;
    if (*p == '.')
        for (++p; *p != 'e'; ++p) d.Digits[d.Count++] = *p;
    ++p;  // 'e'
    const bool negativeExponent = *p++ == '-';
    int exponent = 0;
    for (; *p >= '0' && *p <= '9'; ++p) exponent = exponent * 10 + (*p - '0');
    d.Exponent = negativeExponent ? -exponent : exponent;
}

// Any decimal of at most 15 digits that a normal double is the nearest
// double to has the same digits as the double's 15-digit rounding: the
// double lies within half a unit of its own last place of that decimal,
// far nearer than half a 15th digit.

// Most readings are such a decimal with few places: m / 10^k is the double
// nearest to m * 10^-k, m and 10^k being exact.
bool ToShortDecimal(double value, TDecimal& d) {
    const double magnitude = std::fabs(value);
    for (int k = 1; k <= 7; ++k) {
        // Tries one decimal place after the other. For 21.5 and k = 1, m is 215 and 215 / 10 gives
        // 21.5 back, so the digits are 215 and the exponent is 3 - 1 - 1 = 1, meaning 2.15E1.
        const double m = std::nearbyint(magnitude * kPowersOfTen[k]);
        // A sixteenth digit is more than the text may show, and a larger k only makes m longer, so
        // the search ends here.
        if (m >= 1e15) return false;
        if (m / kPowersOfTen[k] != magnitude) continue;
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(m)).ptr;
        d.Negative = value < 0;
        d.Count = static_cast<std::size_t>(end - digits);
        std::memcpy(d.Digits, digits, d.Count);
        d.Exponent = static_cast<int>(d.Count) - 1 - k;
        return true;
    }
    return false;
}

// Otherwise the shortest exact text when it has at most 15 digits; only
// longer texts and subnormal numbers need the rounding itself.
void ToDecimal(double value, TDecimal& d) {
    if (ToShortDecimal(value, d)) return;
    char text[48];
    // One byte is held back for the terminator, which ReadScientific needs to find the end of the
    // exponent.
    auto end = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific).ptr;
    *end = '\0';
    ReadScientific(text, d);
    // The sum 0.1 + 0.2 has the shortest text 3.0000000000000004e-01 with 17 digits. Rounded to 15
    // digits and stripped of its zeros it becomes a single 3, shown as 0.3.
    if (d.Count > 15 || std::fabs(value) < std::numeric_limits<double>::min()) {
        end = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific, 14).ptr;
        *end = '\0';
        ReadScientific(text, d);
    }
    while (d.Count > 1 && d.Digits[d.Count - 1] == '0') --d.Count;
}

char* AppendDigits(const char* digits, std::size_t count, char* out) {
    std::memcpy(out, digits, count);
    return out + count;
}

// Takes one DIB or VIB off the front: bytes with the extension bit, ended by
// one without. Running out of data first, or an eleventh extension, breaks
// the frame; pos then stands where the reading stopped.
enum class TBlock : std::uint8_t { Ok, DataEnded, TooLong };

// On success block is a view into data, and pos stands behind it; on failure block is left as it
// was.
TBlock ReadFieldBlock(TBytes data, std::size_t& pos, TBytes& block) {
    const std::size_t start = pos;
    for (;;) {
        if (pos >= data.size()) return TBlock::DataEnded;
        // The end of the data is tested first, so eleven extended bytes that are also the last
        // ones count as DataEnded.
        if (pos - start >= kMaxFieldBlock) return TBlock::TooLong;
        if ((data[pos++] & 0x80) == 0) break;
    }
    block = data.subspan(start, pos - start);
    return TBlock::Ok;
}

// The VIB of a record. A plain-text VIF (7Ch) carries its unit as a string
// (length byte first) right behind it; the string belongs to the VIB, so
// that the records after it still start where they should.
TBlock ReadValueBlock(TBytes data, std::size_t& pos, TBytes& block) {
    const std::size_t start = pos;
    if (pos >= data.size()) return TBlock::DataEnded;
    const std::uint8_t vif = data[pos];
    // The mask drops the extension bit, so both 7Ch and FCh take the plain-text path.
    if ((vif & 0x7F) != 0x7C) return ReadFieldBlock(data, pos, block);
    ++pos;
    // The length byte is data[pos], and that many bytes must follow it. Since pos is below the
    // size, the subtraction cannot wrap.
    if (pos >= data.size() || data.size() - pos - 1 < data[pos]) {
        pos = data.size();  // the string ran past the end: nothing behind it is a record
        return TBlock::DataEnded;
    }
    pos += 1 + data[pos];
    // With FCh the extensions stand behind the string, not directly behind the VIF. The finished
    // block can therefore be longer than kMaxFieldBlock.
    if (vif & 0x80) {
        TBytes extensions;
        if (const TBlock read = ReadFieldBlock(data, pos, extensions); read != TBlock::Ok) return read;
    }
    block = data.subspan(start, pos - start);
    return TBlock::Ok;
}

// The count leaves out the LVAR byte itself. C4h gives 4 and F0h gives 4 * (F0h - ECh) = 16; the
// longest is 191 for BFh. Codes from F7h up give 0, so only the LVAR byte is consumed.
std::size_t LvarLength(std::uint8_t lvar) {
    if (lvar <= 0xBF) return lvar;
    if (lvar <= 0xCF) return lvar - 0xC0u;
    if (lvar <= 0xDF) return lvar - 0xD0u;
    if (lvar <= 0xEF) return lvar - 0xE0u;
    if (lvar <= 0xF4) return 4u * (lvar - 0xECu);
    if (lvar == 0xF5) return 48;
    if (lvar == 0xF6) return 64;
    return 0;
}

// Bytes a refused record's data takes from pos, as far as the frame goes.
std::size_t DataFieldSize(TBytes data, std::size_t pos, std::uint8_t field) {
    const int length = kDataFieldLength[field];
    const std::size_t left = data.size() - pos;
    if (length <= 0 && length != -1) return 0;
    if (left == 0) return 0;
    if (length == -1) return 1 + std::min(LvarLength(data[pos]), left - 1);
    return std::min(static_cast<std::size_t>(length), left);
}

constexpr char kTextSelectionForReadout[] = "Feature is not currently supported. (Selection for readout)";
constexpr char kTextUnknownVif[] = "Feature is not currently supported. (Unknown VIF)";

// The record's data, or its error text. A data field cut short by the end
// of the frame is damaged: the bytes that are left make no reading.
const char* ReadDataField(TBytes data, std::size_t& pos, std::uint8_t field, TBytes& value) {
    const int length = kDataFieldLength[field];
    if (length == -2) return kTextSelectionForReadout;
    value = {};
    if (length == 0) return nullptr;
    if (pos >= data.size()) return kTextFrameDamaged;
    // Field code 15 must not get here, as its -3 would turn into a huge length.
    // DecodeVariableRecords handles that code before it reads any data.
    const std::size_t need = length == -1 ? 1 + LvarLength(data[pos]) : static_cast<std::size_t>(length);
    if (data.size() - pos < need) {
        // Moving to the end stops the record loop, since the leftover bytes cannot be told apart
        // from a new record.
        pos = data.size();
        return kTextFrameDamaged;
    }
    value = data.subspan(pos, need);
    pos += need;
    return nullptr;
}

// Function, data field, and storage, tariff and device spread over the DIFEs.
void DecodeDib(TBytes dib, TCounterResult& record) {
    const std::uint8_t dif = dib[0];
    record.ValueFunction = (dif >> 4) & 0x03;
    std::uint64_t storage = (dif >> 6) & 0x01;
    std::uint32_t tariff = 0;
    std::uint32_t device = 0;
    for (std::size_t k = 1; k < dib.size(); ++k) {
        const std::uint8_t dife = dib[k];
        storage |= static_cast<std::uint64_t>(dife & 0x0F) << (4 * k - 3);
        tariff |= static_cast<std::uint32_t>((dife >> 4) & 0x03) << (2 * k - 2);
        device |= static_cast<std::uint32_t>((dife >> 6) & 0x01) << (k - 1);
    }
    record.Storage = static_cast<std::int64_t>(storage);
    record.Tariff = static_cast<std::int32_t>(tariff);
    record.Device = static_cast<std::int32_t>(device);
}

// The caller has made sure of 12 bytes. Only the ident number and the manufacturer are longer than
// one byte, so only they depend on the byte order.
void DecodeVariableHeader(TBytes data, bool highByteFirst, TMBusDataHeader& header) {
    std::array<std::uint8_t, 4> ident;
    std::array<std::uint8_t, 2> manufacturer;
    std::copy_n(data.begin(), 4, ident.begin());
    std::copy_n(data.begin() + 4, 2, manufacturer.begin());
    if (highByteFirst) {
        std::reverse(ident.begin(), ident.end());
        std::reverse(manufacturer.begin(), manufacturer.end());
    }
    // Read as binary, the BCD digits stay visible in hex: 78h 56h 34h 12h becomes 12345678h, which
    // SecondaryAddressToText prints as 12345678.
    header.IdentNumber = static_cast<std::uint32_t>(UnsignedBinaryToFloat(ident));
    header.ManufacturerCode = static_cast<std::uint16_t>(UnsignedBinaryToFloat(manufacturer));
    header.ManufacturerText = ManufacturerCodeToText(header.ManufacturerCode);
    header.Version = data[6];
    header.Medium = data[7];
    header.Status = data[9];
}

// The code has four bits. 10 to 14 map to 27 to 31, and the codes without a mapping, 9 and 15,
// give 15.
std::int32_t FixedMediumToMedium(unsigned code) {
    if (code <= 7) return static_cast<std::int32_t>(code);
    if (code == 8) return 26;
    if (code >= 10 && code <= 14) return static_cast<std::int32_t>(code + 17);
    return 15;
}

// Unit codes of the fixed structure that scale into a unit.
struct TFixedUnitRow {
    std::uint8_t Lo, Hi;
    int ExpOffset;  // factor 10^(u + offset)
    std::uint8_t Unit;
    std::uint8_t Quantity;
};
// Unit 41 lies in the row 38 to 46, so its exponent is 41 - 44 = -3, and a counter of 12345 reads
// 12.345 m3.
constexpr TFixedUnitRow kFixedUnits[] = {
    {2, 10, -2, 1, qEnergy},      {11, 19, -8, 2, qEnergy},    {20, 28, -20, 9, qPower},
    {29, 37, -26, 10, qPower},    {38, 46, -44, 3, qVolume},   {47, 55, -53, 11, qVolumeFlow},
    {56, 56, -59, 15, qTemperature}};

void SetInvalid(TCounterResult& record) {
    record.ValueText = kTextInvalidValue;
    record.ErrorText = kTextInvalidValue;
    record.ValueType = vtText;
}

void DecodeFixedCounter(TBytes bytes, std::uint8_t status, unsigned unit, TCounterResult& record,
                        mrapi::TDateTime today) {
    // Bit 0 of the status selects binary against BCD. Value keeps this raw number whatever the
    // unit; scaling, times and dates go into ValueText only.
    record.Value = (status & 0x01) ? SignedBinaryToFloat(bytes) : SignedBcdToFloat(bytes);
    MBusFloatToStr(record.Value, record.ValueText);
    record.UnitText.clear();
    record.Quantity = qUnknown;
    record.ValueType = vtNumber;
    if (unit == 0) {
        record.Quantity = qTimePoint;
        record.ValueType = vtTime;
        // Seconds come first. A time is stored as a fraction of a day, so 12:00:00 becomes 43200 /
        // 86400 = 0.5.
        const int h = BcdByte(bytes[2]), m = BcdByte(bytes[1]), s = BcdByte(bytes[0]);
        if (h > 23 || m > 59 || s > 59)
            SetInvalid(record);
        else
            MBusFloatToStr((h * 3600 + m * 60 + s) / 86400.0, record.ValueText);
        return;
    }
    if (unit == 1) {
        record.Quantity = qTimePoint;
        record.ValueType = vtDate;
        const auto now = mrapi::DecodeDateTime(today);
        const int day = BcdByte(bytes[0]);
        int month = BcdByte(bytes[1]);
        // An impossible month is replaced by the current one, while an impossible day makes the
        // value invalid below.
        if (month < 1 || month > 12) month = now.month;
        if (day < 1 || day > 31) {
            record.ErrorText = kTextInvalidValue;
            MBusFloatToStr(mrapi::EncodeDateTime({1899, 12, 31, 0, 0, 0, 0}), record.ValueText);
            return;
        }
        int year = now.year;
        // The counter carries no year, so a day later than today is taken from the year before.
        // With today 2024-03-10, 15 December becomes 2023-12-15, and 10 March stays in 2024.
        if (month > now.month || (month == now.month && day > now.day)) --year;
        // Catches days that the chosen year lacks, such as 31 April, or 29 February when that year
        // is no leap year.
        if (!IsValidDate(year, month, day)) {
            SetInvalid(record);
            return;
        }
        MBusFloatToStr(mrapi::EncodeDateTime({year, month, day, 0, 0, 0, 0}), record.ValueText);
        return;
    }
    if (unit == 57 || unit == 63) {
        record.Quantity = unit == 57 ? qHcaUnits : qUnknown;
        record.ValueType = vtInteger;
        return;
    }
    // Units 58 to 62 match no row and keep the unscaled number, without unit text and with an
    // unknown quantity.
    for (const auto& row : kFixedUnits) {
        if (unit >= row.Lo && unit <= row.Hi) {
            MBusFloatToStr(ScaledByPowerOfTen(record.Value, static_cast<int>(unit) + row.ExpOffset),
                           record.ValueText);
            record.UnitText = kUnitTexts[row.Unit];
            record.Quantity = row.Quantity;
            return;
        }
    }
}

mrapi::TDateTime LocalToday() {
    const std::time_t t = std::time(nullptr);
    std::tm parts{};
    localtime_r(&t, &parts);
    return mrapi::EncodeDateTime({parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, 0, 0, 0, 0});
}

}  // namespace

void RaiseNotSupported(std::string_view detail) {
    throw EMBusException(std::string(kTextNotSupported) + " (" + std::string(detail) + ")");
}

// ---------------------------------------------------------------- frames

TOctets BuildShortFrame(std::uint8_t c, std::uint8_t a) {
    // The checksum is the sum of C and A modulo 256; the cast drops the carry.
    return {kFrameShortStart, c, a, static_cast<std::uint8_t>(c + a), kFrameStop};
}

TOctets BuildLongFrame(std::uint8_t c, std::uint8_t a, std::uint8_t ci, TBytes data) {
    // Checked before the length is cast to one byte, where a larger value would be cut off
    // unnoticed.
    if (data.size() > kMaxUserData) throw EMBusException(kTextDataTooLong);
    const auto l = static_cast<std::uint8_t>(data.size() + 3);
    TOctets frame(data.size() + kMinLongFrame);
    frame[0] = frame[3] = kFrameLongStart;
    frame[1] = frame[2] = l;
    frame[4] = c;
    frame[5] = a;
    frame[6] = ci;
    std::copy(data.begin(), data.end(), frame.begin() + 7);
    // The sum covers C, A, CI and the data, but not the four header bytes. The header is protected
    // by repeating the start and length bytes.
    frame[frame.size() - 2] = Checksum(TBytes(frame).subspan(4, data.size() + 3));
    frame.back() = kFrameStop;
    return frame;
}

TOctets BuildSndNkeFrame(std::uint8_t address) { return BuildShortFrame(kCSndNke, address); }

// The caller decides on the frame count bit; nothing here alternates it.
TOctets BuildReqUd2Frame(std::uint8_t address, bool fcb) {
    return BuildShortFrame(fcb ? kCReqUd2 | kCFcb : kCReqUd2, address);
}

TOctets BuildSndUdFrame(std::uint8_t address, std::uint8_t ci, bool fcb, TBytes data) {
    return BuildLongFrame(fcb ? kCSndUd | kCFcb : kCSndUd, address, ci, data);
}

// Compares only start, stop and size, with the length byte counting neither the four header bytes
// nor the last two. The checksum is left to CheckLongFrame.
bool IsLongFrameComplete(TBytes received) {
    const std::size_t n = received.size();
    return n >= 6 && received[0] == kFrameLongStart && received[3] == kFrameLongStart &&
           received[n - 1] == kFrameStop && n == static_cast<std::size_t>(received[1]) + 6;
}

// An empty result means that the bytes cannot become a long frame, however many follow. 0 means
// that the frame is complete.
std::optional<std::size_t> LongFrameBytesMissing(TBytes received) {
    const std::size_t n = received.size();
    if (n >= 1 && received[0] != kFrameLongStart) return std::nullopt;
    if (n >= 4 && received[3] != kFrameLongStart) return std::nullopt;
    // The length byte may not have arrived yet, so the first goal is six bytes. With L = 0Fh the
    // total is 21, and after six bytes 15 are missing.
    if (n < 6) return 6 - n;
    const std::size_t total = static_cast<std::size_t>(received[1]) + 6;
    if (n < total) return total - n;
    if (n == total && received[n - 1] == kFrameStop) return 0;
    // Either more bytes came than the length announces, or the last one is not the stop byte.
    return std::nullopt;
}

void CheckLongFrame(TBytes frame) {
    const std::size_t n = frame.size();
    // The size comes first because the other tests index into the frame, and n - 6 further down
    // must not wrap.
    if (n < kMinLongFrame || frame[0] != kFrameLongStart || frame[3] != kFrameLongStart ||
        frame[n - 1] != kFrameStop || n > kMaxLongFrame)
        throw EMBusException(kTextNotLongFrame);
    if (frame[1] != frame[2] || Checksum(frame.subspan(4, n - 6)) != frame[n - 2])
        throw EMBusException(kTextFrameDamaged);
}

// The user data is a view into frame, so it lives no longer than the frame's bytes.
TLongFrameInfo ParseLongFrame(TBytes frame, TBytes& userData) {
    CheckLongFrame(frame);
    TLongFrameInfo info;
    info.Address = frame[5];
    // The CI field tells how to read the data: 72h means variable and low byte first, 73h fixed,
    // 76h variable and high byte first.
    info.HighByteFirstFlag = (frame[6] & 0x04) != 0;
    info.FixedDataFlag = (frame[6] & 0x01) != 0;
    userData = frame.subspan(7, frame.size() - 9);
    return info;
}

TLongFrameInfo ParseLongFrame(TOctets& frame) {
    TBytes userData;
    const TLongFrameInfo info = ParseLongFrame(TBytes(frame), userData);
    // The erasing shifts the bytes under the userData view, so that view is not used any more;
    // frame itself now holds the user data. Taking the tail off first leaves fewer bytes to move.
    frame.erase(frame.end() - 2, frame.end());
    frame.erase(frame.begin(), frame.begin() + 7);
    return info;
}

// ------------------------------------------------------ secondary address

TMBusSecondaryAddress MakeSecondaryAddress(std::uint32_t ident, std::uint16_t manufacturer,
                                           std::uint8_t version, std::uint8_t medium) {
    // Each part is widened before the shift, because shifting a 32-bit value by 32 or more is
    // undefined. The ident number is lowest and the medium highest.
    return static_cast<std::uint64_t>(ident) | static_cast<std::uint64_t>(manufacturer) << 32 |
           static_cast<std::uint64_t>(version) << 48 | static_cast<std::uint64_t>(medium) << 56;
}

std::string SecondaryAddressToText(TMBusSecondaryAddress address) {
    char text[32];
    std::snprintf(text, sizeof text, "%08X-%04X-%02X-%02X", static_cast<unsigned>(address & 0xFFFFFFFFu),
                  static_cast<unsigned>((address >> 32) & 0xFFFF), static_cast<unsigned>((address >> 48) & 0xFF),
                  static_cast<unsigned>(address >> 56));
    return text;
}

TOctets SecondaryAddressToBytes(TMBusSecondaryAddress address) {
    TOctets bytes(8);
    // Low byte first on any host, which puts ident number, manufacturer, version and medium in
    // this order.
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(address >> (8 * i));
    return bytes;
}

std::string ManufacturerCodeToText(std::uint16_t code) {
    std::string text(3, ' ');
    // Three letters of five bits each, the first one highest, with A as 1. 0443h splits into 1, 2
    // and 3 and gives "ABC".
    for (int n = 1; n <= 3; ++n) text[n - 1] = static_cast<char>(((code >> (15 - 5 * n)) & 0x1F) | 0x40);
    return text;
}

// Expects capital letters, whose values fit in five bits. A shorter text leaves the lower groups
// zero, so "A" gives 0400h, and characters after the third are ignored.
std::uint16_t TextToManufacturerCode(std::string_view text) {
    unsigned code = 0;
    for (int n = 1; n <= 3 && static_cast<std::size_t>(n) <= text.size(); ++n)
        code |= static_cast<unsigned>(static_cast<unsigned char>(text[n - 1]) - 64) << (15 - 5 * n);
    return static_cast<std::uint16_t>(code);
}

// ------------------------------------------------------ number formats

char* MBusFloatToChars(double value, char* out) {
    // The caller provides kFloatTextSize characters at out. No terminator is written; the result
    // is the end of the text.
    if (std::isnan(value)) return CopyText("NAN", out);
    if (std::isinf(value)) return CopyText(value > 0 ? "INF" : "-INF", out);
    // Negative zero compares equal too, so it loses its sign.
    if (value == 0) return CopyText("0", out);
    // Whole numbers of up to 15 digits are their own text.
    if (std::fabs(value) < 1e15 && value == std::trunc(value))
        return std::to_chars(out, out + kFloatTextSize, static_cast<long long>(value)).ptr;
    TDecimal d;
    ToDecimal(value, d);
    if (d.Negative) *out++ = '-';
    // Exponents from -5 to 14 are written out in full, others get an E: 1.5e20 becomes "1.5E20"
    // and 0.000001 becomes "1E-6".
    if (d.Exponent >= 15 || d.Exponent < -5) {
        *out++ = d.Digits[0];
        if (d.Count > 1) {
            *out++ = '.';
            out = AppendDigits(d.Digits + 1, d.Count - 1, out);
        }
        *out++ = 'E';
        return std::to_chars(out, out + 8, d.Exponent).ptr;
    }
    if (d.Exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        // The first zero is already in front of the point, so exponent -3 adds two more: the
        // digits 125 become "0.00125".
        for (int i = -d.Exponent - 1; i > 0; --i) *out++ = '0';
        return AppendDigits(d.Digits, d.Count, out);
    }
    const auto whole = static_cast<std::size_t>(d.Exponent) + 1;
    // Rounding can leave fewer digits than there are whole places: 999999999999.9999 rounds to the
    // single digit 1 with exponent 12 and is padded to 1000000000000.
    if (d.Count <= whole) {
        out = AppendDigits(d.Digits, d.Count, out);
        for (std::size_t i = d.Count; i < whole; ++i) *out++ = '0';
        return out;
    }
    // For 21.5 the exponent 1 gives two whole digits, so 215 is split into "21" and "5".
    out = AppendDigits(d.Digits, whole, out);
    *out++ = '.';
    return AppendDigits(d.Digits + whole, d.Count - whole, out);
}

std::string MBusFloatToStr(double value) {
    char text[kFloatTextSize];
    return std::string(text, MBusFloatToChars(value, text));
}

void MBusFloatToStr(double value, std::string& out) {
    char text[kFloatTextSize];
    out.assign(text, MBusFloatToChars(value, text));
}

std::optional<double> MBusStrToFloat(std::string_view text) {
    if (text == "NAN") return kNaN;
    if (text == "INF") return std::numeric_limits<double>::infinity();
    if (text == "-INF") return -std::numeric_limits<double>::infinity();
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The number must take up the whole text, so a trailing space or unit gives no value, and
    // neither does an empty text.
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// Low byte first, two digits to a byte: 34h 12h gives 34 + 12 * 100 = 1234. Digits above 9 are
// added as they are; BcdHasErrorDigits is the test for them.
double BcdToFloat(TBytes bytes) {
    double sum = 0, weight = 1;
    for (auto b : bytes) {
        sum += ((b & 0x0F) + 10.0 * (b >> 4)) * weight;
        weight *= 100;
    }
    return sum;
}

double SignedBcdToFloat(TBytes bytes) {
    // An F as the highest digit is a minus sign. 34h F2h is masked to 34h 02h and gives -234.
    if (bytes.empty() || (bytes.back() >> 4) != 0x0F) return BcdToFloat(bytes);
    TOctets magnitude(bytes.begin(), bytes.end());
    magnitude.back() &= 0x0F;
    return -BcdToFloat(magnitude);
}

bool BcdHasErrorDigits(TBytes bytes) {
    // F is left out because SignedBcdToFloat reads it as the sign.
    auto isError = [](unsigned nibble) { return nibble >= 0x0A && nibble <= 0x0E; };
    return std::any_of(bytes.begin(), bytes.end(),
                       [&](std::uint8_t b) { return isError(b & 0x0F) || isError(b >> 4); });
}

// Low byte first. Up to six bytes are exact in a double; an eight-byte value can lose its lowest
// digits.
double UnsignedBinaryToFloat(TBytes bytes) {
    double sum = 0, weight = 1;
    for (auto b : bytes) {
        sum += b * weight;
        weight *= 256;
    }
    return sum;
}

// The top bit of the last byte is the sign. A negative number is inverted and one added: FEh FFh
// becomes 01h 00h, so the result is -(1 + 1) = -2.
double SignedBinaryToFloat(TBytes bytes) {
    if (bytes.empty() || (bytes.back() & 0x80) == 0) return UnsignedBinaryToFloat(bytes);
    double sum = 0, weight = 1;
    for (auto b : bytes) {
        sum += static_cast<std::uint8_t>(~b) * weight;
        weight *= 256;
    }
    return -(sum + 1);
}

double RealToFloat(TBytes bytes) {
    if (bytes.size() < 4) return kNaN;
    std::uint32_t bits = 0;
    // Built by shifts, low byte first, so the host's own byte order does not matter. Bytes after
    // the fourth are ignored.
    for (std::size_t i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return static_cast<double>(std::bit_cast<float>(bits));
}

std::uint64_t LowBits(std::uint64_t value, unsigned n) {
    // Shifting a 64-bit one by 64 is undefined, so the full width is handled apart.
    return n >= 64 ? value : value & ((std::uint64_t{1} << n) - 1);
}

// Negative exponents divide, because 10^-3 is not exact in a double while 1000 is: 12345 / 1000 is
// the double nearest to 12.345. Widening before the negation keeps the smallest int from
// overflowing.
double ScaledByPowerOfTen(double value, int exponent) {
    return exponent >= 0 ? value * PowerOfTen(exponent)
                         : value / PowerOfTen(-static_cast<long long>(exponent));
}

std::optional<mrapi::TDateTime> TryDecodeDateG(TBytes bytes, std::string* error) {
    if (bytes.size() < 2) {
        if (error) *error = kTextInvalidValue;
        return std::nullopt;
    }
    const int day = bytes[0] & 0x1F;
    const int month = bytes[1] & 0x0F;
    // The year is split, with its low three bits above the day and its high four above the month.
    // 2Fh 33h gives day 15, month 3 and year 1 + 8 * 3 = 25, so 2025-03-15.
    const int shortYear = ((bytes[0] >> 5) & 0x07) + 8 * (bytes[1] >> 4);
    // The two-digit year turns over after 60: 60 is 2060 and 61 is 1961.
    const int year = shortYear <= 60 ? 2000 + shortYear : 1900 + shortYear;
    if (!IsValidDate(year, month, day)) {
        SetDateError(error, year, month, day);
        return std::nullopt;
    }
    return mrapi::EncodeDateTime({year, month, day, 0, 0, 0, 0});
}

namespace {

void SetTimeError(std::string* error, int h, int m, int s) {
    if (!error) return;
    char text[48];
    std::snprintf(text, sizeof text, "Invalid time %02d:%02d:%02d", h, m, s);
    *error = text;
}

}  // namespace

std::optional<mrapi::TDateTime> TryDecodeTimeJ(TBytes bytes, std::string* error) {
    if (bytes.size() < 3) {
        if (error) *error = kTextInvalidValue;
        return std::nullopt;
    }
    // The masks drop the flag bits that share these bytes, which lets TryDecodeDateTimeI pass its
    // first three bytes unchanged.
    const int second = bytes[0] & 0x3F, minute = bytes[1] & 0x3F, hour = bytes[2] & 0x1F;
    if (second > 59 || minute > 59 || hour > 23) {
        SetTimeError(error, hour, minute, second);
        return std::nullopt;
    }
    return (hour * 3600 + minute * 60 + second) / 86400.0;
}

//   byte 1  second (bits 0-5), leap year (bit 7)
//   byte 2  minute (bits 0-5), summer time (bit 6), invalid (bit 7)
//   byte 3  hour (bits 0-4), day of the week (bits 5-7)
//   bytes 4-5  the date as type G; byte 6 the week of the year
std::optional<mrapi::TDateTime> TryDecodeDateTimeI(TBytes bytes, bool& summerTime, std::string* error) {
    if (bytes.size() < 6 || (bytes[1] & 0x80) != 0) {
        if (error) *error = kTextInvalidValue;
        return std::nullopt;
    }
    // Written before time and date are checked, so the caller's flag can change even when no value
    // is returned.
    summerTime = (bytes[1] & 0x40) != 0;
    const auto time = TryDecodeTimeJ(bytes.subspan(0, 3), error);
    if (!time) return std::nullopt;
    const auto date = TryDecodeDateG(bytes.subspan(3, 2), error);
    if (!date) return std::nullopt;
    return *date + *time;
}

std::optional<mrapi::TDateTime> TryDecodeDateTimeF(TBytes bytes, bool& summerTime, std::string* error) {
    if (bytes.size() < 4 || (bytes[0] & 0x80) != 0) {
        if (error) *error = kTextInvalidValue;
        return std::nullopt;
    }
    const int minute = bytes[0] & 0x3F;
    const int hour = bytes[1] & 0x1F;
    // The flags sit elsewhere than in type I: summer time is bit 7 of the hour byte, and invalid
    // is bit 7 of the minute byte.
    summerTime = (bytes[1] & 0x80) != 0;
    const auto date = TryDecodeDateG(bytes.subspan(2, 2), error);
    if (!date) return std::nullopt;
    // The date has been checked by now, so its message wins when both are impossible. 1Eh 0Ch 2Fh
    // 33h passes both and gives 2025-03-15 12:30.
    if (minute > 59 || hour > 23) {
        if (error) {
            char text[48];
            std::snprintf(text, sizeof text, "Invalid time %02d:%02d", hour, minute);
            *error = text;
        }
        return std::nullopt;
    }
    return *date + (hour * 60 + minute) / 1440.0;
}

// The throwing form for callers that cannot go on without a date; the exception carries the
// message of the Try function.
mrapi::TDateTime DecodeDateG(TBytes bytes) {
    std::string error;
    const auto date = TryDecodeDateG(bytes, &error);
    if (!date) throw EMBusValueError(error);
    return *date;
}

mrapi::TDateTime DecodeDateTimeF(TBytes bytes, bool& summerTime) {
    std::string error;
    const auto date = TryDecodeDateTimeF(bytes, summerTime, &error);
    if (!date) throw EMBusValueError(error);
    return *date;
}

// ------------------------------------------------------ decoded values

std::string_view MBusQuantityTextView(int quantity) {
    // An index outside the table gives an empty view. Other views point into static text and stay
    // valid.
    if (quantity < 0 || quantity >= kQuantityCount) return {};
    return kQuantityTexts[static_cast<std::size_t>(quantity)];
}

std::string MBusQuantityText(int quantity) { return std::string(MBusQuantityTextView(quantity)); }

std::string_view MBusUnitText(int index) {
    if (index < 0 || index >= static_cast<int>(kUnitTexts.size())) return {};
    return kUnitTexts[static_cast<std::size_t>(index)];
}

std::string_view MBusTimeUnitText(unsigned code) { return kUnitTexts[5 + (code & 0x03)]; }

void AddCounterResult(TCounterList& list, const TCounterResult& record) { list.push_back(record); }

void ClearCounterResults(TCounterList& list) { list.clear(); }

void AppendBarText(TBytes bytes, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    char text[96];
    for (std::size_t done = 0; done < bytes.size();) {
        char* p = text;
        // A byte takes at most three characters, so one round of the buffer holds 32 bytes.
        for (const std::size_t end = std::min(bytes.size(), done + sizeof text / 3); done < end; ++done) {
            // Tests the count over all rounds, so the bar is also set where a new round begins.
            // Text already in out is not separated from the new bytes.
            if (done > 0) *p++ = '|';
            *p++ = kHex[bytes[done] >> 4];
            *p++ = kHex[bytes[done] & 0x0F];
        }
        out.append(text, p);
    }
}

std::string BytesToBarText(TBytes bytes) {
    std::string text;
    AppendBarText(bytes, text);
    return text;
}

void DecodeVariableDataStructure(TBytes data, bool highByteFirst, TMBusDataHeader& header,
                                 TCounterList& records, bool& moreRecordsFollow) {
    moreRecordsFollow = false;
    // The header takes 12 bytes and the records start right behind it. Exactly 12 bytes give a
    // header and no record.
    if (data.size() < 12) throw EMBusException(kTextFrameDamaged);
    DecodeVariableHeader(data, highByteFirst, header);
    DecodeVariableRecords(data.subspan(12), highByteFirst, header.Medium, records, moreRecordsFollow);
}

namespace {

// The VIB and data of one record into `record`, a failure into its
// ErrorText. False when nothing behind the record can be a record.
bool DecodeRecordBody(TBytes data, std::size_t& pos, std::uint8_t field, bool highByteFirst,
                      TCounterResult& record) {
    TBytes vib;
    switch (ReadValueBlock(data, pos, vib)) {
        case TBlock::Ok:
            break;
        case TBlock::DataEnded:
            record.ErrorText = kTextFrameDamaged;
            // The position already stands at the end of the data, so the caller's loop stops
            // without being told. TooLong leaves bytes behind and must stop it with false.
            return true;
        case TBlock::TooLong:
            record.ErrorText = kTextFrameDamaged;
            return false;
    }
    AppendBarText(vib, record.VifText);
    const std::optional<TSplitVif> split = TrySplitVif(vib);
    if (!split) {
        // The record is refused, but its data is passed over.
        pos += DataFieldSize(data, pos, field);
        record.ErrorText = kTextUnknownVif;
        return true;
    }
    TBytes value;
    if (const char* error = ReadDataField(data, pos, field, value)) {
        record.ErrorText = error;
        return true;
    }
    // Large enough for the longest field, an LVAR byte and 191 bytes after it.
    std::array<std::uint8_t, 256> corrected;
    if (highByteFirst && !value.empty()) {
        // Only the content is reversed; the LVAR byte of a variable-length field stays in front.
        // 03h 41h 42h 43h becomes 03h 43h 42h 41h.
        const std::size_t keep = field == 13 ? 1 : 0;
        corrected[0] = value[0];
        std::reverse_copy(value.begin() + static_cast<std::ptrdiff_t>(keep), value.end(),
                          corrected.begin() + keep);
        // From here value points into the local array and must not outlive this call.
        value = TBytes(corrected.data(), value.size());
    }
    // Shows the bytes after the reversal, so low byte first in either mode.
    AppendBarText(value, record.DataText);
    TryDecodeDataRecord(vib, value, field, split->Vif, split->FirstVife, record, record.ErrorText);
    return true;
}

}  // namespace

void DecodeVariableRecords(TBytes data, bool highByteFirst, std::int32_t medium, TCounterList& records,
                           bool& moreRecordsFollow) {
    moreRecordsFollow = false;
    std::size_t pos = 0;
    while (pos < data.size()) {
        TBytes dib;
        // Without a whole DIB the start of the next record is unknown, so this throws. Records
        // added before it stay in the list.
        if (ReadFieldBlock(data, pos, dib) != TBlock::Ok) throw EMBusException(kTextFrameDamaged);
        const std::uint8_t dif = dib[0];
        const auto field = static_cast<std::uint8_t>(dif & 0x0F);
        // These codes carry no value: 0Fh and 1Fh end the records, 1Fh also announcing a further
        // answer. Others, such as the filler 2Fh, are passed over.
        if (field == 0x0F) {
            if (dif == 0x0F) return;
            if (dif == 0x1F) {
                moreRecordsFollow = true;
                return;
            }
            if (dif == 0x7F) RaiseNotSupported("Global readout request");
            continue;
        }
        // Built in its place: every field is written for each record, so
        // nothing of the record before shows through.
        TCounterResult& record = records.emplace_back();
        record.Medium = medium;
        // Stays NaN when decoding fails, so a refused record cannot pass for a reading of zero.
        record.Value = kNaN;
        AppendBarText(dib, record.DifText);
        DecodeDib(dib, record);
        if (!DecodeRecordBody(data, pos, field, highByteFirst, record)) return;
    }
}

void DecodeFixedDataStructure(TBytes data, bool highByteFirst, TMBusDataHeader& header, TCounterList& records) {
    // Today's date matters only for counters with unit code 1, which carry no year.
    DecodeFixedDataStructure(data, highByteFirst, header, records, LocalToday());
}

void DecodeFixedDataStructure(TBytes data, bool highByteFirst, TMBusDataHeader& header, TCounterList& records,
                              mrapi::TDateTime today) {
    // Six header bytes and blocks of ten: 6 bytes give no records, 16 give two and 26 give four.
    // The first test keeps the unsigned subtraction from wrapping.
    if (data.size() <= 5 || (data.size() - 6) % 10 != 0) throw EMBusException(kTextFrameDamaged);
    std::array<std::uint8_t, 4> ident;
    std::copy_n(data.begin(), 4, ident.begin());
    if (highByteFirst) std::reverse(ident.begin(), ident.end());
    header.IdentNumber = static_cast<std::uint32_t>(UnsignedBinaryToFloat(ident));
    // The structure states its medium in each block, so the header gets 15 and the records get the
    // real one.
    header.Medium = 15;
    header.ManufacturerCode = 0;
    header.Version = 0;
    header.ManufacturerText.clear();
    header.Status = data[5];
    const std::uint8_t status = header.Status;

    TCounterResult record;
    for (std::size_t block = 6; block + 10 <= data.size(); block += 10) {
        std::uint8_t mu1 = data[block], mu2 = data[block + 1];
        if (highByteFirst) std::swap(mu1, mu2);
        // The medium code is spread over the top two bits of both bytes, the low half in the
        // first: 11b and 01b give 3 + 4 = 7.
        const std::int32_t medium = FixedMediumToMedium((mu1 >> 6) + 4u * (mu2 >> 6));
        const unsigned unit1 = mu1 & 0x3F;
        unsigned unit2 = mu2 & 0x3F;
        const bool historic = unit2 == 62;
        // 62 says "same unit as counter 1", so the second counter is scaled like the first.
        if (historic) unit2 = unit1;
        for (int counter = 0; counter < 2; ++counter) {
            std::array<std::uint8_t, 4> bytes;
            std::copy_n(
                data.begin() + static_cast<std::ptrdiff_t>(block + 2 + 4 * static_cast<std::size_t>(counter)),
                4, bytes.begin());
            if (highByteFirst) std::reverse(bytes.begin(), bytes.end());
            record.Medium = medium;
            record.ValueFunction = (status & 0x02) ? vfFixedDate : vfCurrent;
            // One record object serves all counters and is copied into the list, so an error left
            // by the counter before must be removed.
            record.ErrorText.clear();
            try {
                DecodeFixedCounter(bytes, status, counter == 0 ? unit1 : unit2, record, today);
            } catch (const std::exception& e) {
                // The counter is still added, now with its message, and the ones after it are
                // decoded as usual.
                record.ErrorText = e.what();
            }
            // Set after decoding, so it overrides the function taken from the status byte for the
            // second counter only.
            if (counter == 1 && historic) record.ValueFunction = vfHistoric;
            records.push_back(record);
        }
    }
}

std::string_view RecordPattern(int index) {
    if (index < 0 || index >= kRecordPatternCount) return {};
    return kRecordPatterns[static_cast<std::size_t>(index)];
}

// Returns the first matching index, or -1 when there is none or the pattern index is out of range.
int FindRecordByPattern(const TCounterList& records, int patternIndex) {
    const std::string_view pattern = RecordPattern(patternIndex);
    if (pattern.empty()) return -1;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // DifText + "|" + VifText, without building it
        const std::string_view dif = records[i].DifText, vif = records[i].VifText;
        // Matches only records with exactly one byte, "|XX", more than the pattern. "04|AB" finds
        // DIF 04 with VIF AB|01, but neither 04 with AB alone nor 04 with AB|FF|81.
        if (dif.size() + 1 + vif.size() != pattern.size() + 3) continue;
        // The pattern may end within the DIF text or run on into the VIF text. In the second case
        // the bar must fall exactly where the DIF text ends.
        const bool match = pattern.size() <= dif.size()
                               ? dif.starts_with(pattern)
                               : pattern.starts_with(dif) && pattern[dif.size()] == '|' &&
                                     vif.starts_with(pattern.substr(dif.size() + 1));
        if (match) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace mbus
