// The driver-wide state behind the MRAPI exports of a driver library, and
// the export table itself (Un_MrapiExports.cpp; MRAPI_CHANNEL_READOUT_REQUEST_DONE
// lives in Un_MrapiExportDone.cpp so that a driver may leave it out).
//
// Library-wide (created at load, freed at unload): the id counters and the
// pending-meter registry. Per initialisation (MRAPI_INIT to MRAPI_DONE): the
// host window, the driver path and data folder, the three definition-file
// readers and the channel list. MRAPI_INIT and MRAPI_DONE run while no other
// call of the library is in progress; every other export holds the session
// lock shared for its whole call, so DONE waits for calls still running.
// Driver code reads the session through TDriverRuntime::Get().
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>

#include "framework/Un_ChannelList.h"
#include "framework/Un_CounterIniFile.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MediumIniFile.h"
#include "framework/Un_MeterList.h"
#include "framework/Un_RequestIdCounter.h"

// Marks an export of the driver library.
#define MRAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace mrapi {

class TDriverContract;

// The about box of the driver with the names of the meter types of its
// definition file (none before MRAPI_INIT).
void ShowAboutWithMeterTypes(const TDriverContract& contract, std::intptr_t hostWindow);

class TDriverRuntime {
public:
    static TDriverRuntime& Get();
    ~TDriverRuntime();

    // MRAPI_INIT: throws when the data folder cannot be made or a definition
    // file is malformed; nothing of the session is kept then.
    void Init(std::intptr_t hostWindow, const std::filesystem::path& driverFile, const std::filesystem::path& dataRoot);
    // MRAPI_DONE: frees the channel list (joining every channel thread), ends
    // channel searches, empties the registry, frees the readers.
    void Done();

    bool Initialised() const;
    std::intptr_t HostWindow() const { return hostWindow_; }
    const std::filesystem::path& DriverPath() const { return driverPath_; }
    // Data root, library name without extension, trailing separator.
    const std::string& DataFolder() const { return dataFolder_; }
    // The following throw EMrapiError when the driver is not initialised.
    TChannelList& Channels() const;
    const TDefinitionFiles& Files() const;
    const TIniFileTypes& MeterTypes() const;

    TRequestIdCounter& ChannelIds() { return channelIds_; }
    TRequestIdCounter& MeterIds() { return meterIds_; }
    TPendingMeters& Pending() { return pending_; }
    std::shared_mutex& SessionLock() { return sessionLock_; }

private:
    TDriverRuntime() = default;

    TRequestIdCounter channelIds_;
    TRequestIdCounter meterIds_;
    TPendingMeters pending_;
    std::shared_mutex sessionLock_;

    std::intptr_t hostWindow_ = 0;
    std::filesystem::path driverPath_;
    std::string dataFolder_;
    std::unique_ptr<TIniFileTypes> meterTypes_;
    std::unique_ptr<TMediumIniFile> mediums_;
    std::unique_ptr<TCounterIniFile> counters_;
    std::unique_ptr<TDefinitionFiles> files_;
    std::unique_ptr<TChannelList> channels_;
};

}  // namespace mrapi
