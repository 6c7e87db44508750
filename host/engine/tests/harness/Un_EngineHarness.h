// A host engine without windows, for tests and benchmarks: it opens (or
// creates) a database folder, synchronises the definition files beside the
// drivers, discovers the drivers, adds channels, metering points and tasks,
// and runs the scheduler until the tasks are done.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/engine/tasks/Un_TaskSetup.h"

namespace engine {

class TEngineHarness {
public:
    // binFolder holds the drivers and the definition files.
    TEngineHarness(std::filesystem::path folder, std::filesystem::path binFolder);
    ~TEngineHarness();
    TEngineHarness(const TEngineHarness&) = delete;
    TEngineHarness& operator=(const TEngineHarness&) = delete;

    TDbConnection& Db() { return *db_; }
    const std::filesystem::path& Folder() const { return folder_; }

    std::int64_t AddChannel(const std::string& name, std::int32_t driverId, const std::string& driverName,
                            const std::string& setupText);
    std::int64_t AddMeteringPoint(std::int64_t idChn, const std::string& site, const std::string& meterSetupText);
    std::int64_t AddTask(const std::string& name, std::uint8_t mode, const std::vector<std::int64_t>& objects,
                         std::uint8_t readoutType = 0, std::uint8_t mode1 = 1, std::uint8_t mode2 = 0,
                         std::uint8_t mode3 = 0, std::int32_t retryCount = 0);

    // Starts a scheduler over every stored task and waits until no task is
    // running any more and none is due, or the timeout passes (false).
    // whilePaused runs about every 100 ms with the scheduler paused.
    bool RunScheduler(std::chrono::milliseconds timeout, int maxParallel = 1,
                      const std::function<void(TTaskList&)>& whilePaused = {});
    // The highest number of runs counted at once during RunScheduler.
    int PeakRunning() const { return peakRunning_; }

    std::int64_t Count(const std::string& sql);

private:
    std::filesystem::path folder_;
    std::filesystem::path binFolder_;
    std::unique_ptr<TDbConnection> db_;
    int peakRunning_ = 0;
};

// Setup texts of the simulation driver.
// errorIncidence: percent of runs in which the channel fails.
std::string SimChannelSetup(int delayMs, bool latest = false, bool all = false, bool completeRun = false,
                            int errorIncidence = 0);
// warningIncidence, errorIncidence: percent of readings with a meter warning
// or a meter error (a failed readout).
std::string SimMeterSetup(int meterType, int address, const std::string& meterId,
                          const std::string& fabricationNumber, int warningIncidence = 0, int errorIncidence = 0);

}  // namespace engine
