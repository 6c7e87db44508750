// The counter reader: amrcnd.rof, loaded into memory at creation (a missing
// file reads as empty), and the counter descriptions built from all three
// definition files for MRAPI_GET_COUNTER_LIST and for new results.
// Thread-safe: every member takes the reader's read lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Mrapi.h"
#include "platform/Pl_IniFile.h"

namespace mrapi {

class TIniFileTypes;
class TMediumIniFile;

class TCounterIniFile {
public:
    explicit TCounterIniFile(const std::filesystem::path& fileName);  // EIniFileError when unreadable

    // Keys of section "Counter_" + the identifier exactly as amrmtp.rof lists it.
    std::string ReadString(std::string_view counterId, std::string_view key, std::string_view def) const;
    std::int64_t ReadInteger(std::string_view counterId, std::string_view key, std::int64_t def) const;

private:
    mutable std::shared_mutex lock_;
    platform::TIniFile ini_;
};

// The three readers a driver opens at initialisation.
struct TDefinitionFiles {
    const TIniFileTypes& meterTypes;
    const TMediumIniFile& mediums;
    const TCounterIniFile& counters;
};

// The text of the definition error of results and counter lists.
inline constexpr const char* kDefinitionCorrupted = "File amrmtp.rof is corrupted.";

// Counter types of generic meters' records (amrcnd.rof): the k-th record of
// a medium in a generic meter's answer, k from 0, has the type
// kGenericCounterTypeFirst + medium * kGenericCountersPerMedium + k.
// Their counters are named by the meter: the counter's description holds the
// record's name.
inline constexpr std::int32_t kGenericCounterTypeFirst = 0x2000;
inline constexpr std::int32_t kGenericCountersPerMedium = 16;
inline constexpr std::int32_t kGenericCounterMediums = 31;  // medium codes 0..30
// 0 (a type without definition) past the 16th record of a medium or for a
// medium above 30.
constexpr std::int32_t GenericCounterType(std::int32_t medium, std::int32_t k) {
    if (medium < 0 || medium >= kGenericCounterMediums || k < 0 || k >= kGenericCountersPerMedium) return 0;
    return kGenericCounterTypeFirst + medium * kGenericCountersPerMedium + k;
}
constexpr bool IsGenericCounterType(std::int32_t code) {
    return code >= kGenericCounterTypeFirst &&
           code < kGenericCounterTypeFirst + kGenericCounterMediums * kGenericCountersPerMedium;
}

// The meter type's counters as the Counters and Setups lists of its section
// give them, at most 256; throws EMrapiError kDefinitionCorrupted for an entry
// that is not an integer.
struct TMeterTypeCounter {
    std::string counterId;  // the Counters entry as written
    std::int32_t code;      // that entry as an integer
    std::int32_t setupEntry;
};
std::vector<TMeterTypeCounter> MeterTypeCounters(const TIniFileTypes& types, std::int32_t meterType);

// Fills the description fields of one counter (type code, position, setup
// entry, name, code, description, medium, value type, device, tariff,
// storage); the not-read byte and the padding are left as they are. Throws
// EMrapiError kDefinitionCorrupted when the counter's Medium is not an integer.
void FillCounterInfo(const TDefinitionFiles& files, const TMeterTypeCounter& counter, std::int32_t position,
                     TMrapiCounterInfo& info);

// The core of MRAPI_GET_COUNTER_LIST: fills items[0..n) (items holds 256
// entries) for the meter type and answers n.
std::int32_t GetCounterList(const TDefinitionFiles& files, std::int32_t meterType, TMrapiCounterInfo* items);

}  // namespace mrapi
