// The chart's data module: a connection of its own on the database folder
// ("SeChart"/"DbChart" with the creation time and a counter, so two modules
// never share a name) and the queries of a chart frame: the definition, the
// (metering point, counter definition) pairs a chart shows, the readings of
// one pair, the values of one new readout, and the deletion of a definition.
//
// Values come back in the counter's display unit, (RE_VALF - SHIFT) / SCALE,
// computed in SQL. Object and counter lists are parsed into integers before
// they are written into the SQL text; single ids are bound. An empty list
// selects nothing. Nothing filters on ACTIVE, RMTVISIBLE or reading dates.
//
// Main thread of one window only. Database errors propagate as
// SQLite::Exception or the connection's errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/engine/export/Un_ChrExpSetup.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_NameLease.h"

namespace wizards {

// One row of QuMstCnt: a series of the chart.
struct TMstCntRow {
    std::int32_t CNTORD = 0;
    std::int32_t ID_CND = 0;
    std::int32_t ID_MST = 0;
    std::string SITE;
    bool RMTVISIBLE = false;
    bool TOURVISIBLE = false;
    std::string NAME;
    std::optional<std::string> CAPTION;
    std::string NAME_LOC;  // CAPTION when set, else NAME
    std::string UNT;
    std::int32_t ID_VALTYPE = 0;
};

// One row of QuRdt.
struct TRdtRow {
    std::optional<double> RE_VALF;      // scaled; none when stored without a number
    std::optional<double> RE_DT;        // UTC
    std::optional<double> RE_DT_LOCAL;  // none when RE_DT is none
};

// One row of QuLastRdt.
struct TLastRdtRow {
    std::int32_t CNTORD = 0;
    std::int32_t ID_MST = 0;
    std::int32_t ID_CND = 0;
    std::optional<double> RE_VALF;
    std::optional<double> RE_DT;  // UTC
    std::int32_t ID_VALTYPE = 0;
};

class TDmChart {
public:
    // The local time the names are stamped with; tests fix it.
    static std::function<double()> LocalNow;

    explicit TDmChart(const std::filesystem::path& databaseDir);
    ~TDmChart();
    TDmChart(const TDmChart&) = delete;
    TDmChart& operator=(const TDmChart&) = delete;

    const std::string& SessionName() const { return session_.Name(); }
    const std::string& DatabaseName() const { return database_.Name(); }
    engine::TDbConnection& DbChart() { return *db_; }

    // QuChr, QuChrObj, QuChrCnd.
    engine::TChrExpRow QuChr(std::int32_t chartId);
    std::string QuChrObj(std::int32_t chartId);
    std::vector<std::int32_t> QuChrCnd(std::int32_t chartId);

    // Rebuilds the texts of QuMstCnt and QuLastRdt for the mode (0 all
    // points, 1 points, 2 channels, 3 groupings) and the comma lists.
    void SetChartFilter(std::uint8_t mode, const std::string& objectIds, const std::string& counterIds);
    const std::string& MstCntSql() const { return quMstCntSql_; }
    const std::string& LastRdtSql() const { return quLastRdtSql_; }

    std::vector<TMstCntRow> OpenMstCnt();
    // QuRdt stays prepared between PrepareRdt and UnprepareRdt; OpenRdt
    // prepares it when needed.
    void PrepareRdt();
    void UnprepareRdt();
    bool RdtPrepared() const { return quRdt_ != nullptr; }
    std::vector<TRdtRow> OpenRdt(std::int32_t idMst, std::int32_t idCnd);
    std::vector<TLastRdtRow> OpenLastRdt(std::int32_t idRdh);

    // KIND := 0 and NAME := name of the definition (a temporary chart kept).
    void StoreAsChart(std::int32_t chartId, const std::string& name);

    // Objects, counters and the row, in one nested transaction of DbChart;
    // a failure rolls back and is raised again.
    void DeleteChart(std::int32_t chartId);

private:
    engine::TNameLease session_;
    engine::TNameLease database_;
    std::unique_ptr<engine::TDbConnection> db_;
    std::string quMstCntSql_;
    std::string quLastRdtSql_;
    std::unique_ptr<SQLite::Statement> quRdt_;
};

}  // namespace wizards
