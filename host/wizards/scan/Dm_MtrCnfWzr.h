// The data module of the meter scanning wizard: its own database session on
// the open database folder, through which the driver's callbacks add found
// meters and store their readouts while the wizard's window only paints.
//
// Thread: the main thread lists the channels before a scan starts; during a
// scan only the driver's scanning thread uses the connection (one scan runs
// at a time). Throws the engine's database errors and mrapi::EMrapiError
// "Driver scan failure." for site fields that do not name a site column.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/Mrapi.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/logs/Un_LogReadout.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"

namespace wizards {

inline constexpr const char* kDriverScanFailure = "Driver scan failure.";

// One row of the channel grid.
struct TScanChannelRow {
    std::int32_t id = 0;
    std::string name;
    std::string description;
    std::int32_t driverId = 0;
    std::string driver;
    std::string setupSummary;  // CHN_INFO
    bool active = false;
    std::string setupText;
};

// What a driver reports of a found meter.
struct TFoundMeter {
    std::string meterSetup;
    std::string meterSetupDescription;
    std::int32_t meterType = 0;
    std::string meterId;
    std::string customerId;
    std::string summary;
    std::string siteFields;  // comma text of (column, value) pairs
};

// The columns of AMRMST a driver may fill through its site fields.
bool IsSiteFieldColumn(const std::string& name);

class TDmMtrCnfWzr {
public:
    explicit TDmMtrCnfWzr(const std::filesystem::path& databaseFolder);
    TDmMtrCnfWzr(const TDmMtrCnfWzr&) = delete;
    TDmMtrCnfWzr& operator=(const TDmMtrCnfWzr&) = delete;

    engine::TDbConnection& Db() { return db_; }

    // Channels with a setup summary whose driver answers canScan for the
    // stored setup, by id. The default asks the driver (meter scanning query).
    using TCanScan = std::function<bool(std::int32_t driverId, const std::string& setupText)>;
    std::vector<TScanChannelRow> LoadChannels(const TCanScan& canScan = {});

    // The metering point whose RE_MTR is the meter id: (ID_MST, ID_CHN).
    std::optional<std::pair<std::int64_t, std::int64_t>> FindMeter(const std::string& meterId);

    // Adds the metering point, its current meter and its setup rows in one
    // transaction; returns the new ID_MST. Nothing stays on failure.
    std::int64_t AddMeter(std::int32_t channelId, const TFoundMeter& meter);

    // Stores one readout of a found meter as a task run does: meter exchange,
    // values, checks and the occurrences of the meter and the channel.
    // False, with a line to the writer, when no metering point has the
    // readout's meter id: nothing is stored then.
    bool StoreReadout(TMrapiMeterReadout& readout, engine::TModuleHandle module, std::int32_t scanId,
                      std::int32_t meterRequestId, const engine::TLogWriter& writer);

private:
    engine::TDbConnection db_;
};

// "yymmddhhnnsszzz" of the local time now, a millisecond later than the
// last one given out, so that no two points added get the same SITE.
std::string NextSiteStamp();

}  // namespace wizards
