// The scheduler thread's data module: its own connection
// "SeScheduler"/"DbScheduler" on the folder of the main database, and the
// task-state statements. Created for the scheduler thread and used only on it.
#pragma once

#include "host/engine/database/Un_DbConnection.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace engine {

inline constexpr const char* kSqlSchedulerTsk = "SELECT * FROM AMRTSK WHERE ID_TSK=:ID_TSK";
inline constexpr const char* kSqlUpdateMetersStatus = "UPDATE AMRTSKMST SET STATUS=:STATUS WHERE ID_TSK=:ID_TSK";
inline constexpr const char* kSqlUpdateMeterStatus =
    "UPDATE AMRTSKMST SET STATUS=:STATUS WHERE (ID_TSK=:ID_TSK) AND (ID_MST=:ID_MST)";
inline constexpr const char* kSqlUpdateMetersRdtStatus =
    "UPDATE AMRTSKMST SET RDT_STATUS=:RDT_STATUS WHERE (ID_TSK=:ID_TSK) AND (RDT_STATUS IS NOT :RDT_STATUS)";
inline constexpr const char* kSqlUpdateMeterRdtStatus =
    "UPDATE AMRTSKMST SET RDT_STATUS=:RDT_STATUS WHERE (ID_TSK=:ID_TSK) AND (ID_MST=:ID_MST) AND "
    "(RDT_STATUS IS NOT :RDT_STATUS)";

// A meter whose readout state is still NULL counts as different from every
// state, so the "only when changed" updates reach freshly selected meters too.
class TDmScheduler {
public:
    // On the folder of DmMain; throws EDbConnectionError when there is none.
    TDmScheduler();
    explicit TDmScheduler(const std::filesystem::path& directory);
    ~TDmScheduler();
    TDmScheduler(const TDmScheduler&) = delete;
    TDmScheduler& operator=(const TDmScheduler&) = delete;

    TDbConnection& DbScheduler() { return db_; }

    std::int32_t GetMaxId(std::string_view table, std::string_view field);
    // Every row of AMRMST, whatever SITE holds.
    std::int32_t GetMeterCount();

    // The task-state writers, with the record-lock retry.
    void UpdateMetersStatus(std::int32_t idTsk, std::int32_t status);
    void UpdateMeterStatus(std::int32_t idTsk, std::int32_t idMst, std::int32_t status);
    void UpdateMetersRdtStatus(std::int32_t idTsk, std::int32_t rdtStatus);
    void UpdateMeterRdtStatus(std::int32_t idTsk, std::int32_t idMst, std::int32_t rdtStatus);

private:
    TDbConnection db_;
};

// The scheduler's data module while the scheduler thread exists.
extern TDmScheduler* DmScheduler;

}  // namespace engine
