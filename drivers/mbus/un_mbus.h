// M-Bus link layer (frames a master sends and receives) and application layer
// (the user data of an answer decoded into a header and a list of values).
// Pure code: nothing here touches a medium, a clock other than today's date
// for fixed-structure dates, or a file. Every function is safe on any input:
// it never reads outside the bytes it is given and fails with EMBusException
// (or keeps the error in the record it was decoding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Un_MrapiDateTime.h"

namespace mbus {

using TOctets = std::vector<std::uint8_t>;
using TBytes = std::span<const std::uint8_t>;

// Failure of the link or application layer: a broken frame, a record the
// decoder does not support, an answer from the wrong slave.
class EMBusException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by a value conversion (an invalid date-time, an impossible date);
// the decoders catch it and keep "Invalid Value" in the record.
class EMBusValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr char kTextFrameDamaged[] = "Frame is damaged.";
inline constexpr char kTextNotLongFrame[] = "Not a MBus long frame.";
inline constexpr char kTextDataTooLong[] = "Data too long.";
inline constexpr char kTextNotSupported[] = "Feature is not currently supported.";
inline constexpr char kTextInvalidValue[] = "Invalid Value";

// "Feature is not currently supported. (detail)"
[[noreturn]] void RaiseNotSupported(std::string_view detail);

// ---------------------------------------------------------------- frames
//
//   short frame   10 | C | A | CS | 16                 CS = C + A
//   long frame    68 | L | L | 68 | C | A | CI | data 0..252 | CS | 16
//                 L = data bytes + 3, CS = C + A + CI + data (mod 256)
//   acknowledge   E5

inline constexpr std::uint8_t kFrameAck = 0xE5;
inline constexpr std::uint8_t kFrameShortStart = 0x10;
inline constexpr std::uint8_t kFrameLongStart = 0x68;
inline constexpr std::uint8_t kFrameStop = 0x16;
inline constexpr std::size_t kMaxUserData = 252;
inline constexpr std::size_t kMinLongFrame = 9;
inline constexpr std::size_t kMaxLongFrame = 261;

inline constexpr std::uint8_t kCSndNke = 0x40;
inline constexpr std::uint8_t kCReqUd2 = 0x5B;
inline constexpr std::uint8_t kCSndUd = 0x53;
inline constexpr std::uint8_t kCFcb = 0x20;

inline constexpr std::uint8_t kAddressMaxPrimary = 250;
inline constexpr std::uint8_t kAddressSelected = 0xFD;
inline constexpr std::uint8_t kAddressBroadcast = 0xFE;

inline constexpr std::uint8_t kCiSelectSecondary = 0x52;
inline constexpr std::uint8_t kCiDataSend = 0x51;
inline constexpr std::uint8_t kCiDataSend50 = 0x50;

TOctets BuildShortFrame(std::uint8_t c, std::uint8_t a);
// Throws EMBusException "Data too long." above 252 data bytes.
TOctets BuildLongFrame(std::uint8_t c, std::uint8_t a, std::uint8_t ci, TBytes data);
TOctets BuildSndNkeFrame(std::uint8_t address);
TOctets BuildReqUd2Frame(std::uint8_t address, bool fcb);
TOctets BuildSndUdFrame(std::uint8_t address, std::uint8_t ci, bool fcb, TBytes data);

// End test of a long-frame answer while octets keep arriving.
bool IsLongFrameComplete(TBytes received);
// How many more octets a long frame needs: 0 when complete, nullopt when the
// octets so far can never become one (wrong start, stop or length).
std::optional<std::size_t> LongFrameBytesMissing(TBytes received);

// Start, stop, length range, the L copy and the checksum.
void CheckLongFrame(TBytes frame);

struct TLongFrameInfo {
    std::uint8_t Address = 0;
    bool FixedDataFlag = false;      // CI bit 0: fixed data structure
    bool HighByteFirstFlag = false;  // CI bit 2: multi-byte values MSB first
};
// Checks the frame and replaces it by its user data.
TLongFrameInfo ParseLongFrame(TOctets& frame);
// Checks the frame; `userData` views its user data, inside `frame`.
TLongFrameInfo ParseLongFrame(TBytes frame, TBytes& userData);

// ------------------------------------------------------ secondary address
//
//   bits  0-31  identification number, 8 BCD digits (F = wildcard)
//        32-47  manufacturer code
//        48-55  version
//        56-63  medium
using TMBusSecondaryAddress = std::uint64_t;

TMBusSecondaryAddress MakeSecondaryAddress(std::uint32_t ident, std::uint16_t manufacturer,
                                           std::uint8_t version, std::uint8_t medium);
// "12345678-2C2D-01-07"
std::string SecondaryAddressToText(TMBusSecondaryAddress address);
// The 8 data bytes of a selection telegram, least significant byte first.
TOctets SecondaryAddressToBytes(TMBusSecondaryAddress address);

// Three letters of 5 bits each, letter 1 in the highest bits, A = 1.
std::string ManufacturerCodeToText(std::uint16_t code);
std::uint16_t TextToManufacturerCode(std::string_view text);

// ------------------------------------------------------ number formats

// The general number format: up to 15 significant digits, "." as decimal
// separator, exponent form for very large and very small magnitudes.
std::string MBusFloatToStr(double value);
// The same text into `out`, reusing its storage.
void MBusFloatToStr(double value, std::string& out);
// The same text into a buffer of kFloatTextSize characters; returns its end.
inline constexpr std::size_t kFloatTextSize = 32;
char* MBusFloatToChars(double value, char* out);
// Reads a text written by MBusFloatToStr; nullopt when it is no number.
std::optional<double> MBusStrToFloat(std::string_view text);

// All least significant byte first; any length (an empty string is 0).
// BcdToFloat counts every nibble, A-F as 10-15; SignedBcdToFloat reads a
// most significant nibble Fh as the minus sign of the other digits.
double BcdToFloat(TBytes bytes);
double SignedBcdToFloat(TBytes bytes);
// A digit A-E anywhere (the sign nibble Fh is no such digit): in a record of
// a value during error state, such digits carry the meter's error code.
bool BcdHasErrorDigits(TBytes bytes);
double SignedBinaryToFloat(TBytes bytes);
double UnsignedBinaryToFloat(TBytes bytes);
// 4-byte IEEE single; NaN when fewer than 4 bytes are given.
double RealToFloat(TBytes bytes);
std::uint64_t LowBits(std::uint64_t value, unsigned n);
// value * 10^exponent (a division for negative exponents, so that 54321
// scaled by -3 is exactly 54.321).
double ScaledByPowerOfTen(double value, int exponent);

// Type G date (2 bytes); throws EMBusValueError for an impossible date.
mrapi::TDateTime DecodeDateG(TBytes bytes);
// Type F date and time (4 bytes); throws EMBusValueError "Invalid Value"
// when the invalid bit is set, or for an impossible date or time.
mrapi::TDateTime DecodeDateTimeF(TBytes bytes, bool& summerTime);
// The same without raising: nullopt, and the message in `error` when given.
std::optional<mrapi::TDateTime> TryDecodeDateG(TBytes bytes, std::string* error = nullptr);
std::optional<mrapi::TDateTime> TryDecodeDateTimeF(TBytes bytes, bool& summerTime,
                                                   std::string* error = nullptr);
// Type I date and time (6 bytes: second, minute, hour, then the date as in
// type G); nullopt when its invalid bit is set or it is impossible.
std::optional<mrapi::TDateTime> TryDecodeDateTimeI(TBytes bytes, bool& summerTime,
                                                   std::string* error = nullptr);
// Type J time of day (3 bytes: second, minute, hour) as a fraction of a day.
std::optional<mrapi::TDateTime> TryDecodeTimeJ(TBytes bytes, std::string* error = nullptr);

// ------------------------------------------------------ decoded values

enum : std::uint8_t {
    vtNumber = 0,
    vtInteger = 1,
    vtText = 2,
    vtTime = 3,
    vtDate = 4,
    vtDateTime = 5,
};

enum : std::uint8_t {
    vfInstantaneous = 0,
    vfMaximum = 1,
    vfMinimum = 2,
    vfError = 3,
    vfFixedDate = 4,
    vfCurrent = 5,
    vfHistoric = 6,
};

// Quantity codes of a decoded value (texts: MBusQuantityText).
enum : std::uint8_t {
    qUnknown = 0,
    qEnergy = 1,
    qVolume = 2,
    qMass = 3,
    qOnTime = 4,
    qOperatingTime = 5,
    qPower = 6,
    qVolumeFlow = 7,
    qMassFlow = 8,
    qFlowTemperature = 9,
    qReturnTemperature = 10,
    qTemperatureDifference = 11,
    qExternalTemperature = 12,
    qPressure = 13,
    qTimePoint = 14,
    qHcaUnits = 15,
    qAveragingDuration = 16,
    qActualityDuration = 17,
    qFabricationNumber = 18,
    qEnhancedId = 19,
    qBusAddress = 20,
    qExtended = 21,
    qTemperature = 22,
    qFloat = 35,
};
inline constexpr int kQuantityCount = 36;

// Quantity text 0-35; empty for 21 (its text is the extended one) and
// outside the table.
std::string MBusQuantityText(int quantity);
std::string_view MBusQuantityTextView(int quantity);

// Unit texts by index 0-27 (0 is empty).
std::string_view MBusUnitText(int index);
// "s", "min", "h", "day" by the two low bits of a code.
std::string_view MBusTimeUnitText(unsigned code);

// One decoded value on its way to a counter slot or a log line.
struct TCounterResult {
    std::uint8_t ValueType = vtNumber;
    std::uint8_t ValueFunction = vfInstantaneous;
    std::string ValueText;  // scaled number, day count or plain text
    std::int32_t Device = 0;
    std::int32_t Tariff = 0;
    std::int64_t Storage = 0;
    std::uint8_t Quantity = qUnknown;
    std::int32_t Medium = 0;
    std::string UnitText;
    std::int32_t ExtQuantity = 0;  // meaningful when Quantity is 21
    std::string Description;
    double Value = 0.0;  // raw number before scaling; NaN when none
    std::string ErrorText;
    std::string DifText;   // "86|10"
    std::string VifText;
    std::string DataText;  // after the byte order was corrected
};

using TCounterList = std::vector<TCounterResult>;
void AddCounterResult(TCounterList& list, const TCounterResult& record);
void ClearCounterResults(TCounterList& list);

struct TMBusDataHeader {
    std::uint32_t IdentNumber = 0;  // BCD digits held as hex digits
    std::uint16_t ManufacturerCode = 0;
    std::uint8_t Version = 0;
    std::uint8_t Medium = 0;
    std::string ManufacturerText;
    std::uint8_t Status = 0;
};

// "86|10" for the bytes 86 10.
std::string BytesToBarText(TBytes bytes);
// Appends the same text to `out`.
void AppendBarText(TBytes bytes, std::string& out);

// Variable data structure: 12 header bytes, then data records. Records are
// appended; an error that ends the decoding leaves those decoded so far. A
// record that fails keeps its place with its ErrorText and no value; so does
// one whose data the end of the frame cuts short ("Frame is damaged."). A VIB
// longer than a record may have also ends the list after that record, since
// nothing behind it can be told from the rest of the chain.
void DecodeVariableDataStructure(TBytes data, bool highByteFirst, TMBusDataHeader& header,
                                 TCounterList& records, bool& moreRecordsFollow);
// The record loop behind the 12 header bytes.
void DecodeVariableRecords(TBytes data, bool highByteFirst, std::int32_t medium,
                           TCounterList& records, bool& moreRecordsFollow);
// Fixed data structure: 6 header bytes, then blocks of medium/unit and two
// counters. Dates without a year take the year from `today` (local).
void DecodeFixedDataStructure(TBytes data, bool highByteFirst, TMBusDataHeader& header,
                              TCounterList& records);
void DecodeFixedDataStructure(TBytes data, bool highByteFirst, TMBusDataHeader& header,
                              TCounterList& records, mrapi::TDateTime today);

// The DIF/VIF patterns of meters whose counters sit at fixed records.
inline constexpr int kRecordPatternCount = 27;
std::string_view RecordPattern(int index);
// First record whose "DIF|VIF" text is the pattern plus one more byte; -1.
int FindRecordByPattern(const TCounterList& records, int patternIndex);

}  // namespace mbus
