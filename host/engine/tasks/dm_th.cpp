/*
 * Stores thresholds per metering point and looks up the band that applies to a reading. AMRTH1
 * holds one header per point (type, counter, on or off) and AMRTH2 its bands, each known by the
 * position where it ends. For editing, LoadThresholds comes first and reads the first point only;
 * SaveChanges then writes the header and the bands to every loaded point. FindThresholdBand needs
 * no loaded object: it turns the reading's time into a position with GetPosition and takes the
 * first band that reaches it.
 */
#include "host/engine/tasks/dm_th.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "framework/Un_MrapiDateTime.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/tasks/Un_ReadoutStore.h"

namespace engine {

namespace {

// ThresholdTypeInfo indexes this table with the stored type minus 1, so the rows must stay in the
// order of the stored values 1 to 4.
constexpr TThresholdTypeInfo kTypes[] = {
    {"Daily thresholds given in hours", 24, 0, 1, 1},
    {"Weekly thresholds given in days", 7, 1, 0, 7},
    {"Monthly thresholds given in days", 31, 1, 0, 31},
    {"Yearly thresholds given in months", 12, 1, 0, 365},
};

constexpr const char* kDayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// Shared by all connections of the process: FindThresholdBand holds it for both of its queries, so
// lookups run one at a time.
std::mutex gThresholdLock;

// Strips spaces and tabs only; text made up of nothing else becomes empty, which the callers use
// to detect a blank caption.
std::string Trimmed(std::string s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::optional<double> NullableColumn(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return c.getDouble();
}

void ExecRetry(SQLite::Statement& st, const std::string& what) {
    RetryRecordLock(
        [&] {
            // A statement that has already been stepped must be reset before it can run again. The
            // reset keeps the bound values, so callers bind once and each attempt uses the same
            // ones.
            st.reset();
            return st.exec();
        },
        what);
}

}  // namespace

TThresholdType ThresholdTypeFromStored(std::int64_t stored) {
    // Values outside the range go to the nearest type instead of failing: 0 becomes 1 and 9
    // becomes 4.
    return static_cast<TThresholdType>(std::clamp<std::int64_t>(stored, 1, 4));
}

const TThresholdTypeInfo& ThresholdTypeInfo(TThresholdType type) {
    // The type is clamped again here because an enum can carry any cast number, and the result
    // indexes the table.
    return kTypes[static_cast<int>(ThresholdTypeFromStored(static_cast<std::int64_t>(type))) - 1];
}

std::string PositionCaption(TThresholdType type, std::int32_t position) {
    const TThresholdTypeInfo& info = ThresholdTypeInfo(type);
    // Keeps the position within the type's range, so that the p - 1 lookups below stay inside the
    // name tables.
    const std::int32_t p = std::clamp(position, info.firstPosition, info.positions);
    switch (ThresholdTypeFromStored(static_cast<std::int64_t>(type))) {
        case TThresholdType::ttDaily: {
            char buf[16];
            // The precision pads to two digits: 5 becomes 05:00.
            std::snprintf(buf, sizeof buf, "%.2d:00", p);
            return buf;
        }
        case TThresholdType::ttWeekly:
            return kDayNames[p - 1];
        case TThresholdType::ttMonthly:
            return std::to_string(p);
        case TThresholdType::ttYearly:
            return kMonthNames[p - 1];
    }
    return {};
}

std::int32_t GetPosition(TThresholdType type, double time) {
    switch (ThresholdTypeFromStored(static_cast<std::int64_t>(type))) {
        case TThresholdType::ttDaily: {
            // The hour that ends the reading's hour: 13:30 and 14:00 both
            // belong to the band that reaches 14:00, midnight to hour 0.
            // Before day 0 the fraction still counts forward from midnight.
            const double fraction = std::fabs(time - std::trunc(time));
            // Adding 0.999 rounds up but tolerates about 3.6 seconds past the full hour, which
            // also absorbs rounding in the fraction. 13:30 gives 13.5 + 0.999 and so 14; 14:00
            // gives 14.999 and so 14 as well; 23:30 gives 24.
            return static_cast<std::int32_t>(std::floor(fraction * 24 + 0.999));
        }
        case TThresholdType::ttWeekly: {
            // Day 0 (1899-12-30) was a Saturday; Monday is 1.
            const auto day = static_cast<std::int64_t>(std::trunc(time));
            // The inner remainder can be negative for days before day 0, hence the added 7. Day 0
            // gives 5 + 1 = 6, Saturday; day -1 gives 4 + 1 = 5, Friday.
            return static_cast<std::int32_t>(((day + 5) % 7 + 7) % 7 + 1);
        }
        case TThresholdType::ttMonthly:
            return mrapi::DecodeDateTime(time).day;
        case TThresholdType::ttYearly:
            return mrapi::DecodeDateTime(time).month;
    }
    return 0;
}

// Returns false, with the output arguments untouched, when the point has no active header, when
// the header names another counter, or when no band reaches the reading's position.
bool FindThresholdBand(TDbConnection& db, std::int64_t idMst, std::int64_t idCnd, double readingTime,
                       double& minimum, double& maximum, std::string& bandName) {
    std::lock_guard lock(gThresholdLock);
    auto header_lease = db.Cached("SELECT TH_TYPE, ID_CND FROM AMRTH1 WHERE (ID_MST=:ID_MST) AND (ACTIVE<>0)");
    SQLite::Statement& header = *header_lease;
    header.bind(":ID_MST", static_cast<std::int64_t>(idMst));
    if (!header.executeStep()) return false;
    if (header.getColumn(1).getInt64() != idCnd) return false;
    const TThresholdType type = ThresholdTypeFromStored(header.getColumn(0).getInt64());

    // VALUEX is the end of a band, so the smallest one not below the position is the band that
    // contains it. With bands ending at 8, 16 and 24, a daily reading at 13:30 has position 14 and
    // gets the band ending at 16.
    auto bands_lease = db.Cached("SELECT VALUE1, VALUE2, NAME FROM AMRTH2 WHERE (ID_MST=:ID_MST) AND (VALUEX>=:POS) "
                            "ORDER BY VALUEX LIMIT 1");
    SQLite::Statement& bands = *bands_lease;
    bands.bind(":ID_MST", static_cast<std::int64_t>(idMst));
    bands.bind(":POS", GetPosition(type, readingTime));
    if (!bands.executeStep()) return false;
    // A limit stored as NULL comes out as 0, so the caller cannot tell it from a real 0.
    minimum = bands.getColumn(0).isNull() ? 0 : bands.getColumn(0).getDouble();
    maximum = bands.getColumn(1).isNull() ? 0 : bands.getColumn(1).getDouble();
    bandName = bands.getColumn(2).isNull() ? std::string() : bands.getColumn(2).getString();
    return true;
}

std::vector<TThresholdCounter> LoadPointCounters(TDbConnection& db, std::int64_t idMst) {
    std::vector<TThresholdCounter> counters;
    // Only meters without an end date count. DISTINCT is needed because several meters or counter
    // rows of the point can lead to the same counter.
    auto st_lease = db.Cached("SELECT DISTINCT CND.ID_CND, CND.NAME, CND.CAPTION, CND.UNT, MDM.ID_VALTYPE FROM AMRMTR MTR "
                         "INNER JOIN AMRMSTMTP MSTMTP ON (MTR.ID_MSTMTP=MSTMTP.ID_MSTMTP) "
                         "INNER JOIN AMRCNT CNT ON (MSTMTP.ID_MSTMTP=CNT.ID_MSTMTP) "
                         "INNER JOIN AMRCND CND ON (CNT.ID_CND=CND.ID_CND) "
                         "INNER JOIN AMRMDM MDM ON (CND.ID_MDM=MDM.ID_MDM) "
                         "WHERE (MTR.DT_END IS NULL) AND (MSTMTP.ID_MST=:ID_MST) ORDER BY CND.ID_CND");
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_MST", static_cast<std::int64_t>(idMst));
    while (st.executeStep()) {
        TThresholdCounter c;
        c.idCnd = st.getColumn(0).getInt();
        c.name = st.getColumn(1).getString();
        c.caption = st.getColumn(2).isNull() ? std::string() : st.getColumn(2).getString();
        c.unit = st.getColumn(3).isNull() ? std::string() : st.getColumn(3).getString();
        c.valueType = st.getColumn(4).getInt();
        // The display name falls back to the plain name when the caption is missing or blank.
        c.nameLoc = Trimmed(c.caption).empty() ? c.name : c.caption;
        counters.push_back(std::move(c));
    }
    return counters;
}

std::vector<TThresholdCounter> NumericCounters(std::vector<TThresholdCounter> counters) {
    // Only the low byte of the value type decides, and 0 and 1 are kept: 0x0101 stays, 0x0102
    // goes.
    std::erase_if(counters, [](const TThresholdCounter& c) { return (c.valueType & 0xFF) >= 2; });
    // The stable sort leaves counters with equal display names in the order they came in, which is
    // by id after LoadPointCounters.
    std::stable_sort(counters.begin(), counters.end(),
                     [](const TThresholdCounter& a, const TThresholdCounter& b) { return a.nameLoc < b.nameLoc; });
    return counters;
}

std::pair<TNullableDouble, TNullableDouble> CounterScaleShift(TDbConnection& db, std::int32_t idCnd) {
    auto st_lease = db.Cached("SELECT SCALE, SHIFT FROM AMRCND WHERE ID_CND=:ID_CND");
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_CND", idCnd);
    // An unknown counter gives the same empty pair as a counter with both columns NULL.
    if (!st.executeStep()) return {};
    return {NullableColumn(st.getColumn(0)), NullableColumn(st.getColumn(1))};
}

// A unit is looked up within the counter's medium, joined through ID_MDM. Nothing is returned when
// that medium does not have the unit, and SaveBand then leaves its values unconverted.
std::optional<std::pair<double, double>> MediumUnitScale(TDbConnection& db, std::int32_t idCnd, std::string_view unit) {
    auto st_lease = db.Cached("SELECT UNT.SCALE, UNT.SHIFT FROM AMRCND CND INNER JOIN AMRUNT UNT ON (UNT.ID_MDM=CND.ID_MDM) "
                         "WHERE (UNT.UNT=:UNT) AND (CND.ID_CND=:ID_CND)");
    SQLite::Statement& st = *st_lease;
    st.bind(":UNT", std::string(unit));
    st.bind(":ID_CND", idCnd);
    if (!st.executeStep()) return std::nullopt;
    return std::make_pair(st.getColumn(0).getDouble(), st.getColumn(1).getDouble());
}

std::int64_t PointCounterCount(TDbConnection& db, std::int64_t idMst, std::int32_t idCnd) {
    auto st_lease = db.Cached("SELECT COUNT(*) FROM AMRCNT CNT INNER JOIN AMRMSTMTP MSTMTP ON "
                         "(CNT.ID_MSTMTP=MSTMTP.ID_MSTMTP) WHERE (MSTMTP.ID_MST=:ID_MST) AND (CNT.ID_CND=:ID_CND)");
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_MST", static_cast<std::int64_t>(idMst));
    st.bind(":ID_CND", idCnd);
    // COUNT(*) without grouping yields exactly one row even when nothing matches, so the result of
    // the step needs no check.
    st.executeStep();
    return st.getColumn(0).getInt64();
}

// Guards the methods that need the database: until LoadThresholds has set the pointer they fail
// with a clear error. The connection is only referenced here, so it must outlive the use of this
// object.
TDbConnection& TDmTH::Db() const {
    if (!db_) throw EThresholdError("Thresholds are not loaded");
    return *db_;
}

void TDmTH::LoadThresholds(TDbConnection& db, std::vector<std::int64_t> meteringPoints) {
    db_ = &db;
    points_ = std::move(meteringPoints);
    // Everything from an earlier load is reset before the first query, so an empty point list or a
    // failed query does not leave old settings behind.
    counters_.clear();
    storedType_.reset();
    type_ = TThresholdType::ttDaily;
    active_ = false;
    counterId_ = -1;
    counterCaption_.clear();
    if (points_.empty()) return;
    try {
        // The counters must be loaded before SetCounter runs below, because it takes the caption
        // from this list.
        counters_ = LoadPointCounters(db, points_.front());
        auto st_lease = db.Cached("SELECT ACTIVE, TH_TYPE, ID_CND FROM AMRTH1 WHERE ID_MST=:ID_MST");
    SQLite::Statement& st = *st_lease;
        st.bind(":ID_MST", static_cast<std::int64_t>(points_.front()));
        if (st.executeStep()) {
            active_ = st.getColumn(0).getInt() != 0;
            type_ = ThresholdTypeFromStored(st.getColumn(1).getInt64());
            // Set only when a header row exists; an empty storedType_ tells GetBandsQuery that
            // there are no stored bands to show.
            storedType_ = type_;
            SetCounter(st.getColumn(2).getInt());
        }
    } catch (const std::exception& e) {
        throw EThresholdError(std::string("Cannot open thresholds. ") + e.what());
    }
}

void TDmTH::SetCounter(std::int32_t idCnd) {
    // The id is kept even if the list has no such counter; the caption then stays empty and
    // GetCounterCaption reports it as not specified.
    counterId_ = idCnd;
    counterCaption_.clear();
    for (const TThresholdCounter& c : counters_)
        if (c.idCnd == idCnd) counterCaption_ = c.nameLoc;
}

std::optional<std::vector<TThresholdBand>> TDmTH::GetBandsQuery() {
    // Stored positions make sense only for the type they were saved with: 7 is an hour in a daily
    // threshold but Sunday in a weekly one. After a change of type the result is therefore
    // nothing, whereas a matching type without bands gives an empty vector.
    if (!storedType_ || *storedType_ != type_ || points_.empty()) return std::nullopt;
    std::vector<TThresholdBand> bands;
    SQLite::Statement st(Db().Db(),
                         "SELECT VALUEX, NAME, VALUE1, VALUE2 FROM AMRTH2 WHERE ID_MST=:ID_MST ORDER BY VALUEX");
    st.bind(":ID_MST", static_cast<std::int64_t>(points_.front()));
    while (st.executeStep())
        bands.push_back({st.getColumn(0).getInt(), st.getColumn(1).isNull() ? std::string() : st.getColumn(1).getString(),
                         NullableColumn(st.getColumn(2)), NullableColumn(st.getColumn(3))});
    return bands;
}

std::string TDmTH::GetCounterCaption() const {
    const std::string caption = Trimmed(counterCaption_);
    // Trimming only decides whether the caption is blank; a caption with text is returned with its
    // own spaces.
    return caption.empty() ? "Not specified" : counterCaption_;
}

// Writes the header of every point and deletes all its bands, so the bands must be saved after
// this call. A counter missing at some point does not stop the save; it only produces the returned
// warning, which is empty when there is nothing to report.
std::string TDmTH::SaveHeader() {
    bool allValid = true;
    try {
        TDbConnection& db = Db();
        const std::string description = active_ ? "On, " + GetCounterCaption() : "Off";
        for (std::int64_t idMst : points_) {
            // The upsert lets one statement serve points with and without a header, and relies on
            // ID_MST being unique in AMRTH1.
            auto st_lease = db.Cached("INSERT INTO AMRTH1 (ID_MST, TH_TYPE, ID_CND, DESCRIPTION, ACTIVE) VALUES (:ID_MST, "
                                 ":TH_TYPE, :ID_CND, :DESCRIPTION, :ACTIVE) ON CONFLICT (ID_MST) DO UPDATE SET "
                                 "TH_TYPE=excluded.TH_TYPE, ID_CND=excluded.ID_CND, DESCRIPTION=excluded.DESCRIPTION, "
                                 "ACTIVE=excluded.ACTIVE");
    SQLite::Statement& st = *st_lease;
            st.bind(":ID_MST", static_cast<std::int64_t>(idMst));
            st.bind(":TH_TYPE", static_cast<std::int32_t>(type_));
            st.bind(":ID_CND", counterId_);
            st.bind(":DESCRIPTION", description);
            st.bind(":ACTIVE", active_ ? 1 : 0);
            ExecRetry(st, "AMRTH1 " + std::to_string(idMst));
            // Checked only when several points are saved together. One miss settles the warning,
            // so later points skip the query.
            if (allValid && points_.size() > 1 && PointCounterCount(db, idMst, counterId_) == 0) allValid = false;
            auto del_lease = db.Cached("DELETE FROM AMRTH2 WHERE ID_MST=:ID_MST");
    SQLite::Statement& del = *del_lease;
            del.bind(":ID_MST", static_cast<std::int64_t>(idMst));
            ExecRetry(del, "AMRTH2 " + std::to_string(idMst));
        }
    } catch (const std::exception& e) {
        throw EThresholdError(std::string("Cannot save thresholds. ") + e.what());
    }
    // Reached only after every point was written; from here GetBandsQuery accepts the current type
    // again.
    storedType_ = type_;
    if (allValid) return {};
    return "Counter \"" + GetCounterCaption() + "\" is not valid for some meters";
}

void TDmTH::SaveBand(std::int32_t endPosition, std::string_view name, std::string_view unit, double minimum,
                     double maximum) {
    // An empty name is stored as a single space.
    const std::string bandName = name.empty() ? std::string(" ") : std::string(name);
    try {
        TDbConnection& db = Db();
        // The limits are converted once, before the loop, so every point receives the same
        // base-unit values.
        if (const auto scale = MediumUnitScale(db, counterId_, unit)) {
            minimum = ToBaseUnitValue(minimum, scale->first, scale->second);
            maximum = ToBaseUnitValue(maximum, scale->first, scale->second);
        }
        for (std::int64_t idMst : points_) {
            auto st_lease = db.Cached("INSERT INTO AMRTH2 (ID_MST, VALUEX, VALUE1, VALUE2, NAME) VALUES (:ID_MST, :VALUEX, "
                                 ":VALUE1, :VALUE2, :NAME)");
    SQLite::Statement& st = *st_lease;
            st.bind(":ID_MST", static_cast<std::int64_t>(idMst));
            st.bind(":VALUEX", endPosition);
            st.bind(":VALUE1", minimum);
            st.bind(":VALUE2", maximum);
            st.bind(":NAME", bandName);
            ExecRetry(st, "AMRTH2 " + std::to_string(idMst));
        }
    } catch (const std::exception& e) {
        throw EThresholdError("Cannot save band " + bandName + ". " + e.what());
    }
}

std::string TDmTH::SaveChanges(const std::vector<TThresholdBandEdit>& bands) {
    // Saving removes the old bands first: without one transaction an error
    // on a later band would leave the points with only part of their bands.
    TNestedTransaction tr(Db());
    // The header has to come before the bands, since the deletion inside it would otherwise remove
    // the new ones. A warning does not end the save: the bands are still written and committed,
    // and the text goes back to the caller.
    std::string warning = SaveHeader();
    for (const TThresholdBandEdit& b : bands) SaveBand(b.endPosition, b.name, b.unit, b.minimum, b.maximum);
    tr.Commit();
    return warning;
}

}  // namespace engine
