/*
 * Stores meter readouts in the database and keeps the occurrences of metering points up to date.
 * StoreMeterReadout resolves the point's open meter, converts the slots to base units in place,
 * and writes header, counters, values and last-readout fields in one transaction. CheckThresholds
 * and CheckProgress compare such base-unit values with their ranges and append warnings to a list,
 * which UpdateMeterOccurrences merges with the open AMREVN rows. Two single-entry caches under one
 * mutex spare repeated meter and unit lookups. InsertOccurrence and its three wrappers write
 * occurrences that are already ended.
 */
#include "host/engine/tasks/Un_ReadoutStore.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "framework/Un_EventList.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_MrapiTexts.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/definitions/Unit_Counter.h"

namespace engine {

namespace {

// The origin decides which object an occurrence row belongs to: the channel's id is stored for
// kOriginChannel and the metering point's id otherwise. The same numbers go into ID_OBJ_TYPE, so
// changing them would orphan existing rows.
constexpr std::uint8_t kOriginMeter = 1;
constexpr std::uint8_t kOriginChannel = 2;
// Written to the KIND column as they are. An event of type kTypeError also drives the ST_ERROR
// flags in UpdateMeterOccurrences.
constexpr std::uint8_t kTypeError = 0;
constexpr std::uint8_t kTypeWarning = 1;
constexpr std::uint8_t kTypeInfo = 2;

// Both limits count bytes, not characters, and are applied through CutUtf8.
constexpr std::size_t kMaxUnitText = 5;
constexpr std::size_t kMaxOccurrenceText = 250;

// The value type of a slot without its top (flag) bit.
std::uint8_t PlainValueType(std::uint8_t valueType) { return valueType & 0x7F; }

// Types 2 and above 9 carry a text over the value bytes: converting them as a
// number would destroy the text.
bool IsTextValueType(std::uint8_t valueType) {
    // The flag bit must go first: 0x82 is type 2 with the flag set and holds a text, but compared
    // as it stands it would be 130.
    const std::uint8_t t = PlainValueType(valueType);
    return t == 2 || t > 9;
}

// Types 0 and 1 only. Types 3 to 9 are no texts either, yet the limit checks must pass over them
// because they hold truth values, dates and times.
bool IsNumericValueType(std::uint8_t valueType) { return PlainValueType(valueType) < 2; }

// Cuts at a character boundary so that no half character reaches the database. With 5 bytes
// allowed, "abcd" followed by a two-byte character has 6 bytes; the byte at index 5 is a
// continuation byte, so the cut moves back to 4 and leaves "abcd".
std::string CutUtf8(std::string text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text.resize(n);
    return text;
}

// The current meter of the last point stored and the last unit converted.
// Both are keyed by the database folder too, so that a database switch never
// uses a cached row of the previous database. Guarded because receivers may
// store from their own threads.
struct TMeterCache {
    std::filesystem::path folder;
    std::int64_t idMst = 0;
    std::int64_t idMtr = 0;
    std::int64_t idMstMtp = 0;
    bool valid = false;
};

// Keyed by medium and unit together, as the lookup matches both: the same unit text may carry
// another scale in another medium.
struct TUnitCache {
    std::filesystem::path folder;
    std::int32_t medium = 0;
    std::string unit;
    double scale = 1;
    double shift = 0;
    std::string baseUnit;
    bool valid = false;
};

// Guards both caches. It is held just for the copy in or out and not during a database query, so a
// slow query in one thread does not stop the others at the cache.
std::mutex gCacheLock;
TMeterCache gMeterCache;
TUnitCache gUnitCache;

// One lock for each kind of writer below, so system, task and receiver occurrences do not wait for
// one another here. Each is taken exclusively.
std::shared_mutex gSystemOccurrenceLock;
std::shared_mutex gTaskOccurrenceLock;
std::shared_mutex gReceiverOccurrenceLock;

// The two ids serve different tables: readout headers hang on idMtr, while counters hang on
// idMstMtp.
struct TCurrentMeter {
    std::int64_t idMtr = 0;
    std::int64_t idMstMtp = 0;
};

// A statement without results, retried while another session holds a lock.
int ExecRetry(SQLite::Statement& st, const std::string& what) {
    return RetryRecordLock(
        [&] {
            // A statement that hit a lock has to be reset before the next attempt. The reset keeps
            // the bound values, so callers bind once.
            st.reset();
            return st.exec();
        },
        what);
}

// Setup storage keys metering points as 32-bit ids.
std::int32_t PointId(std::int64_t idMst) { return static_cast<std::int32_t>(idMst); }

std::optional<TCurrentMeter> SelectCurrentMeter(TDbConnection& db, std::int64_t idMst) {
    // An open meter is one without DT_END. Should a point have several, the ordering makes the
    // lowest ID_MTR the current one every time.
    auto st_lease = db.Cached("SELECT ID_MSTMTP, ID_MTR FROM AMRMTR WHERE (DT_END IS NULL) AND (ID_MSTMTP IN "
                         "(SELECT ID_MSTMTP FROM AMRMSTMTP WHERE ID_MST=:ID_MST)) ORDER BY ID_MTR");
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_MST", static_cast<std::int64_t>(idMst));
    if (!st.executeStep()) return std::nullopt;
    // The columns come in the opposite order to the struct's fields, hence 1 before 0.
    return TCurrentMeter{st.getColumn(1).getInt64(), st.getColumn(0).getInt64()};
}

bool MeterStillCurrent(TDbConnection& db, std::int64_t idMtr) {
    auto st_lease = db.Cached("SELECT 1 FROM AMRMTR WHERE (ID_MTR=:ID_MTR) AND (DT_END IS NULL)");
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_MTR", static_cast<std::int64_t>(idMtr));
    return st.executeStep();
}

std::optional<TCurrentMeter> CachedMeter(TDbConnection& db, std::int64_t idMst) {
    // The cache holds a single point, so storing alternately for two points misses each time and
    // goes to the database. Nothing is returned unless point and database folder both match.
    std::lock_guard lock(gCacheLock);
    if (!gMeterCache.valid || gMeterCache.idMst != idMst || gMeterCache.folder != db.Directory()) return std::nullopt;
    return TCurrentMeter{gMeterCache.idMtr, gMeterCache.idMstMtp};
}

void CacheMeter(TDbConnection& db, std::int64_t idMst, const TCurrentMeter& m) {
    std::lock_guard lock(gCacheLock);
    gMeterCache = {db.Directory(), idMst, m.idMtr, m.idMstMtp, true};
}

// The current meter of the point; created from the readout when it has none.
TCurrentMeter ResolveCurrentMeter(TDbConnection& db, std::int64_t idMst, const TMrapiMeterReadout& readout) {
    // Another session (the point editor, the scanning wizard) may have ended
    // the cached meter meanwhile: the cached row is used only while it is
    // still open.
    if (auto cached = CachedMeter(db, idMst)) {
        if (MeterStillCurrent(db, cached->idMtr)) return *cached;
        // Dropped at once, so that other threads do not pick up the ended meter while this one
        // looks for its successor.
        ForgetCachedMeter(idMst);
    }
    auto current = SelectCurrentMeter(db, idMst);
    if (!current) {
        // Takes the identity of the new meter from the readout itself, its type from the point's
        // setup.
        CreateCurrentMeter(db, GetMeterTypeParam(PointId(idMst), db), PointId(idMst),
                           mrapi::ReadShortString(readout.fabricationNumber), mrapi::ReadShortString(readout.meterId));
        // Read back because both ids are needed. If the point still has no open meter, the store
        // cannot go on and throws.
        current = SelectCurrentMeter(db, idMst);
        if (!current) throw EMeterSetupInvalid("No current meter for metering point " + std::to_string(idMst));
    }
    return *current;
}

struct TUnitScale {
    double scale = 1;
    double shift = 0;
    std::string baseUnit;
};

// Tries the cache, then queries without the lock and stores the outcome. Two threads may query the
// same unit at once; the later one's entry stands.
TUnitScale UnitScale(TDbConnection& db, std::int32_t medium, const std::string& unit) {
    {
        std::lock_guard lock(gCacheLock);
        if (gUnitCache.valid && gUnitCache.medium == medium && gUnitCache.unit == unit &&
            gUnitCache.folder == db.Directory())
            return {gUnitCache.scale, gUnitCache.shift, gUnitCache.baseUnit};
    }
    // The answer for a unit that the medium does not know: factor 1, shift 0 and the unit's own
    // text, which leaves the value unchanged. This answer is cached too, so a unit added to AMRUNT
    // later shows once ResetReadoutStoreCache runs or another unit takes the entry.
    TUnitScale result{1, 0, unit};
    auto st_lease = db.Cached("SELECT UNT.SCALE, UNT.SHIFT, MDM.UNT_BASE FROM AMRUNT UNT INNER JOIN AMRMDM MDM "
                         "ON (UNT.ID_MDM=MDM.ID_MDM) WHERE (UNT.UNT=:UNT) AND (UNT.ID_MDM=:ID_MDM)");
    SQLite::Statement& st = *st_lease;
    st.bind(":UNT", unit);
    st.bind(":ID_MDM", medium);
    if (st.executeStep()) {
        result.scale = st.getColumn(0).getDouble();
        result.shift = st.getColumn(1).getDouble();
        // A medium without a base unit text keeps the unit it was read in.
        if (!st.getColumn(2).isNull()) result.baseUnit = st.getColumn(2).getString();
    }
    std::lock_guard lock(gCacheLock);
    gUnitCache = {db.Directory(), medium, unit, result.scale, result.shift, result.baseUnit, true};
    return result;
}

// Changes value and unit of the caller's readout together, so a slot's number and its unit text
// keep matching. Slots that were not read or that hold a text are left as they came.
void ConvertToBaseUnits(TDbConnection& db, TMrapiMeterReadout& readout, int count) {
    for (int i = 0; i < count; ++i) {
        TMrapiCounter& c = readout.counters[i];
        if (c.info.notRead != 0 || IsTextValueType(c.info.valueType)) continue;
        const TUnitScale u = UnitScale(db, c.info.medium, mrapi::ReadShortString(c.unit));
        c.value.number = ToBaseUnitValue(c.value.number, u.scale, u.shift);
        // The cut keeps the unit within 5 bytes without splitting a character.
        mrapi::WriteShortString(c.unit, CutUtf8(u.baseUnit, kMaxUnitText));
    }
}

// The count comes with the readout, so it is limited to the array: -1 becomes 0, and anything
// above kMrapiMaxCounters becomes that maximum. The loops over the slots rely on this.
int CounterCount(const TMrapiMeterReadout& readout) {
    return std::clamp<int>(readout.count, 0, static_cast<int>(kMrapiMaxCounters));
}

// Compares meter and reading time alone. A second readout with the same time counts as a duplicate
// even if its values differ.
bool IsDuplicate(TDbConnection& db, std::int64_t idMtr, double readingTime) {
    auto st_lease = db.Cached(kSqlReadoutExists);
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_MTR", static_cast<std::int64_t>(idMtr));
    BindTime(st, ":RE_DT", readingTime);
    st.executeStep();
    return st.getColumn(0).getInt64() >= 1;
}

std::int64_t AppendHeader(TDbConnection& db, std::int64_t idMtr, double readingTime) {
    auto st_lease = db.Cached("INSERT INTO AMRRDH (ID_MTR, RE_DT, SYSCHANGED) VALUES (:ID_MTR, :RE_DT, :SYSCHANGED)");
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_MTR", static_cast<std::int64_t>(idMtr));
    BindTime(st, ":RE_DT", readingTime);
    BindTime(st, ":SYSCHANGED", mrapi::UTCNow());
    ExecRetry(st, "AMRRDH");
    // Must be read straight after the insert, as the next insert on this connection replaces it.
    // StoreMeterReadout links all value rows through this id.
    return db.LastInsertId();
}

// Maps each order number to its counter row. emplace does not overwrite and the rows come by
// ascending ID_CNT, so if an order occurs twice the oldest id is used.
std::map<std::int32_t, std::int64_t> LoadCounters(TDbConnection& db, std::int64_t idMstMtp) {
    std::map<std::int32_t, std::int64_t> byOrder;
    auto st_lease = db.Cached("SELECT CNTORD, ID_CNT FROM AMRCNT WHERE ID_MSTMTP=:ID_MSTMTP ORDER BY ID_CNT");
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_MSTMTP", static_cast<std::int64_t>(idMstMtp));
    while (st.executeStep()) byOrder.emplace(st.getColumn(0).getInt(), st.getColumn(1).getInt64());
    return byOrder;
}

std::int64_t AppendCounter(TDbConnection& db, std::int64_t idMstMtp, std::int32_t order, const TMrapiCounter& c) {
    auto st_lease = db.Cached("INSERT INTO AMRCNT (ID_CND, ID_MSTMTP, CNTORD, DESCRIPTION, DEVICENO, TARIFFNO, STORAGENO, "
                         "ACTIVE, SYSCHANGED) VALUES (:ID_CND, :ID_MSTMTP, :CNTORD, :DESCRIPTION, :DEVICENO, "
                         ":TARIFFNO, :STORAGENO, :ACTIVE, :SYSCHANGED)");
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_CND", c.info.counterType);
    st.bind(":ID_MSTMTP", static_cast<std::int64_t>(idMstMtp));
    st.bind(":CNTORD", order);
    st.bind(":DESCRIPTION", mrapi::ReadShortString(c.info.description));
    st.bind(":DEVICENO", c.info.device);
    st.bind(":TARIFFNO", c.info.tariff);
    st.bind(":STORAGENO", c.info.storage);
    // Only the first seven counters of a meter type are shown at first.
    st.bind(":ACTIVE", order >= 1 && order <= 7 ? 1 : 0);
    BindTime(st, ":SYSCHANGED", mrapi::UTCNow());
    ExecRetry(st, "AMRCNT");
    return db.LastInsertId();
}

std::string SlotText(const TMrapiCounter& c) { return mrapi::ReadCounterText(c); }

// Fills the number column and the text column from one slot. For a text slot the number becomes
// NULL, since the value bytes hold characters there; the storage text is written in either case.
void AppendValue(TDbConnection& db, std::int64_t idRdh, std::int64_t idCnt, const TMrapiCounter& c) {
    auto st_lease = db.Cached("INSERT INTO AMRRDT (ID_RDH, ID_CNT, RE_VALF, RE_VALS) VALUES (:ID_RDH, :ID_CNT, :RE_VALF, "
                         ":RE_VALS)");
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_RDH", static_cast<std::int64_t>(idRdh));
    st.bind(":ID_CNT", static_cast<std::int64_t>(idCnt));
    const bool text = IsTextValueType(c.info.valueType);
    if (text)
        st.bind(":RE_VALF");
    else
        st.bind(":RE_VALF", c.value.number);
    // The number has been converted already, so the text shows the base-unit value too. It is cut
    // to 240 bytes.
    st.bind(":RE_VALS",
            CutUtf8(ValueToStorageText(c.info.valueType, text ? SlotText(c) : std::string(), c.value.number), 240));
    ExecRetry(st, "AMRRDT");
}

// Copies the readout's key data into the point's own row, so the last reading is at hand there
// without a join. The first slot stands for the whole readout.
void UpdateLastReadout(TDbConnection& db, std::int64_t idMst, const TMrapiMeterReadout& readout, int count,
                       std::int64_t idRdh) {
    auto st_lease = db.Cached("UPDATE AMRMST SET RE_MTR=:RE_MTR, RE_CST=:RE_CST, RE_DT=:RE_DT, RE_VALF=:RE_VALF, "
                         "ID_CND=:ID_CND, ID_RDH=:ID_RDH, APP=1 WHERE ID_MST=:ID_MST");
    SQLite::Statement& st = *st_lease;
    st.bind(":RE_MTR", mrapi::ReadShortString(readout.meterId));
    st.bind(":RE_CST", mrapi::ReadShortString(readout.fabricationNumber));
    BindTime(st, ":RE_DT", readout.readingTime);
    const TMrapiCounter& first = readout.counters[0];
    // A first slot that was not read or holds a text has no number to show.
    if (count > 0 && first.info.notRead == 0 && !IsTextValueType(first.info.valueType))
        st.bind(":RE_VALF", first.value.number);
    else
        st.bind(":RE_VALF");
    // The counter definition is kept even when the number above is NULL, as long as the readout
    // has a slot at all.
    if (count > 0)
        st.bind(":ID_CND", first.info.counterType);
    else
        st.bind(":ID_CND");
    st.bind(":ID_RDH", static_cast<std::int64_t>(idRdh));
    st.bind(":ID_MST", static_cast<std::int64_t>(idMst));
    RetryRecordLock(
        [&] {
            st.reset();
            return st.exec();
        },
        "AMRMST " + std::to_string(idMst));
}

// The pattern has to take name, value, unit, limit and limit unit in exactly this order, because
// the compiler cannot check a pattern passed in as a variable. snprintf bounds the text first and
// CutUtf8 then shortens it to 250 bytes.
std::string FormatMessage(const char* pattern, const std::string& name, double value, const std::string& unit,
                          double limit, const std::string& limitUnit) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, pattern, name.c_str(), value, unit.c_str(), limit, limitUnit.c_str());
    return CutUtf8(buf, kMaxOccurrenceText);
}

void AddLimitOccurrence(TDbConnection& db, std::vector<TMrapiEvent>& occurrences, std::uint8_t code,
                        const char* pattern, const TMrapiCounter& c, double limit, double time) {
    // Works on copies, because ConvertToCounterUnit overwrites its arguments. The readout keeps
    // its base-unit value while the message shows the counter's unit.
    double value = c.value.number;
    const std::string unit = ConvertToCounterUnit(db, c.info.counterType, value, limit);
    occurrences.push_back(mrapi::MakeEvent(kOriginMeter, kTypeWarning, code,
                                           FormatMessage(pattern,
                                                         mrapi::CounterTypeName(c.info.counterType,
                                                                                mrapi::ReadShortString(c.info.name)),
                                                         value,
                                                         unit, limit, unit),
                                           time));
}

// Sets a Boolean error flag when it differs; true when it was changed.
bool SetErrorFlag(TDbConnection& db, const char* table, const char* key, std::int64_t id, bool flag) {
    // Table and column names cannot be bound as parameters, so they are joined into the SQL text.
    // They must stay fixed names from the code, as the callers pass them.
    const std::string t = table;
    const std::string k = key;
    auto sel_lease = db.Cached("SELECT ST_ERROR FROM " + t + " WHERE " + k + "=:ID");
    SQLite::Statement& sel = *sel_lease;
    sel.bind(":ID", static_cast<std::int64_t>(id));
    // A missing row counts as unchanged, and so does a flag that already has the wanted value. The
    // caller then sends no refresh message.
    if (!sel.executeStep()) return false;
    const bool current = !sel.getColumn(0).isNull() && sel.getColumn(0).getInt() != 0;
    if (current == flag) return false;
    // Ends the read before the same row is updated; the flag has been copied out by now.
    sel.reset();
    auto up_lease = db.Cached("UPDATE " + t + " SET ST_ERROR=:ST WHERE " + k + "=:ID");
    SQLite::Statement& up = *up_lease;
    up.bind(":ST", flag ? 1 : 0);
    up.bind(":ID", static_cast<std::int64_t>(id));
    RetryRecordLock(
        [&] {
            up.reset();
            return up.exec();
        },
        t + " " + std::to_string(id));
    return true;
}

struct TOpenOccurrence {
    std::int64_t id;
    std::uint8_t origin;
    std::int64_t code;
    double start;
};

// Collects all rows before returning, so the caller can update the table without disturbing a
// running select on it.
std::vector<TOpenOccurrence> OpenOccurrences(TDbConnection& db, std::int64_t idMst, std::int64_t idChn,
                                             bool withChannel) {
    std::vector<TOpenOccurrence> rows;
    auto st_lease = db.Cached(kSqlOpenOccurrences);
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_CHN", static_cast<std::int64_t>(idChn));
    st.bind(":WITH_CHN", withChannel ? 1 : 0);
    st.bind(":ID_MST", static_cast<std::int64_t>(idMst));
    // A row without a code gets -1, so that it is not mistaken for one with code 0.
    while (st.executeStep())
        rows.push_back({st.getColumn(0).getInt64(), static_cast<std::uint8_t>(st.getColumn(1).getInt()),
                        st.getColumn(2).isNull() ? -1 : st.getColumn(2).getInt64(),
                        ColumnTimeOrNever(st.getColumn(3))});
    return rows;
}

// Runs one change of an occurrence row. A row the database refuses (for
// another reason than a lock) is left as it was; a lock still held after the
// retries propagates and rolls the whole store back.
bool ExecOccurrenceRow(SQLite::Statement& st, const std::string& what) {
    try {
        // A retry repeats this one row, not the whole merge.
        RetryRecordLock(
            [&] {
                st.reset();
                return st.exec();
            },
            what);
        return true;
    } catch (const SQLite::Exception& e) {
        if (IsLockError(e)) throw;
        return false;
    }
}

}  // namespace

// Leaves an entry for another point alone. The folder is not compared, so an entry of the same id
// from another database goes as well, which costs no more than a new query.
void ForgetCachedMeter(std::int64_t idMst) {
    std::lock_guard lock(gCacheLock);
    if (gMeterCache.idMst == idMst) gMeterCache.valid = false;
}

// Empties both caches in one step under the lock, so the next store reads meter and unit from the
// database again.
void ResetReadoutStoreCache() {
    std::lock_guard lock(gCacheLock);
    gMeterCache = {};
    gUnitCache = {};
}

// Turns a slot into the text kept in RE_VALS: types 0 and 1 are numbers, 3 a truth value, 4 to 9
// dates and times, and the rest pass their text through. The flag bit is ignored.
std::string ValueToStorageText(std::uint8_t valueType, std::string_view text, double value) {
    const std::uint8_t t = PlainValueType(valueType);
    char buf[512];
    switch (t) {
        // Rounds on the decimal digits instead of computing value * 100, which would add a
        // rounding error of its own. 0.125 gives the digits 012 and a third decimal of 5, so they
        // become 013 and the text is 0.13. Forty decimals are enough to show that 2.675 is really
        // stored as slightly less, which gives 2.67. The largest double takes 309 digits before
        // the point, so 512 bytes hold it.
        case 0: {
            // Two decimals at most, halves away from zero, always "." and no
            // grouping, whatever the locale.
            auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, 40);
            if (r.ec != std::errc()) return "0";
            std::string s(buf, r.ptr);
            const std::size_t dot = s.find('.');
            std::string whole = s.substr(0, dot);
            std::string frac = dot == std::string::npos ? std::string() : s.substr(dot + 1);
            frac.resize(std::max<std::size_t>(frac.size(), 3), '0');
            std::string digits = whole + frac.substr(0, 2);
            // Carries by hand through the joined digits. For 9.999 they are 999 and all turn to 0,
            // so a 1 goes in front: 1000, split again into 10 and 00, which ends as 10.
            if (frac[2] >= '5') {
                int i = static_cast<int>(digits.size()) - 1;
                while (i >= 0 && digits[i] == '9') digits[i--] = '0';
                if (i >= 0)
                    ++digits[i];
                else
                    digits.insert(digits.begin(), '1');
            }
            // The last two digits are the decimals, also after a carry has made the number longer.
            std::string intPart = digits.substr(0, digits.size() - 2);
            std::string fracPart = digits.substr(digits.size() - 2);
            while (!fracPart.empty() && fracPart.back() == '0') fracPart.pop_back();
            std::string out = intPart;
            if (!fracPart.empty()) out += "." + fracPart;
            // The sign was dropped by fabs and returns last, so that -0.001, rounded to 0, does
            // not become -0.
            if (std::signbit(value) && out != "0") out.insert(out.begin(), '-');
            return out;
        }
        // Cuts toward zero without rounding: 2.9 gives 2. The zero test also catches -0.9, which
        // truncates to negative zero and would print as -0.
        case 1: {
            const double v = std::trunc(value);
            if (v == 0) return "0";
            auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
            if (r.ec != std::errc()) return "0";
            return std::string(buf, r.ptr);
        }
        case 3:
            // Anything not above zero is False, negative numbers included.
            return value > 0 ? "True" : "False";
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9: {
            // One decoding serves the six formats. Hours are written without a leading zero, while
            // minutes and seconds have two digits and milliseconds three, so type 5 gives a text
            // like 7:05:09:004.
            const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(value);
            switch (t) {
                case 4:
                    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d:%02d:%03d", p.year, p.month, p.day, p.hour,
                                  p.minute, p.second, p.millisecond);
                    break;
                case 5:
                    std::snprintf(buf, sizeof buf, "%d:%02d:%02d:%03d", p.hour, p.minute, p.second, p.millisecond);
                    break;
                case 6:
                    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
                    break;
                case 7:
                    std::snprintf(buf, sizeof buf, "%02d-%02d", p.month, p.day);
                    break;
                case 8:
                    std::snprintf(buf, sizeof buf, "%04d-%02d", p.year, p.month);
                    break;
                // Type 9 ends up here, as the outer switch lets in nothing else beyond the types
                // listed above.
                default:
                    std::snprintf(buf, sizeof buf, "%d:%02d", p.hour, p.minute);
                    break;
            }
            return buf;
        }
        default:
            return std::string(text);
    }
}

// Returns false for a duplicate and true otherwise, also for a readout without slots. The readout
// is changed on the way: afterwards its numbers and units are base units, which the limit checks
// expect.
bool StoreMeterReadout(TDbConnection& db, TMrapiMeterReadout& readout, std::int64_t idMst, std::int64_t* idRdh) {
    // Stays 0 unless a header is really written, so a caller can tell a stored readout from an
    // empty or repeated one.
    if (idRdh) *idRdh = 0;
    const int count = CounterCount(readout);
    std::int64_t newHeader = 0;
    TCurrentMeter meter;
    {
        // The rows of one readout are one unit: a failure anywhere leaves
        // none of them (an outer transaction of the caller owns the commit).
        TNestedTransaction tr(db);
        meter = ResolveCurrentMeter(db, idMst, readout);
        // An empty readout still commits, because resolving the meter may have created one for the
        // point.
        if (count == 0) {
            tr.Commit();
            CacheMeter(db, idMst, meter);
            return true;
        }
        // Comes before the duplicate check, so the caller holds base units even when false is
        // returned.
        ConvertToBaseUnits(db, readout, count);
        if (IsDuplicate(db, meter.idMtr, readout.readingTime)) {
            tr.Commit();
            CacheMeter(db, idMst, meter);
            return false;
        }
        // The header goes first because the value rows need its id.
        newHeader = AppendHeader(db, meter.idMtr, readout.readingTime);
        auto counters = LoadCounters(db, meter.idMstMtp);
        for (int i = 0; i < count; ++i) {
            const TMrapiCounter& c = readout.counters[i];
            if (c.info.notRead != 0) continue;
            // Positions count from 0 and orders from 1, so positions 0 to 6 are the counters that
            // AppendCounter marks active.
            const std::int32_t order = c.info.position + 1;
            auto it = counters.find(order);
            // A counter seen for the first time is created here and added to the map, so a second
            // slot with the same position uses that row instead of creating another.
            if (it == counters.end()) it = counters.emplace(order, AppendCounter(db, meter.idMstMtp, order, c)).first;
            AppendValue(db, newHeader, it->second, c);
        }
        UpdateLastReadout(db, idMst, readout, count, newHeader);
        tr.Commit();
    }
    // Cached after the commit and not before: if the store failed, a meter created in it would be
    // rolled back and the cache would name a row that does not exist.
    CacheMeter(db, idMst, meter);
    if (idRdh) *idRdh = newHeader;
    // Sent when the transaction above has closed, so the store is complete before a window is told
    // to read again.
    PostMainFormMessage(WM_AMR_DATACHANGED, okMeters, static_cast<std::intptr_t>(idMst));
    PostMainFormMessage(WM_AMR_DATACHANGED, okReadings, static_cast<std::intptr_t>(newHeader));
    return true;
}

// Replaces the point's meter: the open one is closed and a new one is created from the readout's
// numbers. The cached meter is dropped first, as it is about to be ended.
void WriteServiceRec(TDbConnection& db, std::int64_t idMst, const TMrapiMeterReadout& readout) {
    ForgetCachedMeter(idMst);
    TNestedTransaction tr(db);
    // Closing comes before creating, as the other order would end the new meter along with the old
    // one.
    CloseCurrentMeters(db, PointId(idMst));
    const std::int32_t meterType = GetMeterTypeParam(PointId(idMst), db);
    // Thrown before the commit, so the meter closed above stays open and the point does not end up
    // without one.
    if (meterType == -1) throw EMeterSetupInvalid("Invalid Meter Type in WriteServiceRec");
    CreateCurrentMeter(db, meterType, PointId(idMst), mrapi::ReadShortString(readout.fabricationNumber),
                       mrapi::ReadShortString(readout.meterId));
    tr.Commit();
}

// Overwrites value and limit in place and returns the unit text that belongs to them. For an
// unknown counter type both keep their base values and the unit is empty.
std::string ConvertToCounterUnit(TDbConnection& db, std::int32_t counterType, double& value, double& limit) {
    auto st_lease = db.Cached("SELECT UNT, SCALE, SHIFT FROM AMRCND WHERE ID_CND=:ID_CND");
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_CND", counterType);
    if (!st.executeStep()) return {};
    const std::string unit = st.getColumn(0).isNull() ? std::string() : st.getColumn(0).getString();
    TNullableDouble scale, shift;
    if (!st.getColumn(1).isNull()) scale = st.getColumn(1).getDouble();
    if (!st.getColumn(2).isNull()) shift = st.getColumn(2).getDouble();
    // A scale of 0 cannot be undone: the base value is shown as it is.
    if (scale && *scale == 0) scale.reset();
    value = FromBaseUnit(scale, shift, value);
    limit = FromBaseUnit(scale, shift, limit);
    return CutUtf8(unit, kMaxUnitText);
}

namespace {

// Adds an occurrence for every numeric counter of the readout that lies below
// or above the range the lookup gives for it (no occurrence without a range).
template <class Lookup>
void CheckLimits(TDbConnection& db, const TMrapiMeterReadout& readout, std::vector<TMrapiEvent>& occurrences,
                 std::uint8_t code, const char* lowerText, const char* upperText, Lookup&& rangeOf) {
    // The numbers are compared as they stand, so the readout must already be in the base units in
    // which the ranges are given. StoreMeterReadout sees to that.
    const int count = CounterCount(readout);
    for (int i = 0; i < count; ++i) {
        const TMrapiCounter& c = readout.counters[i];
        if (c.info.notRead != 0 || !IsNumericValueType(c.info.valueType)) continue;
        double minimum = 0, maximum = 0;
        // The range is asked for by counter type, so two slots of the same type are checked
        // against the same limits.
        if (!rangeOf(c.info.counterType, minimum, maximum)) continue;
        // A value equal to a limit is still inside. With a range of 110 to 120, 109.9 gives the
        // lower text, 110 and 120 give nothing and 120.1 gives the upper text. A slot yields one
        // occurrence at most.
        if (c.value.number < minimum)
            AddLimitOccurrence(db, occurrences, code, lowerText, c, minimum, readout.readingTime);
        else if (c.value.number > maximum)
            AddLimitOccurrence(db, occurrences, code, upperText, c, maximum, readout.readingTime);
    }
}

}  // namespace

void CheckThresholds(TDbConnection& db, const TMrapiMeterReadout& readout, std::vector<TMrapiEvent>& occurrences,
                     std::int64_t idMst) {
    CheckLimits(db, readout, occurrences, kOccThreshold,
                "Lower threshold exceeded. Counter name: %s, current value: %.2f %s, limit value: %.2f %s.",
                "Upper threshold exceeded. Counter name: %s, current value: %.2f %s, limit value: %.2f %s.",
                [&](std::int32_t counterType, double& minimum, double& maximum) {
                    std::string band;
                    // The limits are those in force at the reading time, not now, so a readout
                    // fetched late is judged by its own hour. The band found is not used further.
                    return FindThresholdBand(db, idMst, counterType, readout.readingTime, minimum, maximum, band);
                });
}

void CheckProgress(TDbConnection& db, const TMrapiMeterReadout& readout, std::vector<TMrapiEvent>& occurrences,
                   std::int64_t idMst) {
    CheckLimits(db, readout, occurrences, kOccProgressCheck,
                "Lower limit of progress check exceeded. Counter name: %s, current value: %.2f %s, minimal progress "
                "value: %.2f %s.",
                "Upper limit of progress check exceeded. Counter name: %s, current value: %.2f %s, maximal progress "
                "value: %.2f %s.",
                [&](std::int32_t counterType, double& minimum, double& maximum) {
                    // The range applies to the present moment, unlike the thresholds above, which
                    // depend on the reading time.
                    return GetProgressRange(db, idMst, counterType, minimum, maximum);
                });
}

// Brings the open occurrences in line with what the latest attempt reported. An event that matches
// an open row refreshes it, an open row without an event is ended, and an event without a row
// opens a new one. The list is used up in the process and is empty on return.
void UpdateMeterOccurrences(TDbConnection& db, std::vector<TMrapiEvent>& occurrences, std::int64_t idMst,
                            std::int64_t idChn, TOccurrenceCounters& counters, std::uint8_t channelState) {
    // With state 1 the channel's error flag is not written and its open rows are not asked for, so
    // they are neither refreshed nor ended.
    const bool channelUnchanged = channelState == 1;
    bool meterError = false, channelError = false;
    // Counts before the merge, because the merge erases events from the list. The totals are added
    // to, not reset, so one counters object can sum up several meters.
    for (const TMrapiEvent& e : occurrences) {
        if (e.type == kTypeError) {
            ++counters.errors;
            if (e.origin == kOriginMeter) meterError = true;
            if (e.origin == kOriginChannel) channelError = true;
        } else if (e.type == kTypeWarning) {
            ++counters.warnings;
        } else if (e.type == kTypeInfo) {
            ++counters.infos;
        }
    }

    bool touched = false, meterFlagChanged = false, channelFlagChanged = false;
    {
        TNestedTransaction tr(db);
        // Written on each call: without an error event the flag is cleared, so a successful
        // attempt removes an earlier error.
        meterFlagChanged = SetErrorFlag(db, "AMRMST", "ID_MST", idMst, meterError);
        if (!channelUnchanged) channelFlagChanged = SetErrorFlag(db, "AMRCHN", "ID_CHN", idChn, channelError);

        const double now = mrapi::UTCNow();
        for (const TOpenOccurrence& row : OpenOccurrences(db, idMst, idChn, !channelUnchanged)) {
            // Origin and code decide the match, not the text. If two counters break a threshold
            // and one row is open, the first event refreshes that row and the second remains for
            // the insert below; next time both rows find an event.
            auto hit = std::find_if(occurrences.begin(), occurrences.end(), [&](const TMrapiEvent& e) {
                return e.origin == row.origin && e.code == row.code;
            });
            if (hit != occurrences.end()) {
                // DT_START is left alone, so the duration keeps counting from the first sighting.
                auto st_lease = db.Cached("UPDATE AMREVN SET LAST_ATTEMPT=:LAST_ATTEMPT, DESCRIPTION=:DESCRIPTION WHERE "
                                     "ID_EVN=:ID_EVN");
    SQLite::Statement& st = *st_lease;
                BindTime(st, ":LAST_ATTEMPT", hit->time);
                st.bind(":DESCRIPTION", mrapi::ReadShortString(hit->message));
                st.bind(":ID_EVN", static_cast<std::int64_t>(row.id));
                if (ExecOccurrenceRow(st, "AMREVN " + std::to_string(row.id))) touched = true;
                // What has found its row must leave the list, or the loop below would insert it
                // again.
                occurrences.erase(hit);
            } else {
                auto st_lease = db.Cached("UPDATE AMREVN SET LAST_ATTEMPT=:NOW, DT_END=:NOW, LASTING=:LASTING WHERE "
                                     "ID_EVN=:ID_EVN");
    SQLite::Statement& st = *st_lease;
                BindTime(st, ":NOW", now);
                const std::int64_t startMs = mrapi::DateTimeToMilliseconds(row.start);
                const std::int64_t nowMs = mrapi::DateTimeToMilliseconds(now);
                // Whole hours, rounded down: 90 minutes are 5,400,000 ms and give 1. A start later
                // than now, as after a clock change, gives 0 and no negative duration.
                st.bind(":LASTING", static_cast<std::int64_t>(std::max<std::int64_t>(0, nowMs - startMs) / 3'600'000));
                st.bind(":ID_EVN", static_cast<std::int64_t>(row.id));
                if (ExecOccurrenceRow(st, "AMREVN " + std::to_string(row.id))) touched = true;
            }
        }

        // Only events without an open row are left. DT_END is not set, so the new rows stay open
        // until a later call finds no event for them.
        for (const TMrapiEvent& e : occurrences) {
            auto st_lease = db.Cached("INSERT INTO AMREVN (ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT, "
                                 "DESCRIPTION) VALUES (:ID_OBJ_TYPE, :ID_OBJ, :KIND, :CODE, :T, :T, :DESCRIPTION)");
    SQLite::Statement& st = *st_lease;
            st.bind(":ID_OBJ_TYPE", e.origin);
            st.bind(":ID_OBJ", static_cast<std::int64_t>(e.origin == kOriginChannel ? idChn : idMst));
            st.bind(":KIND", e.type);
            st.bind(":CODE", e.code);
            BindTime(st, ":T", e.time);
            st.bind(":DESCRIPTION", mrapi::ReadShortString(e.message));
            if (ExecOccurrenceRow(st, "AMREVN")) touched = true;
        }
        occurrences.clear();
        tr.Commit();
    }
    // Sent after the transaction has closed, and once for the whole merge; -1 stands in for a
    // single row id because several rows may have changed.
    if (touched) PostMainFormMessage(WM_AMR_DATACHANGED, okOccurrences, -1);
    if (channelFlagChanged) PostMainFormMessage(WM_AMR_DATACHANGED, okChannels, static_cast<std::intptr_t>(idChn));
    // A changed channel flag refreshes the meter as well, even if the meter's own flag stayed the
    // same.
    if (meterFlagChanged || channelFlagChanged)
        PostMainFormMessage(WM_AMR_DATACHANGED, okMeters, static_cast<std::intptr_t>(idMst));
}

// Writes an occurrence that is over as soon as it happens: start, last attempt and end share one
// time and the duration is 0. Unlike the merge above, a row that the database refuses raises an
// exception here.
std::int64_t InsertOccurrence(TDbConnection& db, std::uint8_t origin, std::int64_t idObj, std::string_view text,
                              std::uint8_t code, std::uint8_t type) {
    auto st_lease = db.Cached("INSERT INTO AMREVN (ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT, DT_END, "
                         "DESCRIPTION, LASTING) VALUES (:ID_OBJ_TYPE, :ID_OBJ, :KIND, :CODE, :NOW, :NOW, :NOW, "
                         ":DESCRIPTION, 0)");
    SQLite::Statement& st = *st_lease;
    st.bind(":ID_OBJ_TYPE", origin);
    st.bind(":ID_OBJ", static_cast<std::int64_t>(idObj));
    st.bind(":KIND", type);
    st.bind(":CODE", code);
    BindTime(st, ":NOW", mrapi::UTCNow());
    st.bind(":DESCRIPTION", CutUtf8(std::string(text), kMaxOccurrenceText));
    RetryRecordLock(
        [&] {
            st.reset();
            return st.exec();
        },
        "AMREVN");
    // Taken before the message is posted and right after the insert, while it still refers to this
    // row.
    const std::int64_t id = db.LastInsertId();
    PostMainFormMessage(WM_AMR_DATACHANGED, okOccurrences, static_cast<std::intptr_t>(id));
    return id;
}

void WriteSystemOccurrence(TDbConnection& db, std::uint8_t code, std::string_view text) {
    // Held through insert, id lookup and message, so two system occurrences do not overlap.
    std::unique_lock lock(gSystemOccurrenceLock);
    // A system occurrence belongs to no object, hence type 0 with the id -1.
    InsertOccurrence(db, 0, -1, text, code, kTypeInfo);
}

void WriteTaskOccurrence(TDbConnection& db, std::int64_t taskId, std::uint8_t code, std::string_view text) {
    std::unique_lock lock(gTaskOccurrenceLock);
    // Object type 3 marks ID_OBJ as a task id; the entry is filed as information.
    InsertOccurrence(db, 3, taskId, text, code, kTypeInfo);
}

void WriteReceiverOccurrence(TDbConnection& db, std::int64_t receiverId, std::uint8_t code, std::string_view text) {
    std::unique_lock lock(gReceiverOccurrenceLock);
    // Object type 4 marks ID_OBJ as a receiver id, which keeps equal ids of tasks and receivers
    // apart.
    InsertOccurrence(db, 4, receiverId, text, code, kTypeInfo);
}

}  // namespace engine
