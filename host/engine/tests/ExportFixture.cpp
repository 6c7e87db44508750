/*
 * Builds a throwaway database folder for each export test and fills it with rows through plain
 * SQL. SetUp creates the structure, opens the connection and adds fixed counter definitions; the
 * Add methods then insert points, meters, readings, groupings and sets. The maps from points to
 * meters, meter types and counters tie these calls together: AddPoint fills them, and AddMeter and
 * AddReading look ids up there, so a point must come first. TearDown closes the database and
 * deletes the folder.
 */
#include "host/engine/tests/ExportFixture.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <stdlib.h>

#include <ctime>

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/database/Un_DbTime.h"

namespace exporttest {

using namespace engine;

double Utc(int year, int month, int day, int hour, int minute, int second, int ms) {
    return mrapi::EncodeDateTime({year, month, day, hour, minute, second, ms});
}

// Rewinds first, so the result can be read again from the start. A NULL field gets no entry in its
// row's map, which lets a test tell NULL from an empty text.
TRows ReadRows(TExportQuery& q) {
    TRows rows;
    for (q.Rewind(); !q.Eof(); q.Next()) {
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < q.Fields().size(); ++i)
            if (!q.IsNull(i)) row[q.Fields()[i].fieldName] = q.DisplayText(i);
        rows.push_back(std::move(row));
    }
    return rows;
}

void ExportDb::SetUp() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The list is cleared only after the zone is set to UTC, so nothing kept from an earlier zone
    // carries over into the test.
    mrapi::TimeZoneYearList().Clear();
    char tmpl[] = "/tmp/vtrexportXXXXXX";
    // mkdtemp writes the unique name into tmpl itself, so the array must be writable and is read
    // only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    CreateDatabaseStructure(folder_);
    db_ = std::make_unique<TDbConnection>("SeTest", "DbTest", folder_);
    const std::string now = TimeToDbText(Utc(2024, 1, 1));
    db_->Exec(
        "INSERT INTO AMRMDM (ID_MDM, NAME, ID_VALTYPE, SYSCHANGED) VALUES "
        "(901, 'Fixture numbers', 0, '" +
        now + "'), (902, 'Fixture texts', 2, '" + now +
        "'), "
        "(903, 'Fixture integers', 129, '" +
        now + "')");
    // The new structure may already hold definitions with these ids; they are removed so that the
    // inserts below can use the fixed ids.
    db_->Exec("DELETE FROM AMRCND WHERE ID_CND IN (1, 2, 3, 4, 64)");
    db_->Exec(
        "INSERT INTO AMRCND (ID_CND, ID_MDM, CODE, NAME, CAPTION, FLAG, SYCHANGED, UNT, SCALE, SHIFT) VALUES "
        "(1, 901, 'FX1', 'Energy total', 'Active Energy Total', 0, '" +
        now +
        "', 'kWh', 1000, 0), "
        "(2, 901, 'FX2', 'Tariff 1', NULL, 0, '" +
        now +
        "', 'kWh', 1, 0), "
        "(3, 901, 'FX3', 'Tariff 2', NULL, 0, '" +
        now +
        "', 'kWh', 1, 0), "
        "(4, 902, 'FX4', 'Status', 'Meter status', 0, '" +
        now +
        "', NULL, 1, 0), "
        "(64, 903, 'FX64', 'Pulses', 'Pulse count', 0, '" +
        now + "', 'imp', 1, 0)");
}

void ExportDb::TearDown() {
    // The connection is closed before its files are deleted.
    db_.reset();
    std::filesystem::remove_all(folder_);
}

// Inserts the point, its meter type row, its counters and a first meter, in that order, because
// each later row refers to the id of an earlier one.
std::int64_t ExportDb::AddPoint(const std::string& site, std::int64_t chn,
                                const std::vector<std::int32_t>& counters, bool visible) {
    const std::string now = TimeToDbText(Utc(2024, 1, 1));
    SQLite::Statement q(
        db_->Db(),
        "INSERT INTO AMRMST (SITE, SITENO, STREET, CSTNAM, ID_CHN, RMTVISIBLE, ACTIVE, SYSCHANGED) "
        "VALUES (?, ?, 'Main street', ?, ?, ?, 1, ?)");
    q.bind(1, site);
    q.bind(2, "No " + site);
    q.bind(3, "Customer " + site);
    q.bind(4, static_cast<std::int64_t>(chn));
    q.bind(5, visible ? 1 : 0);
    q.bind(6, now);
    q.exec();
    // LastInsertId gives the id of the newest insert on the connection, so it has to be read
    // before the next one.
    const std::int64_t point = db_->LastInsertId();
    db_->Exec("INSERT INTO AMRMSTMTP (ID_MST, ID_MTP, SYSCHANGED) VALUES (" + std::to_string(point) +
              ", 1, '" + now + "')");
    mstmtp_[point] = db_->LastInsertId();
    int order = 0;
    for (const auto cnd : counters) {
        // CNTORD counts from 1 in the order of the list: {1, 64} stores counter 1 with order 1 and
        // counter 64 with order 2.
        db_->Exec("INSERT INTO AMRCNT (ID_CND, ID_MSTMTP, CNTORD, ACTIVE, SYSCHANGED) VALUES (" +
                  std::to_string(cnd) + ", " + std::to_string(mstmtp_[point]) + ", " +
                  std::to_string(++order) + ", 1, '" + now + "')");
        counters_[point][cnd] = db_->LastInsertId();
    }
    // Comes after mstmtp_ is filled, since AddMeter looks the point up there. Site "A" gets RE_MTR
    // "MA" and RE_CST "FMA".
    AddMeter(point, "M" + site);
    return point;
}

std::int64_t ExportDb::AddMeter(std::int64_t point, const std::string& meterId) {
    const std::string now = TimeToDbText(Utc(2024, 1, 1));
    // Ends the meter still open for this meter type, so only the new one has a NULL DT_END. For
    // the first meter of a point no row matches.
    db_->Exec("UPDATE AMRMTR SET DT_END='" + now + "' WHERE ID_MSTMTP=" + std::to_string(mstmtp_.at(point)) +
              " AND DT_END IS NULL");
    SQLite::Statement q(db_->Db(),
                        "INSERT INTO AMRMTR (ID_MSTMTP, RE_MTR, RE_CST, SYSCHANGED) VALUES (?, ?, ?, ?)");
    q.bind(1, static_cast<std::int64_t>(mstmtp_.at(point)));
    q.bind(2, meterId);
    q.bind(3, "F" + meterId);
    q.bind(4, now);
    q.exec();
    const std::int64_t meter = db_->LastInsertId();
    meters_[point] = meter;
    // Entries of earlier meters stay here, so readings can still be added to a replaced meter,
    // while meters_ keeps only the newest one.
    meterPoint_[meter] = point;
    return meter;
}

// Writes a readout header, one value row per counter and the point's cached newest readout. An
// unknown meter, or a counter the point was not given, makes at() throw std::out_of_range.
std::int64_t ExportDb::AddReading(std::int64_t meter, double utc,
                                  const std::map<std::int32_t, double>& values, const std::string& text) {
    const std::int64_t point = meterPoint_.at(meter);
    SQLite::Statement h(db_->Db(), "INSERT INTO AMRRDH (ID_MTR, RE_DT, SYSCHANGED) VALUES (?, ?, ?)");
    h.bind(1, static_cast<std::int64_t>(meter));
    BindTime(h, 2, utc);
    BindTime(h, 3, utc);
    h.exec();
    const std::int64_t rdh = db_->LastInsertId();
    for (const auto& [cnd, value] : values) {
        SQLite::Statement v(db_->Db(),
                            "INSERT INTO AMRRDT (ID_RDH, ID_CNT, RE_VALF, RE_VALS) VALUES (?, ?, ?, ?)");
        v.bind(1, static_cast<std::int64_t>(rdh));
        v.bind(2, static_cast<std::int64_t>(counters_.at(point).at(cnd)));
        // For the status counter, bind with an index alone stores NULL as the number, and the text
        // goes to RE_VALS; the number in the map is ignored. Energy is given in kWh and stored in
        // Wh: 12.5 becomes 12500.
        if (cnd == kStatus)
            v.bind(3);
        else
            v.bind(3, cnd == kEnergy ? value * 1000 : value);
        v.bind(4, cnd == kStatus ? text : std::string());
        v.exec();
    }
    // The point's newest-readout cache, as the readout store keeps it.
    SQLite::Statement m(
        db_->Db(),
        "UPDATE AMRMST SET ID_RDH=?, RE_DT=?, RE_MTR=(SELECT RE_MTR FROM AMRMTR WHERE ID_MTR=?), "
        "RE_CST=(SELECT RE_CST FROM AMRMTR WHERE ID_MTR=?) WHERE ID_MST=? AND (RE_DT IS NULL OR RE_DT<?)");
    // The time is bound twice: as the new RE_DT and as the limit in the WHERE clause. A reading
    // that is older than the cached one, or of the same time, leaves the cache alone, so readings
    // may be added in any order.
    m.bind(1, static_cast<std::int64_t>(rdh));
    BindTime(m, 2, utc);
    m.bind(3, static_cast<std::int64_t>(meter));
    m.bind(4, static_cast<std::int64_t>(meter));
    m.bind(5, static_cast<std::int64_t>(point));
    BindTime(m, 6, utc);
    m.exec();
    return rdh;
}

std::int64_t ExportDb::AddGrouping(const std::string& name, const std::vector<std::int64_t>& members) {
    const std::string now = TimeToDbText(Utc(2024, 1, 1));
    db_->Exec("INSERT INTO AMRGRP (NAME, SYSCHANGED) VALUES ('" + name + "', '" + now + "')");
    const std::int64_t grp = db_->LastInsertId();
    for (const auto m : members)
        db_->Exec("INSERT INTO AMRGRPMST (ID_GRP, ID_MST, SYSCHANGED) VALUES (" + std::to_string(grp) + ", " +
                  std::to_string(m) + ", '" + now + "')");
    return grp;
}

// Stores the definition in AMRCHR, then its objects and counters in their own tables under the new
// id. RMTVISIBLE is always 1.
std::int32_t ExportDb::AddSet(const TSetDefinition& d) {
    SQLite::Statement q(
        db_->Db(),
        "INSERT INTO AMRCHR (NAME, KIND, RANGE_TYPE, DT_FROM, DT_TO, ONLY_LAST, INCLUDE_NONREADED, "
        "SINGLELINE, RMTVISIBLE, MODE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?)");
    q.bind(1, d.name);
    q.bind(2, d.kind);
    q.bind(3, d.rangeType);
    BindTime(q, 4, d.dtFrom);
    BindTime(q, 5, d.dtTo);
    q.bind(6, d.onlyLast ? 1 : 0);
    q.bind(7, d.includeNonReaded ? 1 : 0);
    q.bind(8, d.singleLine ? 1 : 0);
    q.bind(9, d.mode);
    q.exec();
    const auto id = static_cast<std::int32_t>(db_->LastInsertId());
    for (const auto o : d.objects)
        db_->Exec("INSERT INTO AMRCHROBJ (ID_CHR, ID_OBJ) VALUES (" + std::to_string(id) + ", " +
                  std::to_string(o) + ")");
    // CNDINDEX starts at 1 and keeps the order of d.counters, which may differ from the order of
    // the ids.
    int index = 0;
    for (const auto c : d.counters)
        db_->Exec("INSERT INTO AMRCHRCND (ID_CHR, ID_CND, CNDINDEX) VALUES (" + std::to_string(id) + ", " +
                  std::to_string(c) + ", " + std::to_string(++index) + ")");
    return id;
}

// Returns the first column of the first row, or 0 when the query yields no row.
std::int64_t ExportDb::Count(const std::string& sql) {
    SQLite::Statement q(db_->Db(), sql);
    return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

}  // namespace exporttest
