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

constexpr std::array<const char*, kQuantityCount> kQuantityTexts = {
    "Unknown medium", "Energy", "Volume", "Mass", "On Time", "Operating Time", "Power",
    "Volume Flow", "Mass Flow", "Flow Temperature", "Return Temperature",
    "Temperature Difference", "External Temperature", "Pressure", "Time Point (date-time)",
    "Units for H.C.A.", "Averaging Duration", "Actuality Duration", "Fabrication Number",
    "Enhanced ID", "Bus Address", "", "Temperature", "Energy", "Power", "Active Power",
    "Active Energy", "Reactive Power", "Reactive Energy", "Apparent Power", "Apparent Energy",
    "Voltage", "Current", "Frequency", "Integer", "Float"};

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

bool IsValidDate(int y, int m, int d) { return m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m); }

mrapi::TDateTime EncodeValidDate(int y, int m, int d) {
    if (!IsValidDate(y, m, d)) {
        char text[64];
        std::snprintf(text, sizeof text, "Invalid date %04d-%02d-%02d", y, m, d);
        throw EMBusValueError(text);
    }
    return mrapi::EncodeDateTime({y, m, d, 0, 0, 0, 0});
}

int BcdByte(std::uint8_t b) { return (b & 0x0F) + 10 * (b >> 4); }

TOctets Reversed(TBytes bytes) { return TOctets(bytes.rbegin(), bytes.rend()); }

// Takes one DIB or VIB off the front: bytes with the extension bit, ended by
// one without. Running out of data first, or an eleventh extension, breaks
// the frame.
TBytes ReadFieldBlock(TBytes data, std::size_t& pos) {
    const std::size_t start = pos;
    for (;;) {
        if (pos >= data.size() || pos - start >= kMaxFieldBlock) throw EMBusException(kTextFrameDamaged);
        if ((data[pos++] & 0x80) == 0) break;
    }
    return data.subspan(start, pos - start);
}

// The VIB of a record. A plain-text VIF (7Ch) carries its unit as a string
// (length byte first) right behind it; the string belongs to the VIB, so
// that the records after it still start where they should.
TBytes ReadValueBlock(TBytes data, std::size_t& pos) {
    const std::size_t start = pos;
    if (pos >= data.size()) throw EMBusException(kTextFrameDamaged);
    const std::uint8_t vif = data[pos];
    if ((vif & 0x7F) != 0x7C) return ReadFieldBlock(data, pos);
    ++pos;
    if (pos >= data.size() || data.size() - pos - 1 < data[pos]) {
        pos = data.size();  // the string ran past the end: nothing behind it is a record
        throw EMBusException(kTextFrameDamaged);
    }
    pos += 1 + data[pos];
    if (vif & 0x80) ReadFieldBlock(data, pos);
    return data.subspan(start, pos - start);
}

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

// Bytes the record's data takes from pos; a record cut short by the end of
// the frame takes the bytes that are left.
std::size_t DataFieldSize(TBytes data, std::size_t pos, std::uint8_t field) {
    const int length = kDataFieldLength[field];
    const std::size_t left = data.size() - pos;
    if (length <= 0 && length != -1) return 0;
    if (left == 0) return 0;
    if (length == -1) return 1 + std::min(LvarLength(data[pos]), left - 1);
    return std::min(static_cast<std::size_t>(length), left);
}

TOctets ReadDataField(TBytes data, std::size_t& pos, std::uint8_t field) {
    const int length = kDataFieldLength[field];
    if (length == -2) RaiseNotSupported("Selection for readout");
    if (length == 0) return {};
    if (pos >= data.size()) throw EMBusException(kTextFrameDamaged);
    const std::size_t take = DataFieldSize(data, pos, field);
    TOctets out(data.begin() + static_cast<std::ptrdiff_t>(pos),
                data.begin() + static_cast<std::ptrdiff_t>(pos + take));
    pos += take;
    return out;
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

// A record whose VIB or data breaks must not show the previous record's value.
void ResetValueFields(TCounterResult& record) {
    record.Quantity = qUnknown;
    record.ExtQuantity = 0;
    record.Value = kNaN;
    record.ValueType = vtNumber;
    record.ValueText.clear();
    record.UnitText.clear();
    record.Description.clear();
}

void DecodeVariableHeader(TBytes data, bool highByteFirst, TMBusDataHeader& header) {
    TOctets ident(data.begin(), data.begin() + 4);
    TOctets manufacturer(data.begin() + 4, data.begin() + 6);
    if (highByteFirst) {
        std::reverse(ident.begin(), ident.end());
        std::reverse(manufacturer.begin(), manufacturer.end());
    }
    header.IdentNumber = static_cast<std::uint32_t>(UnsignedBinaryToFloat(ident));
    header.ManufacturerCode = static_cast<std::uint16_t>(UnsignedBinaryToFloat(manufacturer));
    header.ManufacturerText = ManufacturerCodeToText(header.ManufacturerCode);
    header.Version = data[6];
    header.Medium = data[7];
    header.Status = data[9];
}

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
constexpr TFixedUnitRow kFixedUnits[] = {
    {2, 10, -2, 1, qEnergy},      {11, 19, -8, 2, qEnergy},    {20, 28, -20, 9, qPower},
    {29, 37, -26, 10, qPower},    {38, 46, -44, 3, qVolume},   {47, 55, -53, 11, qVolumeFlow},
    {56, 56, -59, 15, qTemperature}};

double Scaled(double value, int exponent) {
    return exponent >= 0 ? value * std::pow(10.0, exponent) : value / std::pow(10.0, -exponent);
}

void SetInvalid(TCounterResult& record) {
    record.ValueText = kTextInvalidValue;
    record.ErrorText = kTextInvalidValue;
    record.ValueType = vtText;
}

void DecodeFixedCounter(TBytes bytes, std::uint8_t status, unsigned unit, TCounterResult& record,
                        mrapi::TDateTime today) {
    record.Value = (status & 0x01) ? SignedBinaryToFloat(bytes) : BcdToFloat(bytes);
    record.ValueText = MBusFloatToStr(record.Value);
    record.UnitText.clear();
    record.Quantity = qUnknown;
    record.ValueType = vtNumber;
    if (unit == 0) {
        record.Quantity = qTimePoint;
        record.ValueType = vtTime;
        const int h = BcdByte(bytes[2]), m = BcdByte(bytes[1]), s = BcdByte(bytes[0]);
        if (h > 23 || m > 59 || s > 59)
            SetInvalid(record);
        else
            record.ValueText = MBusFloatToStr((h * 3600 + m * 60 + s) / 86400.0);
        return;
    }
    if (unit == 1) {
        record.Quantity = qTimePoint;
        record.ValueType = vtDate;
        const auto now = mrapi::DecodeDateTime(today);
        const int day = BcdByte(bytes[0]);
        int month = BcdByte(bytes[1]);
        if (month < 1 || month > 12) month = now.month;
        if (day < 1 || day > 31) {
            record.ErrorText = kTextInvalidValue;
            record.ValueText = MBusFloatToStr(mrapi::EncodeDateTime({1899, 12, 31, 0, 0, 0, 0}));
            return;
        }
        int year = now.year;
        if (month > now.month || (month == now.month && day > now.day)) --year;
        if (!IsValidDate(year, month, day)) {
            SetInvalid(record);
            return;
        }
        record.ValueText = MBusFloatToStr(mrapi::EncodeDateTime({year, month, day, 0, 0, 0, 0}));
        return;
    }
    if (unit == 57 || unit == 63) {
        record.Quantity = unit == 57 ? qHcaUnits : qUnknown;
        record.ValueType = vtInteger;
        return;
    }
    for (const auto& row : kFixedUnits) {
        if (unit >= row.Lo && unit <= row.Hi) {
            record.ValueText = MBusFloatToStr(Scaled(record.Value, static_cast<int>(unit) + row.ExpOffset));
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
    return {kFrameShortStart, c, a, static_cast<std::uint8_t>(c + a), kFrameStop};
}

TOctets BuildLongFrame(std::uint8_t c, std::uint8_t a, std::uint8_t ci, TBytes data) {
    if (data.size() > kMaxUserData) throw EMBusException(kTextDataTooLong);
    const auto l = static_cast<std::uint8_t>(data.size() + 3);
    TOctets frame(data.size() + kMinLongFrame);
    frame[0] = frame[3] = kFrameLongStart;
    frame[1] = frame[2] = l;
    frame[4] = c;
    frame[5] = a;
    frame[6] = ci;
    std::copy(data.begin(), data.end(), frame.begin() + 7);
    frame[frame.size() - 2] = Checksum(TBytes(frame).subspan(4, data.size() + 3));
    frame.back() = kFrameStop;
    return frame;
}

TOctets BuildSndNkeFrame(std::uint8_t address) { return BuildShortFrame(kCSndNke, address); }

TOctets BuildReqUd2Frame(std::uint8_t address, bool fcb) {
    return BuildShortFrame(fcb ? kCReqUd2 | kCFcb : kCReqUd2, address);
}

TOctets BuildSndUdFrame(std::uint8_t address, std::uint8_t ci, bool fcb, TBytes data) {
    return BuildLongFrame(fcb ? kCSndUd | kCFcb : kCSndUd, address, ci, data);
}

bool IsLongFrameComplete(TBytes received) {
    const std::size_t n = received.size();
    return n >= 6 && received[0] == kFrameLongStart && received[3] == kFrameLongStart &&
           received[n - 1] == kFrameStop && n == static_cast<std::size_t>(received[1]) + 6;
}

std::optional<std::size_t> LongFrameBytesMissing(TBytes received) {
    const std::size_t n = received.size();
    if (n >= 1 && received[0] != kFrameLongStart) return std::nullopt;
    if (n >= 4 && received[3] != kFrameLongStart) return std::nullopt;
    if (n < 6) return 6 - n;
    const std::size_t total = static_cast<std::size_t>(received[1]) + 6;
    if (n < total) return total - n;
    if (n == total && received[n - 1] == kFrameStop) return 0;
    return std::nullopt;
}

void CheckLongFrame(TBytes frame) {
    const std::size_t n = frame.size();
    if (n < kMinLongFrame || frame[0] != kFrameLongStart || frame[3] != kFrameLongStart ||
        frame[n - 1] != kFrameStop || n > kMaxLongFrame)
        throw EMBusException(kTextNotLongFrame);
    if (frame[1] != frame[2] || Checksum(frame.subspan(4, n - 6)) != frame[n - 2])
        throw EMBusException(kTextFrameDamaged);
}

TLongFrameInfo ParseLongFrame(TOctets& frame) {
    CheckLongFrame(frame);
    TLongFrameInfo info;
    info.Address = frame[5];
    info.HighByteFirstFlag = (frame[6] & 0x04) != 0;
    info.FixedDataFlag = (frame[6] & 0x01) != 0;
    frame = TOctets(frame.begin() + 7, frame.end() - 2);
    return info;
}

// ------------------------------------------------------ secondary address

TMBusSecondaryAddress MakeSecondaryAddress(std::uint32_t ident, std::uint16_t manufacturer,
                                           std::uint8_t version, std::uint8_t medium) {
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
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(address >> (8 * i));
    return bytes;
}

std::string ManufacturerCodeToText(std::uint16_t code) {
    std::string text(3, ' ');
    for (int n = 1; n <= 3; ++n) text[n - 1] = static_cast<char>(((code >> (15 - 5 * n)) & 0x1F) | 0x40);
    return text;
}

std::uint16_t TextToManufacturerCode(std::string_view text) {
    unsigned code = 0;
    for (int n = 1; n <= 3 && static_cast<std::size_t>(n) <= text.size(); ++n)
        code |= static_cast<unsigned>(static_cast<unsigned char>(text[n - 1]) - 64) << (15 - 5 * n);
    return static_cast<std::uint16_t>(code);
}

// ------------------------------------------------------ number formats

std::string MBusFloatToStr(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (value == 0) return "0";
    // 15 significant digits and the decimal exponent of the first one.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.14e", value);
    std::string text = buffer;
    const bool negative = text[0] == '-';
    if (negative) text.erase(0, 1);
    const auto e = text.find('e');
    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = negative ? "-" : "";
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += "E" + std::to_string(exponent);
    } else if (exponent < 0) {
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits + std::string(whole - digits.size(), '0');
        } else {
            out += digits.substr(0, whole) + "." + digits.substr(whole);
        }
    }
    return out;
}

std::optional<double> MBusStrToFloat(std::string_view text) {
    if (text == "NAN") return kNaN;
    if (text == "INF") return std::numeric_limits<double>::infinity();
    if (text == "-INF") return -std::numeric_limits<double>::infinity();
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

double BcdToFloat(TBytes bytes) {
    double sum = 0, weight = 1;
    for (auto b : bytes) {
        sum += ((b & 0x0F) + 10.0 * (b >> 4)) * weight;
        weight *= 100;
    }
    return sum;
}

double UnsignedBinaryToFloat(TBytes bytes) {
    double sum = 0, weight = 1;
    for (auto b : bytes) {
        sum += b * weight;
        weight *= 256;
    }
    return sum;
}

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
    for (std::size_t i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return static_cast<double>(std::bit_cast<float>(bits));
}

std::uint64_t LowBits(std::uint64_t value, unsigned n) {
    return n >= 64 ? value : value & ((std::uint64_t{1} << n) - 1);
}

mrapi::TDateTime DecodeDateG(TBytes bytes) {
    if (bytes.size() < 2) throw EMBusValueError(kTextInvalidValue);
    const int day = bytes[0] & 0x1F;
    const int month = bytes[1] & 0x0F;
    const int year = ((bytes[0] >> 5) & 0x07) + 8 * (bytes[1] >> 4);
    return EncodeValidDate(year <= 60 ? 2000 + year : 1900 + year, month, day);
}

mrapi::TDateTime DecodeDateTimeF(TBytes bytes, bool& summerTime) {
    if (bytes.size() < 4 || (bytes[0] & 0x80) != 0) throw EMBusValueError(kTextInvalidValue);
    const int minute = bytes[0] & 0x3F;
    const int hour = bytes[1] & 0x1F;
    summerTime = (bytes[1] & 0x80) != 0;
    const mrapi::TDateTime date = DecodeDateG(bytes.subspan(2, 2));
    if (minute > 59 || hour > 23) {
        char text[48];
        std::snprintf(text, sizeof text, "Invalid time %02d:%02d", hour, minute);
        throw EMBusValueError(text);
    }
    return date + (hour * 60 + minute) / 1440.0;
}

// ------------------------------------------------------ decoded values

std::string MBusQuantityText(int quantity) {
    if (quantity < 0 || quantity >= kQuantityCount) return {};
    return kQuantityTexts[static_cast<std::size_t>(quantity)];
}

std::string_view MBusUnitText(int index) {
    if (index < 0 || index >= static_cast<int>(kUnitTexts.size())) return {};
    return kUnitTexts[static_cast<std::size_t>(index)];
}

std::string_view MBusTimeUnitText(unsigned code) { return kUnitTexts[5 + (code & 0x03)]; }

void AddCounterResult(TCounterList& list, const TCounterResult& record) { list.push_back(record); }

void ClearCounterResults(TCounterList& list) { list.clear(); }

std::string BytesToBarText(TBytes bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += '|';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

void DecodeVariableDataStructure(TBytes data, bool highByteFirst, TMBusDataHeader& header,
                                 TCounterList& records, bool& moreRecordsFollow) {
    moreRecordsFollow = false;
    if (data.size() < 12) throw EMBusException(kTextFrameDamaged);
    DecodeVariableHeader(data, highByteFirst, header);
    DecodeVariableRecords(data.subspan(12), highByteFirst, header.Medium, records, moreRecordsFollow);
}

void DecodeVariableRecords(TBytes data, bool highByteFirst, std::int32_t medium, TCounterList& records,
                           bool& moreRecordsFollow) {
    moreRecordsFollow = false;
    TCounterResult record;
    std::size_t pos = 0;
    while (pos < data.size()) {
        record.DifText.clear();
        record.VifText.clear();
        record.DataText.clear();
        record.Medium = medium;
        const TBytes dib = ReadFieldBlock(data, pos);
        record.DifText = BytesToBarText(dib);
        DecodeDib(dib, record);
        const std::uint8_t dif = dib[0];
        const auto field = static_cast<std::uint8_t>(dif & 0x0F);
        if (field == 0x0F) {
            if (dif == 0x0F) return;
            if (dif == 0x1F) {
                moreRecordsFollow = true;
                return;
            }
            if (dif == 0x7F) RaiseNotSupported("Global readout request");
            continue;
        }
        try {
            record.ErrorText.clear();
            ResetValueFields(record);
            const TBytes vib = ReadValueBlock(data, pos);
            record.VifText = BytesToBarText(vib);
            TSplitVif split;
            try {
                split = SplitVif(vib);
            } catch (const EMBusException&) {
                // The record is refused, but its data is passed over.
                pos += DataFieldSize(data, pos, field);
                throw;
            }
            TOctets value = ReadDataField(data, pos, field);
            if (highByteFirst && !value.empty()) {
                std::reverse(value.begin() + (field == 13 ? 1 : 0), value.end());
            }
            record.DataText = BytesToBarText(value);
            DecodeDataRecord(vib, value, field, split.Vif, split.FirstVife, record);
        } catch (const std::exception& e) {
            record.ErrorText = e.what();
        }
        AddCounterResult(records, record);
    }
}

void DecodeFixedDataStructure(TBytes data, bool highByteFirst, TMBusDataHeader& header, TCounterList& records) {
    DecodeFixedDataStructure(data, highByteFirst, header, records, LocalToday());
}

void DecodeFixedDataStructure(TBytes data, bool highByteFirst, TMBusDataHeader& header, TCounterList& records,
                              mrapi::TDateTime today) {
    if (data.size() <= 5 || (data.size() - 6) % 10 != 0) throw EMBusException(kTextFrameDamaged);
    const TOctets ident = highByteFirst ? Reversed(data.first(4)) : TOctets(data.begin(), data.begin() + 4);
    header.IdentNumber = static_cast<std::uint32_t>(UnsignedBinaryToFloat(ident));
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
        const std::int32_t medium = FixedMediumToMedium((mu1 >> 6) + 4u * (mu2 >> 6));
        const unsigned unit1 = mu1 & 0x3F;
        unsigned unit2 = mu2 & 0x3F;
        const bool historic = unit2 == 62;
        // 62 says "same unit as counter 1", so the second counter is scaled like the first.
        if (historic) unit2 = unit1;
        for (int counter = 0; counter < 2; ++counter) {
            const TBytes raw = data.subspan(block + 2 + 4 * static_cast<std::size_t>(counter), 4);
            const TOctets bytes = highByteFirst ? Reversed(raw) : TOctets(raw.begin(), raw.end());
            record.Medium = medium;
            record.ValueFunction = (status & 0x02) ? vfFixedDate : vfCurrent;
            record.ErrorText.clear();
            try {
                DecodeFixedCounter(bytes, status, counter == 0 ? unit1 : unit2, record, today);
            } catch (const std::exception& e) {
                record.ErrorText = e.what();
            }
            if (counter == 1 && historic) record.ValueFunction = vfHistoric;
            AddCounterResult(records, record);
        }
    }
}

std::string_view RecordPattern(int index) {
    if (index < 0 || index >= kRecordPatternCount) return {};
    return kRecordPatterns[static_cast<std::size_t>(index)];
}

int FindRecordByPattern(const TCounterList& records, int patternIndex) {
    const std::string_view pattern = RecordPattern(patternIndex);
    if (pattern.empty()) return -1;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string text = records[i].DifText + "|" + records[i].VifText;
        if (text.size() == pattern.size() + 3 && text.starts_with(pattern)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace mbus
