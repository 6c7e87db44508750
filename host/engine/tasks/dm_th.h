// Thresholds of metering points: the period (day, week, month, year) of a
// point's check is cut into bands, each with a minimum and a maximum in the
// base unit of the counter's medium (AMRTH1 header, AMRTH2 bands).
//
// FindThresholdBand (declared in Un_ReadoutStore.h) answers which band
// applies at a reading time; it is serialised by one process-wide lock and
// runs on whatever thread stores readouts, on the caller's connection.
//
// TDmTH is the data behind the thresholds editor: it loads the header, the
// counters and the bands of the first point of a list and saves one edit to
// every point of the list. It works on the connection it was loaded with, on
// that connection's thread; its errors are EThresholdError with the text the
// editor shows.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/engine/definitions/Unit_Counter.h"

namespace engine {

class TDbConnection;

class EThresholdError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TThresholdType : std::int32_t { ttDaily = 1, ttWeekly = 2, ttMonthly = 3, ttYearly = 4 };

struct TThresholdTypeInfo {
    const char* caption;
    std::int32_t positions;
    std::int32_t firstPosition;
    std::int32_t offset;
    double periodDays;  // length of the preview's period
};

// A stored TH_TYPE: 0 and below read as daily, 5 and above as yearly.
TThresholdType ThresholdTypeFromStored(std::int64_t stored);
const TThresholdTypeInfo& ThresholdTypeInfo(TThresholdType type);
// Caption of a position ("06:00", "Monday", "15", "March"); a position
// outside the type's range is clamped into it first.
std::string PositionCaption(TThresholdType type, std::int32_t position);
// Position of a (UTC) reading time in the type's period.
std::int32_t GetPosition(TThresholdType type, double time);

// One counter of the point's current meter.
struct TThresholdCounter {
    std::int32_t idCnd = 0;
    std::string name;
    std::string caption;
    std::string unit;
    std::int32_t valueType = 0;
    std::string nameLoc;  // caption when set, else name
};

// A stored band; minimum and maximum in base units.
struct TThresholdBand {
    std::int32_t endPosition = 0;
    std::string name;
    std::optional<double> minimum;
    std::optional<double> maximum;
};

// A band as the editor holds it: limits in the shown unit.
struct TThresholdBandEdit {
    std::int32_t endPosition = 0;
    std::string name;
    std::string unit;
    double minimum = 0;
    double maximum = 100;
};

// The counters of a point's current meter (shared with the progress check).
std::vector<TThresholdCounter> LoadPointCounters(TDbConnection& db, std::int64_t idMst);
// Of these, the float and integer ones, sorted by caption.
std::vector<TThresholdCounter> NumericCounters(std::vector<TThresholdCounter> counters);
// SCALE and SHIFT of a counter definition (both unset when it is unknown).
std::pair<TNullableDouble, TNullableDouble> CounterScaleShift(TDbConnection& db, std::int32_t idCnd);
// SCALE and SHIFT of a unit of the counter definition's medium; nullopt when
// the medium has no such unit.
std::optional<std::pair<double, double>> MediumUnitScale(TDbConnection& db, std::int32_t idCnd, std::string_view unit);
// Number of counters of the point with this definition.
std::int64_t PointCounterCount(TDbConnection& db, std::int64_t idMst, std::int32_t idCnd);

class TDmTH {
public:
    // Loads the first point's header, counters and bands; the edited state
    // starts from the header (or the defaults without one).
    void LoadThresholds(TDbConnection& db, std::vector<std::int64_t> meteringPoints);

    // The stored bands, but only while the edited type is the stored one.
    std::optional<std::vector<TThresholdBand>> GetBandsQuery();
    // "Not specified" when the selected counter is not among the point's
    // counters or has no caption.
    std::string GetCounterCaption() const;

    // Writes the header to every point and removes their bands; returns the
    // warning for a counter that some point lacks ("" when none).
    std::string SaveHeader();
    // Appends one band to every point; minimum and maximum are in unit.
    void SaveBand(std::int32_t endPosition, std::string_view name, std::string_view unit, double minimum,
                  double maximum);
    // Header and bands together, all or nothing; returns SaveHeader's warning.
    std::string SaveChanges(const std::vector<TThresholdBandEdit>& bands);

    const std::vector<TThresholdCounter>& Counters() const { return counters_; }
    const std::vector<std::int64_t>& MeteringPoints() const { return points_; }
    bool HasHeader() const { return storedType_.has_value(); }

    TThresholdType Type() const { return type_; }
    void SetType(TThresholdType type) { type_ = type; }
    bool Active() const { return active_; }
    void SetActive(bool active) { active_ = active; }
    std::int32_t CounterId() const { return counterId_; }
    // Selects the counter; the caption comes from the point's counters.
    void SetCounter(std::int32_t idCnd);

private:
    TDbConnection& Db() const;

    TDbConnection* db_ = nullptr;
    std::vector<std::int64_t> points_;
    std::vector<TThresholdCounter> counters_;
    std::optional<TThresholdType> storedType_;
    TThresholdType type_ = TThresholdType::ttDaily;
    bool active_ = false;
    std::int32_t counterId_ = -1;
    std::string counterCaption_;
};

}  // namespace engine
