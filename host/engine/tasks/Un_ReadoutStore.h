// Everything a driver delivers for a metering point goes into the database
// here: a readout becomes a header (AMRRDH) with one value row per counter
// that was read (AMRRDT; a slot marked not read gets none), counters seen for
// the first time are added (AMRCNT, not-read ones too), values are
// converted to the medium's base unit, a readout stored before is skipped,
// the point's last-readout columns follow, threshold and progress checks add
// occurrences, a changed meter id records a meter exchange, and a meter's
// occurrences open, refresh or close rows of AMREVN and set the error flags
// of the point and its channel.
//
// Every operation works on the caller's connection (the scheduler's for task
// runs). The current-meter and unit caches are process-wide and used by one
// storing thread at a time. Times are UTC.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Mrapi.h"

namespace engine {

class TDbConnection;

// A metering point whose setup cannot be used (no meter type, setup refused).
class EMeterSetupInvalid : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A metering point that no longer exists (deleted while it was read): none of
// its rows are made.
class EMeteringPointMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the point's row is still in AMRMST.
bool MeteringPointExists(TDbConnection& db, std::int64_t idMst);

// Occurrence counts of a run, by type.
struct TOccurrenceCounters {
    int errors = 0;
    int warnings = 0;
    int infos = 0;
};

// Occurrence codes made by the host for meters (origin 1, type warning).
inline constexpr std::uint8_t kOccProgressCheck = 4;
inline constexpr std::uint8_t kOccThreshold = 5;
inline constexpr std::uint8_t kOccMeterExchanged = 8;
// System occurrence: the database refused to store what a pass delivered.
inline constexpr std::uint8_t kOccStoringFailed = 4;

// Lookups of the readout road, made per stored readout: the duplicate check
// through the meter's reading-time index, the open occurrences through the
// object's index; the "+" keeps the planner off the end-time index, which
// lists every open occurrence of the database.
inline constexpr const char* kSqlReadoutExists =
    "SELECT COUNT(*) FROM AMRRDH WHERE (ID_MTR=:ID_MTR) AND (RE_DT=:RE_DT)";
inline constexpr const char* kSqlOpenOccurrences =
    "SELECT ID_EVN, ID_OBJ_TYPE, CODE, DT_START FROM AMREVN WHERE (+DT_END IS NULL) AND "
    "(((ID_OBJ_TYPE=2) AND (ID_OBJ=:ID_CHN) AND (:WITH_CHN<>0)) OR "
    "((ID_OBJ_TYPE=1) AND (ID_OBJ=:ID_MST))) ORDER BY ID_EVN";

// Stores one readout of the point. The counter values are converted to base
// units in the caller's buffer. True when it was stored (or has no counters),
// false for a duplicate (same meter record and reading time: nothing written).
// idRdh receives the new header's id (0 when none was written).
// EMeteringPointMissing when the point has no current meter and no row
// either: no meter is made for a deleted point.
bool StoreMeterReadout(TDbConnection& db, TMrapiMeterReadout& readout, std::int64_t idMst,
                       std::int64_t* idRdh = nullptr);


// Records a meter exchange: closes the point's current meter records and opens
// one with the readout's meter id and fabrication number, in one transaction.
void WriteServiceRec(TDbConnection& db, std::int64_t idMst, const TMrapiMeterReadout& readout);

// Append threshold (code 5) and progress (code 4) occurrences for the
// counters of a converted readout. Slots that were not read or hold no
// number (text, Boolean, dates) are not checked.
void CheckThresholds(TDbConnection& db, const TMrapiMeterReadout& readout, std::vector<TMrapiEvent>& occurrences,
                     std::int64_t idMst);
void CheckProgress(TDbConnection& db, const TMrapiMeterReadout& readout, std::vector<TMrapiEvent>& occurrences,
                   std::int64_t idMst);

// Converts a value and a limit from the base unit to the counter definition's
// unit; returns that unit's text (at most 5 characters).
std::string ConvertToCounterUnit(TDbConnection& db, std::int32_t counterType, double& value, double& limit);

// Stores and consumes a meter's occurrences. channelState is the channel
// occurrence state of the last readout call (1: the channel's occurrences did
// not change, its flag and rows are left alone).
void UpdateMeterOccurrences(TDbConnection& db, std::vector<TMrapiEvent>& occurrences, std::int64_t idMst,
                            std::int64_t idChn, TOccurrenceCounters& counters, std::uint8_t channelState);

// Appends one closed occurrence; returns its id.
std::int64_t InsertOccurrence(TDbConnection& db, std::uint8_t origin, std::int64_t idObj, std::string_view text,
                              std::uint8_t code, std::uint8_t type);
void WriteSystemOccurrence(TDbConnection& db, std::uint8_t code, std::string_view text);
void WriteTaskOccurrence(TDbConnection& db, std::int64_t taskId, std::uint8_t code, std::string_view text);
void WriteReceiverOccurrence(TDbConnection& db, std::int64_t receiverId, std::uint8_t code, std::string_view text);

// The RE_VALS text of a value by its value type.
std::string ValueToStorageText(std::uint8_t valueType, std::string_view text, double value);

// Forgets the cached current meter and unit (end of every task run).
void ResetReadoutStoreCache();
// Forgets the cached current meter of this point: whoever closes or creates
// a meter record of a point calls it (a cached row is also checked to be
// still open before it is used).
void ForgetCachedMeter(std::int64_t idMst);

// Thresholds: the band of the point's active check that applies at the
// reading time, for this counter definition. False when none applies.
bool FindThresholdBand(TDbConnection& db, std::int64_t idMst, std::int64_t idCnd, double readingTime,
                       double& minimum, double& maximum, std::string& bandName);

// Progress check: the expected range of the counter now. False when no check
// applies or no reading is old enough yet.
bool GetProgressRange(TDbConnection& db, std::int64_t idMst, std::int64_t idCnd, double& minimum,
                      double& maximum);

}  // namespace engine
