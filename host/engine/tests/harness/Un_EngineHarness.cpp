/*
 * Brings up the host engine on a database folder and drives it from test code. The constructor
 * opens the database and sets the process-wide options, log and drivers; the destructor takes the
 * drivers and log down again. Channels, points and tasks are written as database rows, which
 * RunScheduler then loads into a task list of its own and works off on a scheduler thread. Because
 * the log and drivers are global, only one harness should live at a time. The functions at the end
 * compose setup texts for the simulation driver.
 */
#include "host/engine/tests/harness/Un_EngineHarness.h"

#include <thread>

#include "framework/Un_ParamsDescription.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/definitions/Un_DbLocalIniCheck.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/settings/Un_Options.h"

namespace engine {
namespace {

// The parameter captions of a setup text; a test driver's own parameters have
// none, and the storage then names them by number.
std::string SetupNames(const std::string& setup, bool channel) {
    // An exception from the description lookup is no error here: the empty result lets the caller
    // save the setup without captions.
    try {
        return channel ? mrapi::GetChannelSetupDescription(setup) : mrapi::GetMeterSetupDescription(setup);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

TEngineHarness::TEngineHarness(std::filesystem::path folder, std::filesystem::path binFolder)
    : folder_(std::move(folder)), binFolder_(std::move(binFolder)) {
    // An existing database folder is reopened with its contents, so a second harness can continue
    // on the data of an earlier one.
    if (!IsDatabaseFolder(folder_)) CreateDatabaseStructure(folder_);
    db_ = std::make_unique<TDbConnection>("SeMain", "DbMain", folder_);
    SyncDefinitionFiles(*db_, binFolder_);
    AMROptions.LoadFromFolder(folder_);
    SetLogFileManager(std::make_shared<TLogFileManager>(1000));
    SetGlobalLogHandle(GetLogFileManager()->OpenLog(folder_ / "log" / kGlobalLogName, false));
    SetDriverDataFolder(folder_);
    // Comes last, so that the definitions, options, log and data folder are all in place when
    // drivers are loaded.
    DiscoverDrivers(binFolder_);
}

TEngineHarness::~TEngineHarness() {
    // The drivers go first, while the log is still open. The global handle is then reset before
    // its manager is dropped, so it never refers to a log that no manager holds.
    UnloadAllDrivers();
    SetGlobalLogHandle(-1);
    SetLogFileManager(nullptr);
    db_.reset();
}

std::int64_t TEngineHarness::AddChannel(const std::string& name, std::int32_t driverId, const std::string& driverName,
                                        const std::string& setupText) {
    SQLite::Statement q(db_->Db(),
                        "INSERT INTO AMRCHN (NAME, DRIVER_ID, DRIVER, TYPE, ACTIVE, SYSCHANGED) VALUES (?, ?, ?, 0, 1, ?)");
    q.bind(1, name);
    q.bind(2, driverId);
    q.bind(3, driverName);
    BindTime(q, 4, mrapi::UTCNow());
    q.exec();
    // Read straight after the insert, since any further insert on this connection, such as one
    // made while saving the setup, could replace the value.
    const std::int64_t id = db_->LastInsertId();
    SaveChannelSetup(static_cast<std::int32_t>(id), *db_, setupText, SetupNames(setupText, true));
    return id;
}

std::int64_t TEngineHarness::AddMeteringPoint(std::int64_t idChn, const std::string& site,
                                              const std::string& meterSetupText) {
    SQLite::Statement q(db_->Db(),
                        "INSERT INTO AMRMST (SITE, CSTNAM, ID_CHN, RMTVISIBLE, ACTIVE, SYSCHANGED) "
                        "VALUES (?, ?, ?, 1, 1, ?)");
    q.bind(1, site);
    q.bind(2, "Customer " + site);
    q.bind(3, idChn);
    BindTime(q, 4, mrapi::UTCNow());
    q.exec();
    const std::int64_t id = db_->LastInsertId();
    // The setup is stored under the new point's id, so the AMRMST row has to be inserted first.
    SaveMeterSetup(static_cast<std::int32_t>(id), *db_, meterSetupText, SetupNames(meterSetupText, false));
    return id;
}

std::int64_t TEngineHarness::AddTask(const std::string& name, std::uint8_t mode,
                                     const std::vector<std::int64_t>& objects, std::uint8_t readoutType,
                                     std::uint8_t mode1, std::uint8_t mode2, std::uint8_t mode3,
                                     std::int32_t retryCount) {
    TTask task;
    task.SetName(name);
    task.SetMode(mode);
    task.SetReadoutType(readoutType);
    task.SetReadoutModes(mode1, mode2, mode3);
    task.SetRetryCount(retryCount);
    // This status makes the scheduler start the task; the schedule is filled in only to be
    // complete.
    task.SetStatus(tsWantRun);
    TTaskSchedule schedule;
    schedule.version = 1;
    schedule.plan = spOnce;
    schedule.startDateTime = LocalNow();
    task.SetSchedule(schedule);
    task.SetNextRun(schedule.startDateTime + 1);  // started by its status, not by the clock
    // Save comes before the object rows because they refer to the task's id. An empty objects list
    // stores a task without objects.
    task.Save(*db_, true);
    for (const auto id : objects) {
        SQLite::Statement q(db_->Db(), "INSERT INTO AMRTSKOBJ (ID_TSK, ID_OBJ) VALUES (?, ?)");
        q.bind(1, task.GetId());
        q.bind(2, id);
        q.exec();
    }
    return task.GetId();
}

bool TEngineHarness::RunScheduler(std::chrono::milliseconds timeout, int maxParallel,
                                  const std::function<void(TTaskList&)>& whilePaused) {
    // Declared before the scheduler, which refers to it, so that it is destroyed after the
    // scheduler.
    TTaskList tasks;
    TSchedulerThread scheduler(folder_, tasks, maxParallel);
    // The tasks need the scheduler's connection and counters, so the scheduler must exist already;
    // the list is filled before Resume is called.
    tasks.LoadAll(*db_, scheduler.Db(), scheduler.Counters());
    scheduler.Resume();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(whilePaused ? 100 : 5));
        // A sample per poll, so a peak shorter than the poll interval can be missed. The value is
        // not reset between calls and covers all runs of this harness.
        peakRunning_ = std::max(peakRunning_, scheduler.Counters().RunTaskCount());
        // Pausing holds the scheduler up: without work to do while it is
        // paused, it is paused only to confirm that nothing runs any more.
        if (!whilePaused && (scheduler.Counters().RunTaskCount() != 0 || scheduler.Passes() < 2)) continue;
        scheduler.Pause();
        if (whilePaused) whilePaused(tasks);
        // Fewer than two passes never count as finished. After that each task must be idle and
        // without a running task; an empty list is done at this point.
        done = scheduler.Passes() > 1;
        for (int i = 0; done && i < tasks.GetCount(); ++i) {
            TTask* t = tasks.GetItem(i);
            done = t->GetStatus() == tsIdle && t->GetRunningTask() == nullptr;
        }
        // Also needed when done is true, so that Terminate and WaitFor don't meet a paused thread.
        scheduler.Resume();
    }
    scheduler.Terminate();
    // Waits for the thread after a timeout too, so the call can last longer than the timeout
    // given.
    scheduler.WaitFor();
    return done;
}

std::int64_t TEngineHarness::Count(const std::string& sql) {
    // Yields 0 when the query gives no row, and also for NULL, which SQLite reads as integer 0.
    SQLite::Statement q(db_->Db(), sql);
    return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

namespace {

// Five parameters per occurrence: active, kind, code, message, incidence.
std::string Occurrence(const std::string& prefix, int base, int kind, int code, const char* message, int incidence) {
    // Each parameter becomes ",prefix number,value". With prefix "1," and base 0x20008, kind 1,
    // code 3 and incidence 5, the text starts ",1,131080,True,1,131081,1,1,131082,3" and ends
    // ",1,131084,5". Incidence 0 writes False and so switches the occurrence off.
    const auto p = [&](int offset, const std::string& value) {
        return "," + prefix + std::to_string(base + offset) + "," + value;
    };
    return p(0, incidence > 0 ? "True" : "False") + p(1, std::to_string(kind)) + p(2, std::to_string(code)) +
           p(3, std::string("\"") + message + "\"") + p(4, std::to_string(incidence));
}

}  // namespace

std::string SimChannelSetup(int delayMs, bool latest, bool all, bool completeRun, int errorIncidence) {
    const auto b = [](bool v) { return v ? "True" : "False"; };
    // The numbers run on without a gap: 131072 to 131075 here, then five for each occurrence, from
    // 0x20004 (131076), 0x20009 and 0x2000E. A new parameter in between would shift all the later
    // bases.
    return "0,1,131072," + std::to_string(delayMs) + ",131073," + b(latest) + ",131074," + b(all) + ",131075," +
           b(completeRun) + Occurrence("", 0x20004, 0, 200, "Simulated channel error", errorIncidence) +
           Occurrence("", 0x20009, 1, 205, "Simulated channel warning", 0) +
           Occurrence("", 0x2000E, 2, 211, "Simulated channel info", 0);
}

std::string SimMeterSetup(int meterType, int address, const std::string& meterId, const std::string& fabricationNumber,
                          int warningIncidence, int errorIncidence) {
    // The driver's own parameters carry the prefix "1," here, unlike in the channel setup, and the
    // occurrences follow 131074 from 0x20003 (131075). meterId and fabricationNumber go in
    // unquoted, so they must not contain a comma.
    return "0,1,1,0,2," + std::to_string(meterType) + ",0,3," + std::to_string(address) + ",1,131073," + meterId +
           ",1,131074," + fabricationNumber +
           Occurrence("1,", 0x20003, 0, 1, "Simulated meter error", errorIncidence) +
           Occurrence("1,", 0x20008, 1, 3, "Simulated warning", warningIncidence) +
           Occurrence("1,", 0x2000D, 2, 13, "Simulated info", 0);
}

}  // namespace engine
