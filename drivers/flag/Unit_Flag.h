// The data readout of a FLAG meter, as text: finding a register's data set,
// splitting it into value and unit, and turning the readout into the fixed
// list of counter records that a meter type's counter order refers to.
//
// A data set is code + "(" + content + ")", the content being the value,
// optionally followed by "*" or "#" and the unit:
//
//   <STX>0.0.0(12345678)<CR><LF>
//   1.8.0(001234.5*kWh)1.8.1(000600.0*kWh)<CR><LF>
//   !<CR><LF><ETX><BCC>
//
// Numbers in a readout always use "." as the decimal separator, and so does
// the ValueText written here. Registers a meter names differently are found
// through the alternative codes file. No input or output besides the
// definition readers given; pure functions otherwise, any thread. Failures:
// EFlagError for a readout without a serial number; every other problem
// only marks its own record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "drivers/mbus/un_mbus.h"

namespace mrapi {
class TCounterIniFile;
}

namespace flag {

using mbus::AddCounterResult;
using mbus::TCounterList;
using mbus::TCounterResult;

class EFlagError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr char kTextCounterNotFound[] = "Counter can not be found.";
inline constexpr char kSerialNumberCode[] = "C.1.0";
// Longest content of a data set; a longer one counts as missing.
inline constexpr std::size_t kMaxRegisterContent = 145;
inline constexpr std::size_t kMaxUnitText = 16;
inline constexpr std::size_t kMaxIdentifier = 20;
inline constexpr std::int32_t kMeterTypeTariffs = 811;

// The alternative register codes of a driver: an ini file whose sections
// are register codes and whose key names are the codes to try instead, in
// the order they stand in the file.
class TAlternativeCodes {
public:
    TAlternativeCodes() = default;
    // A missing file gives no alternatives; an unreadable one raises
    // platform::EIniFileError.
    static TAlternativeCodes Load(const std::filesystem::path& file);
    static TAlternativeCodes Parse(std::string_view text);
    // Empty when the code has no section.
    const std::vector<std::string>& For(std::string_view code) const;

private:
    std::map<std::string, std::vector<std::string>, std::less<>> codes_;
};

// The alternative codes file of a driver library: its name with ".ixt".
std::filesystem::path AlternativeCodesFile(const std::filesystem::path& driverFile);

// What a parse reads besides the readout; either may be null (no
// alternatives; Device, Tariff and Storage 0).
struct TReadoutSources {
    const TAlternativeCodes* alternatives = nullptr;
    const mrapi::TCounterIniFile* counters = nullptr;
};

// The content of the data set of code, empty when it is missing.
std::string FindRegisterValue(std::string_view text, std::string_view code);
// The content of code or, failing that, of its first alternative present.
std::string FindRegisterWithAlternatives(std::string_view text, std::string_view code,
                                         const TReadoutSources& sources);
std::string SplitRegisterValue(std::string_view content);
std::string SplitRegisterUnit(std::string_view content);

// A meter number: optional sign, digits with an optional "." fraction,
// optional exponent; blanks around it are allowed. EFlagError otherwise.
double MeterTextToFloat(std::string_view text);
std::int64_t MeterTextToInt(std::string_view text);
// The number in the notation MeterTextToFloat reads back to the same value.
std::string MeterFloatToText(double value);

// The amrcnd.rof section key of a counter code: "$0008", "$1022".
std::string CounterSectionId(std::int32_t counterCode);

// One register into a fresh record; never throws.
TCounterResult ReadCounterResult(std::int32_t counterCode, std::string_view code, std::uint8_t quantity,
                                 std::string_view text, const TReadoutSources& sources);

// The registers of a data readout, in the order of DataReadoutCounters.
struct TDataReadoutCounter {
    const char* code;
    std::int32_t counterCode;
    std::uint8_t quantity;
    bool tariffMeterOnly;
};
const std::vector<TDataReadoutCounter>& DataReadoutCounters();

// EFlagError when an identification read under code holds a control
// character: a byte the line garbled, which a stored identification must
// never carry.
void CheckIdentification(std::string_view identification, std::string_view code);

// Appends 17 records (21 for meter type 811). The serial number is the
// content of C.1.0 (or an alternative), cut to its last 8 characters;
// secondId is cleared. EFlagError when there is no serial number or it holds
// a control character.
void ParseDataReadout(std::int32_t meterType, std::string_view text, std::string& serialNumber,
                      TCounterList& results, std::string& secondId, const TReadoutSources& sources);

// A date or time read from a meter, in the driver interface's date-time.
struct TRegisterDateTime {
    double value = 0;
    bool operator==(const TRegisterDateTime&) const = default;
};

// The typed value of a register: none, a number, an integer, text, or a
// date-time (kinds 3, 4 and 5).
using TRegisterValue = std::variant<std::monostate, double, std::int64_t, std::string, TRegisterDateTime>;

enum TRegisterKind : std::uint8_t {
    rkFloat = 0,     // value part as a number, unit part into unit
    rkInteger = 1,   // value part as an integer, unit part into unit
    rkText = 2,      // the whole content
    rkTime = 3,      // hh:mm[:ss]
    rkDate = 4,      // yy-mm-dd, two-digit years as 2000 + yy
    rkDateTime = 5,  // yy-mm-dd hh:mm[:ss]
};

// Nothing (monostate) when the register is missing or its value does not
// convert; never throws.
void ReadRegisterAsVariant(std::string_view text, std::string_view code, std::uint8_t kind,
                           TRegisterValue& value, std::string& unit, const TReadoutSources& sources);

}  // namespace flag
