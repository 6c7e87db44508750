// A database folder with metering points, counters, readings and export-set
// definitions for the export engine's tests, written with plain statements.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/engine/export/Dm_Export.h"
#include "host/engine/database/Un_DbConnection.h"

namespace exporttest {

// Counter definitions of the fixture: medium 1 numbers, 2 texts, 3 integers.
inline constexpr std::int32_t kEnergy = 1;   // "Active Energy Total", kWh, stored in Wh (scale 1000)
inline constexpr std::int32_t kTariff1 = 2;  // caption NULL: "Tariff 1"
inline constexpr std::int32_t kTariff2 = 3;  // caption NULL: "Tariff 2"
inline constexpr std::int32_t kStatus = 4;   // text
inline constexpr std::int32_t kPulses = 64;  // integer

class TFixedClock : public engine::IExportClock {
public:
    double now = 0;
    double LocalNow() const override { return now; }
};

struct TSetDefinition {
    std::uint8_t kind = 1;
    std::uint8_t mode = 0;
    std::uint8_t rangeType = 0;
    bool onlyLast = false;
    bool includeNonReaded = false;
    bool singleLine = false;
    std::vector<std::int64_t> objects;
    std::vector<std::int32_t> counters;  // in CNDINDEX order
    double dtFrom = 0;                   // UTC
    double dtTo = 0;
    std::string name = "Set";
};

// The rows of an open result: one map of field name to display text per row.
using TRows = std::vector<std::map<std::string, std::string>>;
TRows ReadRows(engine::TExportQuery& q);

class ExportDb : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A point on channel chn with a meter type and a current meter; counters
    // of the listed definitions, in that order.
    std::int64_t AddPoint(const std::string& site, std::int64_t chn,
                          const std::vector<std::int32_t>& counters, bool visible = true);
    // Another meter of the point's meter type (the earlier one ended).
    std::int64_t AddMeter(std::int64_t point, const std::string& meterId);
    std::int64_t MeterOf(std::int64_t point) const { return meters_.at(point); }
    // A readout of the meter at the UTC time; values by counter definition
    // (numbers in the counter's display unit; texts for kStatus).
    std::int64_t AddReading(std::int64_t meter, double utc, const std::map<std::int32_t, double>& values,
                            const std::string& text = "ok");
    std::int64_t AddGrouping(const std::string& name, const std::vector<std::int64_t>& members);
    std::int32_t AddSet(const TSetDefinition& d);

    std::int64_t Count(const std::string& sql);

    std::filesystem::path folder_;
    std::unique_ptr<engine::TDbConnection> db_;
    std::map<std::int64_t, std::int64_t> meters_;                            // point -> current meter
    std::map<std::int64_t, std::int64_t> mstmtp_;                            // point -> its meter type row
    std::map<std::int64_t, std::int64_t> meterPoint_;                        // meter -> point
    std::map<std::int64_t, std::map<std::int32_t, std::int64_t>> counters_;  // point -> cnd -> ID_CNT
};

// Local time under TZ=UTC for the whole test program.
double Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);

}  // namespace exporttest
