// Storage of channel and meter setups, the current physical meter of a
// metering point, and the special-settings file beside the main program.
//
// The program never interprets a driver's setup: it keeps each parameter as a
// row (AMRCHNCNF per channel, AMRMSTCNF per metering point), rebuilds the
// setup texts from the rows when a driver needs them, lets the driver's own
// dialog edit them and stores what the dialog returns.
//
// Every operation works on the connection handed in, on that connection's
// thread. Each save runs in one nested transaction: a setup text of the wrong
// shape (a parameter without its value, an identifier that is not a number)
// raises ESetupStorageError, and a driver that rejects a setup raises its own
// error; in both cases the stored rows stay as they were. Inside a caller's
// transaction commit and rollback are left to the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class TDbConnection;

class ESetupStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A setup text fills at most this many characters of the drivers' buffers.
inline constexpr std::size_t kSetupTextMaxLength = 5120;
// Captions and values are stored cut to this many characters.
inline constexpr std::size_t kSetupParamMaxLength = 240;

// The meter setup's (group 0, ParamID 2) holds the meter type number.
inline constexpr std::int32_t kMeterTypeParamGroup = 0;
inline constexpr std::int32_t kMeterTypeParamId = 2;
// ParamID 5, the load-profile day count of two meter types, is derived at
// every load and never stored.
inline constexpr std::int32_t kProfilePeriodParamId = 5;

inline constexpr const char* kSelectValidChannel = "You must select valid channel before setup meter.";

// The special-settings file and the one key read from it.
inline constexpr std::string_view kSpecialSettingsFileName = "vtr_all.ixt";
inline constexpr std::string_view kSpecialSettingsSection = "SpecialSettings";
inline constexpr std::string_view kProfilePeriodKey = "BrennickElectrometerProfilePeriod";
// vtr_all.ixt in the folder of the running executable.
std::filesystem::path SpecialSettingsFile();

// The windows' side of a setup edit: the wait cursor and the error box.
class ISetupUserInterface {
public:
    virtual ~ISetupUserInterface() = default;
    virtual void BeginWait() {}
    virtual void EndWait() {}
    virtual void ShowError(const std::string& message) = 0;
};

bool IsDriverSetupEnabled();

// (ParamID, value) pairs in ParamID order; empty without rows.
std::string LoadChannelSetup(std::int32_t channelId, TDbConnection& db);
void SaveChannelSetup(std::int32_t channelId, TDbConnection& db, std::string_view setup, std::string_view names);

// (group, ParamID, value) triples; for the meter types 810 and 811 the
// triple (0, 5, profile days) is appended.
std::string LoadMeterSetup(std::int32_t meteringPointId, TDbConnection& db,
                           const std::filesystem::path& specialSettings = SpecialSettingsFile());
// (group, ParamID, caption) triples of the same rows.
std::string LoadMeterSetupNames(std::int32_t meteringPointId, TDbConnection& db);
// Replaces the rows; when the stored meter type differs from that of the
// current meter, the current meter is ended in the same transaction (the
// next readout records a meter of the new type).
void SaveMeterSetup(std::int32_t meteringPointId, TDbConnection& db, std::string_view setup, std::string_view names);

// Edit a stored setup with the driver's dialog and store the result with the
// row's summary (CHN_INFO and TYPE, or MTR_INFO) in one transaction. False
// when the dialog was cancelled or the driver lacks the export; a metering
// point without a valid channel shows kSelectValidChannel and gives false.
bool SetupChannel(TDbConnection& db, std::int32_t channelId, ISetupUserInterface& ui);
bool SetupMeter(TDbConnection& db, std::int32_t meteringPointId, ISetupUserInterface& ui);

// The driver's dialog on texts the caller holds; nothing is stored.
bool EditChannelSetup(std::int32_t driverId, std::string& setup, std::string& names, std::string& summary);
bool EditMeterSetup(std::int32_t driverId, std::string& setup, std::string& names, std::int32_t& meterType,
                    std::string& summary);

// DRIVER_ID of the metering point's channel; 0 when it has none.
std::int32_t GetMeterDriverId(std::int32_t meteringPointId, TDbConnection& db);
// The stored meter type number; -1 when there is none.
std::int32_t GetMeterTypeParam(std::int32_t meteringPointId, TDbConnection& db);
// RE_MTR of the current meter; empty when there is none.
std::string GetCurrentMeterId(std::int32_t meteringPointId, TDbConnection& db);

// Ends every current meter of the metering point (DT_END := now).
bool CloseCurrentMeters(TDbConnection& db, std::int32_t meteringPointId);
// Records a new current meter of the meter type.
void CreateCurrentMeter(TDbConnection& db, std::int32_t meterTypeId, std::int32_t meteringPointId,
                        std::string_view fabricationNumber, std::string_view meterId);
// A replaced physical meter: ends the current meter and records the new one
// in one transaction, so the point never has none or two.
void ReplaceCurrentMeter(TDbConnection& db, std::int32_t meterTypeId, std::int32_t meteringPointId,
                         std::string_view fabricationNumber, std::string_view meterId);

// Appends "0", "5" and the profile day count: the file's value, else the age
// in days of the newest run of five quarter-hour readings, else 33.
void AppendProfilePeriodParam(TDbConnection& db, std::int32_t meteringPointId, std::vector<std::string>& list,
                              const std::filesystem::path& specialSettings = SpecialSettingsFile());

// Deletes the setup rows of one channel (AMRCHNCNF, ID_CHN) or metering point
// (AMRMSTCNF, ID_MST); any other table or column is refused.
void DeleteSetupRows(TDbConnection& db, std::string_view table, std::string_view keyColumn, std::int32_t id);

}  // namespace engine
