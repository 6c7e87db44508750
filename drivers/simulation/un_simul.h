// The value generator of the simulation driver: invents the value of one
// counter of a simulated meter from its meter type, the counter's position,
// the meter's number, the clock, the calendar, a daily load curve and random
// draws. Cumulative counters grow from the last value kept for them in the
// value store, an ini file in the driver data folder that survives between
// runs and loads of the driver.
//
// The store is read again whenever the file changed behind it (another
// process, an edit, a deletion), so it never works on a stale copy.
// The store is shared by every channel and scan thread; one lock serialises
// its lazy opening and each read-compute-write of a value. A missing store is
// the first start: every cumulative counter starts at 0. A damaged store
// never stops the generator: the counters concerned start anew and the caller
// receives a notice to raise as a meter occurrence. Only a
// failing write of the store file raises (platform::EIniFileError).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiDateTime.h"

namespace sml {

// Something the caller should tell the host: a meter occurrence.
struct TSimulationNotice {
    std::uint8_t kind;  // TOccurrenceType
    std::uint8_t code;
    std::string message;
};

// The clock of one generated value: UTC for everything stored and for
// elapsed time, local time for weekday, month, hour and the sine terms.
struct TSimulationTime {
    mrapi::TDateTime utc;
    mrapi::TDateTime local;
};
TSimulationTime SimulationTimeNow();

// Where the store lives: the driver file's name with ".val" in place of its
// extension, in the driver data folder. Closes a store opened earlier.
void SetValueStoreFile(const std::filesystem::path& file);
// The same, but keeps an open store when the file stays the same.
void UseValueStoreFile(const std::filesystem::path& file);
// Closes the store (the next value opens it again), writing it first.
void CloseValueStore();
// Writes values not on disk yet (values are written at most once a second
// while meters are read).
void FlushValueStore();

// The value of the counter in `slot` (its position in the meter type's
// counter list selects the rule); may set the slot's storage number; stores
// the value. Notices about the store are appended to `notices` when given.
double SimulateCounterValue(std::int32_t meterType, TMrapiCounter& slot, std::int64_t meterNumber,
                            std::vector<TSimulationNotice>* notices = nullptr);
double SimulateCounterValue(std::int32_t meterType, TMrapiCounter& slot, std::int64_t meterNumber,
                            const TSimulationTime& now, std::vector<TSimulationNotice>* notices);

// The stored pair of (meter type, index, m). Found is false when nothing
// usable is stored (no section, date 0, or a damaged entry).
struct TStoredValue {
    bool found = false;
    mrapi::TDateTime date = 0;
    double value = 0;
};
TStoredValue ReadLastCounterValue(std::int32_t meterType, std::int32_t index, std::int32_t m,
                                  std::vector<TSimulationNotice>* notices = nullptr);
void WriteLastCounterValue(std::int32_t meterType, std::int32_t index, std::int32_t m, double value,
                           mrapi::TDateTime date);

// A uniform random integer 0 .. n - 1 (n > 0); thread-safe.
int RandomDraw(int n);

// The curve parts, for tests and for the rules table.
double NormalDensity(double x, double mu, double sigma);
double TwoPeakProfile(double t);
double DailyLoadCurve(double x, double peak, double width);

// Section and key names of the store.
std::string StoreSection(std::int32_t meterType, std::int32_t index);
std::string StoreKey(std::int32_t m, const char* suffix);

// The meter number of a meter id: its decimal value, 11111111 when it is none.
std::int64_t MeterNumberOfId(const std::string& meterId);

}  // namespace sml
