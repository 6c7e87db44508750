// Progress checks of metering points (AMRPCH): a counter is expected to rise
// (or fall) by at least VALUE1 and at most VALUE2 per PERIOD hours, both in
// the base unit of the counter's medium.
//
// GetProgressRange (declared in Un_ReadoutStore.h) gives the expected range
// now; it is serialised by one process-wide lock and runs on whatever thread
// stores readouts, on the caller's connection.
//
// TProgressCheckEdit is the data behind the progress-check editor: it loads
// the check of the first point of a list and saves one edit to every point
// of the list, on the connection it was loaded with.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/engine/tasks/dm_th.h"

namespace engine {

class TDbConnection;

class EProgressCheckError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TProgressCheckType : std::int32_t { pcRising = 0, pcFalling = 1 };

// The expected range from a reference value after a number of periods.
void ProgressRange(TProgressCheckType type, double reference, double value1, double value2, double periods,
                   double& minimum, double& maximum);

class TProgressCheckEdit {
public:
    // Loads the numeric counters and the stored check of the first point;
    // without a stored check the defaults (off, rising, first counter,
    // 12 hours, both limits 0).
    void LoadMeters(TDbConnection& db, std::vector<std::int64_t> meteringPoints);

    // Writes the check to every point, all or nothing; returns the warning
    // for a counter that some point lacks ("" when none).
    std::string SaveChanges();

    // No counter to check: the editor only says so.
    bool NoCounterAvailable() const { return counters_.empty(); }
    const std::vector<TThresholdCounter>& Counters() const { return counters_; }
    // Unit text of the selected counter definition.
    std::string Unit() const;

    bool active = false;
    TProgressCheckType type = TProgressCheckType::pcRising;
    std::int32_t counterId = -1;  // the selected counter; -1 when none
    double minimum = 0;           // limits in the counter definition's unit
    double maximum = 0;
    std::int32_t period = 12;     // hours, 1..96

private:
    TDbConnection* db_ = nullptr;
    std::vector<std::int64_t> points_;
    std::vector<TThresholdCounter> counters_;
};

}  // namespace engine
