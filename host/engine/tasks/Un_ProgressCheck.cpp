/*
 * Computes the range in which a counter should lie now, and edits the checks behind that range.
 * GetProgressRange reads the point's AMRPCH row, finds the newest reading that is at least one
 * period old and lets ProgressRange extrapolate from it. TProgressCheckEdit works on the same
 * table: LoadMeters has to come first, as it sets the connection and the point list that
 * SaveChanges writes with. The table holds limits in base units and the edit fields hold the
 * counter's unit, so loading and saving convert in opposite directions.
 */
#include "host/engine/tasks/Un_ProgressCheck.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <mutex>

#include "framework/Un_MrapiDateTime.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/tasks/Un_ReadoutStore.h"
#include "host/engine/definitions/Unit_Counter.h"

namespace engine {

namespace {

std::mutex gProgressLock;

constexpr std::int32_t kMinPeriod = 1;
constexpr std::int32_t kMaxPeriod = 96;

}  // namespace

// Extrapolates linearly from the reference. With reference 100, limits 5 and 10 and 2 periods, a
// rising counter gets 110 to 120 and a falling one 80 to 90. The falling case makes a the larger
// end (90) and b the smaller (80), which is why both are sorted before they are returned.
void ProgressRange(TProgressCheckType type, double reference, double value1, double value2, double periods,
                   double& minimum, double& maximum) {
    const double sign = type == TProgressCheckType::pcFalling ? -1.0 : 1.0;
    const double a = reference + sign * value1 * periods;
    const double b = reference + sign * value2 * periods;
    minimum = std::min(a, b);
    maximum = std::max(a, b);
}

// Returns false, leaving minimum and maximum untouched, when the point has no check, the check is
// off or meant for another counter, the period is not positive, or no old enough reading exists.
// Callers take false as nothing to check.
bool GetProgressRange(TDbConnection& db, std::int64_t idMst, std::int64_t idCnd, double& minimum, double& maximum) {
    std::lock_guard lock(gProgressLock);
    auto check_lease = db.Cached("SELECT CH_TYPE, ID_CND, VALUE1, VALUE2, PERIOD, ACTIVE FROM AMRPCH WHERE ID_MST=:ID_MST");
    SQLite::Statement& check = *check_lease;
    check.bind(":ID_MST", static_cast<std::int64_t>(idMst));
    if (!check.executeStep()) return false;
    if (check.getColumn(5).getInt() == 0 || check.getColumn(1).getInt64() != idCnd) return false;
    const auto type = check.getColumn(0).getInt() == 1 ? TProgressCheckType::pcFalling : TProgressCheckType::pcRising;
    const double value1 = check.getColumn(2).getDouble();
    const double value2 = check.getColumn(3).getDouble();
    const std::int32_t period = check.getColumn(4).getInt();
    // A period of no length would make every reading infinitely many periods old.
    if (period <= 0) return false;
    // The division has to be in floating point: 12 hours give 0.5 days, where integers would give
    // 0.
    const double periodDays = period / 24.0;

    const double now = mrapi::UTCNow();
    // Found through the point's own counters ("+" keeps the planner off the
    // counter-type index, which would visit the counters of every point).
    auto ref_lease = db.Cached("SELECT RDT.RE_VALF, RDH.RE_DT FROM AMRRDT RDT "
                          "INNER JOIN AMRCNT CNT ON (RDT.ID_CNT=CNT.ID_CNT) "
                          "INNER JOIN AMRRDH RDH ON (RDT.ID_RDH=RDH.ID_RDH) "
                          "INNER JOIN AMRMSTMTP MSTMTP ON (MSTMTP.ID_MSTMTP=CNT.ID_MSTMTP) "
                          "INNER JOIN AMRMTR MTR ON (MTR.ID_MSTMTP=MSTMTP.ID_MSTMTP) "
                          "WHERE (+CNT.ID_CND=:ID_CND) AND (MTR.DT_END IS NULL) AND (MSTMTP.ID_MST=:ID_MST) "
                          "AND (RDH.RE_DT<=:RE_DT) AND (RDT.RE_VALF IS NOT NULL) ORDER BY RDH.RE_DT DESC LIMIT 1");
    SQLite::Statement& ref = *ref_lease;
    ref.bind(":ID_CND", static_cast<std::int64_t>(idCnd));
    ref.bind(":ID_MST", static_cast<std::int64_t>(idMst));
    // The reference must be at least one period old, so the period count below does not fall under
    // 1 and a reading from minutes ago cannot serve as the reference.
    BindTime(ref, ":RE_DT", now - periodDays);
    if (!ref.executeStep()) return false;
    const double reference = ref.getColumn(0).getDouble();
    // A fraction is kept: a reference read 18 hours ago with a 12-hour period counts as 1.5
    // periods.
    const double periods = (now - ColumnTimeOrNever(ref.getColumn(1))) / periodDays;
    ProgressRange(type, reference, value1, value2, periods, minimum, maximum);
    return true;
}

// Every field is reset to its default first, so each early return below leaves a complete state
// and nothing of a previously loaded list.
void TProgressCheckEdit::LoadMeters(TDbConnection& db, std::vector<std::int64_t> meteringPoints) {
    db_ = &db;
    points_ = std::move(meteringPoints);
    counters_.clear();
    active = false;
    type = TProgressCheckType::pcRising;
    counterId = -1;
    minimum = maximum = 0;
    period = 12;
    if (points_.empty()) return;
    counters_ = NumericCounters(LoadPointCounters(db, points_.front()));
    if (counters_.empty()) return;
    counterId = counters_.front().idCnd;

    auto st_lease = db.Cached("SELECT CH_TYPE, ID_CND, VALUE1, VALUE2, PERIOD, ACTIVE FROM AMRPCH WHERE ID_MST=:ID_MST");
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_MST", static_cast<std::int64_t>(points_.front()));
    if (!st.executeStep()) return;
    // The stored counter is selected only if the point still offers it as a numeric counter;
    // otherwise the first one stays selected.
    const std::int32_t stored = st.getColumn(1).getInt();
    if (std::any_of(counters_.begin(), counters_.end(), [&](const TThresholdCounter& c) { return c.idCnd == stored; }))
        counterId = stored;
    type = st.getColumn(0).getInt() == 1 ? TProgressCheckType::pcFalling : TProgressCheckType::pcRising;
    // Has to follow the choice of counterId, because scale and shift belong to the selected
    // counter.
    const auto [scale, shift] = CounterScaleShift(db, counterId);
    minimum = FieldFromBaseUnit(st.getColumn(2).getDouble(), scale, shift);
    maximum = FieldFromBaseUnit(st.getColumn(3).getDouble(), scale, shift);
    // Brings a stored period into the range that SaveChanges accepts, so 0 becomes 1 and 200
    // becomes 96.
    period = std::clamp(st.getColumn(4).getInt(), kMinPeriod, kMaxPeriod);
    active = st.getColumn(5).getInt() != 0;
}

// Looks the counter up at each call, so the unit follows a change of counterId; with no match the
// text is empty.
std::string TProgressCheckEdit::Unit() const {
    for (const TThresholdCounter& c : counters_)
        if (c.idCnd == counterId) return c.unit;
    return {};
}

std::string TProgressCheckEdit::SaveChanges() {
    if (!db_) throw EProgressCheckError("The progress check is not loaded");
    // Checked before the transaction opens, so a refused period writes nothing.
    if (period < kMinPeriod || period > kMaxPeriod)
        throw EProgressCheckError("Period of the progress check must lie between 1 and 96 hours");
    TDbConnection& db = *db_;
    std::string caption;
    for (const TThresholdCounter& c : counters_)
        if (c.idCnd == counterId) caption = c.nameLoc;

    TNestedTransaction tr(db);
    double value1 = minimum, value2 = maximum;
    // Converts the edited limits to base units once for all points. Without a scale for the unit
    // they are stored as entered.
    if (const auto scale = MediumUnitScale(db, counterId, Unit())) {
        value1 = ToBaseUnitValue(minimum, scale->first, scale->second);
        value2 = ToBaseUnitValue(maximum, scale->first, scale->second);
    }
    bool allValid = true;
    for (std::int64_t idMst : points_) {
        // ID_MST is the conflict key: a point without a check gets a new row, and one that has a
        // check gets its row overwritten.
        auto st_lease = db.Cached("INSERT INTO AMRPCH (ID_MST, CH_TYPE, ID_CND, DESCRIPTION, VALUE1, VALUE2, PERIOD, ACTIVE) "
                             "VALUES (:ID_MST, :CH_TYPE, :ID_CND, :DESCRIPTION, :VALUE1, :VALUE2, :PERIOD, :ACTIVE) "
                             "ON CONFLICT (ID_MST) DO UPDATE SET CH_TYPE=excluded.CH_TYPE, ID_CND=excluded.ID_CND, "
                             "DESCRIPTION=excluded.DESCRIPTION, VALUE1=excluded.VALUE1, VALUE2=excluded.VALUE2, "
                             "PERIOD=excluded.PERIOD, ACTIVE=excluded.ACTIVE");
    SQLite::Statement& st = *st_lease;
        st.bind(":ID_MST", static_cast<std::int64_t>(idMst));
        st.bind(":CH_TYPE", static_cast<std::int32_t>(type));
        st.bind(":ID_CND", counterId);
        st.bind(":DESCRIPTION", active ? "On, " + caption : std::string("Off"));
        st.bind(":VALUE1", value1);
        st.bind(":VALUE2", value2);
        st.bind(":PERIOD", period);
        st.bind(":ACTIVE", active ? 1 : 0);
        RetryRecordLock(
            [&] {
                // A statement stopped by a lock must be reset before it can run again; its
                // bindings survive the reset.
                st.reset();
                return st.exec();
            },
            "AMRPCH " + std::to_string(idMst));
        // A point lacking the counter raises the warning but still gets its row. After the first
        // such point the query is skipped, as the answer cannot change any more, and for a single
        // point it is not asked at all.
        if (allValid && points_.size() > 1 && PointCounterCount(db, idMst, counterId) == 0) allValid = false;
    }
    tr.Commit();
    if (allValid) return {};
    return "Counter \"" + caption + "\" is not valid for some meters";
}

}  // namespace engine
