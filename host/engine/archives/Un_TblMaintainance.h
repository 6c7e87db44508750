// The daily table maintenance: closed occurrences and readings older than
// the in-actual day counts move into per-day tables of the archive files,
// day tables older than the in-archive day counts are dropped, and the
// automatic database check runs when the options ask for it.
//
// A day moves in two steps, each its own transaction: the rows are copied
// into the day table and committed, and only then deleted from the current
// table (only those the day table holds). A crash in between leaves a row in
// both places, never in neither; the next pass skips the copies that exist
// and finishes the delete.
//
// Runs on the scheduler thread through the scheduler's connection. A failing
// step throws out of Maintain and the day is tried again on the next call.
#pragma once

#include <functional>
#include <string>

namespace engine {

class TDbConnection;

// The database options that maintenance uses, read at each pass.
struct TMaintenanceOptions {
    int EventsInActual = 31;
    int EventsInArchive = 365;
    int ReadoutsInActual = 31;
    int ReadoutsInArchive = 365;
    bool DataCheckEnabled = false;
    bool DataCheckArchive = false;
    bool DataCheckOptimize = false;
};

class TAMROptions;
// The values of the per-database options.
TMaintenanceOptions MaintenanceOptionsFrom(const TAMROptions& options);

// Local time and its conversion to UTC; tests give a fixed clock and zone.
class IMaintenanceClock {
public:
    virtual ~IMaintenanceClock() = default;
    virtual double LocalNow() const = 0;
    virtual double UtcNow() const = 0;
    virtual double LocalTimeToUtc(double local) const = 0;
};

// The system clock under the process's time zone.
const IMaintenanceClock& SystemMaintenanceClock();

class TTablesMaintainance {
public:
    // Unset: the per-database options of the program (AMROptions).
    using TOptionsSource = std::function<TMaintenanceOptions()>;

    TTablesMaintainance(TDbConnection& db, bool runNow, int period, TOptionsSource options,
                        const IMaintenanceClock& clock = SystemMaintenanceClock());
    TTablesMaintainance(const TTablesMaintainance&) = delete;
    TTablesMaintainance& operator=(const TTablesMaintainance&) = delete;

    // The daily step; does nothing until Period days have passed since the
    // last completed one.
    void Maintain();

    void ArchiveOccurrences(const TMaintenanceOptions& options);
    void ArchiveReadouts(const TMaintenanceOptions& options);
    // Drops the day tables of schema ("evn" / "rdt") whose date lies keepDays
    // or more days before the cutoff.
    void DropExpiredArchives(const std::string& schema, int keepDays, int objectKind, double cutoff);

    // The local date of the last completed maintenance, 0 before the first.
    double LastMaintainance() const { return last_; }
    int Period() const { return period_; }
    // Values below 1 leave the period unchanged.
    void SetPeriod(int days);

    // UTC instant of local midnight starting the day (today - inActual + 1).
    double Cutoff(int inActual) const;

private:
    TDbConnection& db_;
    TOptionsSource options_;
    const IMaintenanceClock& clock_;
    double last_ = 0;
    int period_ = 1;
};

}  // namespace engine
