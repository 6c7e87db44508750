// The one main data module of the program (DmMain): the main connection
// with the shared groupings, tasks and receivers lists and the texts of the
// task and receiver lists' calculated columns. Main thread only.
#pragma once

#include "host/engine/database/Dm_ReadersMain.h"

#include <cstdint>
#include <string>

namespace engine {

// Statement texts of the main module's task and receiver writers; values
// are bound to the named parameters.
inline constexpr const char* kSqlTaskList = "SELECT * FROM AMRTSK";
inline constexpr const char* kSqlTskWrite = "SELECT * FROM AMRTSK WHERE ID_TSK=:ID_TSK";
inline constexpr const char* kSqlTskObj = "SELECT * FROM AMRTSKOBJ WHERE ID_TSK=:ID_TSK";
inline constexpr const char* kSqlRcvList =
    "SELECT RCV.*, CHN.NAME CHNNAME FROM AMRRCV RCV LEFT OUTER JOIN AMRCHN CHN ON (RCV.ID_CHN=CHN.ID_CHN)";
inline constexpr const char* kSqlRcvWrite = "SELECT * FROM AMRRCV WHERE ID_CHN=:ID_CHN";
inline constexpr const char* kSqlImpChn = "SELECT ID_CHN, NAME FROM AMRCHN";
inline constexpr const char* kSqlImpMst =
    "SELECT ID_MST, SITE, SITENO, SITEMTR, SITECST, STREET, STREETNO1, STREETNO2, CSTNAM, CSTADD, SITELCT, "
    "SITERMK, ID_CHN, ACTIVE, APP, SYSCHANGED, RMTVISIBLE FROM AMRMST";

// Calculated columns of the tasks list.
std::string TaskKindStr(std::int32_t kind);                // "Normal reading", "Reading on demand"
std::string TaskReadoutTypeStr(std::int32_t readoutType);  // "Standard", "Complete"
// "Current then Latest buff." and so on; the second and third mode only when not 0.
std::string TaskValTypeStr(std::int32_t v1, std::int32_t v2, std::int32_t v3);
// The status name when enabled, else "Disabled".
std::string TaskStatusStr(bool enabled, std::int32_t status);
// Truncated percentage of done meters; 0 for a run without meters.
std::int32_t TaskDoneMetersPercent(std::int32_t total, std::int32_t remaining);
// Local time text of a stored UTC time, or "Never" for 0.
std::string TaskRunTimeStr(mrapi::TDateTime utc);
// "Running" when enabled, else "Suspended".
std::string ReceiverStatusStr(bool enabled);

class TDmMain : public TDmReadersMain {
public:
    TDmMain();
    explicit TDmMain(const std::filesystem::path& directory);
    ~TDmMain() override;

    TSharedQuery QuGrp;
    TSharedQuery QuTsk;
    TSharedQuery QuRcv;

    // Closes the connection and points it at another folder (a database
    // switch). The start-up sequence that follows creates a missing schema
    // and refreshes the shared lists.
    void SwitchDatabase(const std::filesystem::path& directory);
};

// The main data module while it exists; set and cleared by TDmMain itself.
extern TDmMain* DmMain;

}  // namespace engine
