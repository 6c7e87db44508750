// Receivers: channels whose driver waits for meters to push their readouts.
// A receiver is one AMRRCV row, keyed by its channel. TReceiver carries the
// row, its log and, while a receive session is open, the driver and the
// session id; TReceiverList holds the receivers of the process.
//
// Receiving needs a driver that offers the receive entry points; none of the
// program's drivers does, and nothing in the program creates the receiver
// list or thread, so receivers can be defined, edited, enabled and deleted
// but never receive. Every caller of the engine first checks ReceiverList.
//
// Threads: each receiver's fields are guarded by its own lock, the list by
// its lock; opening and closing sessions and every data callback hold the
// process-wide receivers lock for writing, so one of them runs at a time. A
// data callback runs on the driver's thread and uses a connection of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/engine/drivers/Un_MrapiDriversManagement.h"

namespace engine {

class TDbConnection;

class EReceiverException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Receiver occurrence codes.
inline constexpr std::uint8_t rcReceiverStart = 0;
inline constexpr std::uint8_t rcReceiverStop = 1;
// Meter occurrence code of a site identifier that matches no metering point.
inline constexpr std::uint8_t kOccUnknownSiteIdentifier = 11;

// Where the receive engine takes the setup texts and the current meter of
// the points; every part left unset uses the program's setup storage.
struct TReceiverSetupSource {
    std::function<std::u16string(TDbConnection&, std::int32_t idChn)> channelSetup;
    std::function<std::u16string(TDbConnection&, std::int32_t idMst)> meterSetup;
    std::function<std::string(TDbConnection&, std::int32_t idMst)> currentMeterId;
};
void SetReceiverSetupSource(TReceiverSetupSource source);

// Opening and closing sessions and the data callbacks run one at a time.
std::shared_mutex& ReceiversLock();

// The receive engine's own session on the database folder.
class TDmReceiver {
public:
    explicit TDmReceiver(const std::filesystem::path& folder);
    ~TDmReceiver();
    TDbConnection& Db() { return *db_; }
    // The largest value of column in table, 0 for an empty table.
    std::int64_t GetMaxId(const std::string& column, const std::string& table);

private:
    std::unique_ptr<TDbConnection> db_;
};

class TReceiver {
public:
    TReceiver();
    ~TReceiver();  // closes the receiver's log
    TReceiver(const TReceiver&) = delete;
    TReceiver& operator=(const TReceiver&) = delete;
    void CopyFrom(const TReceiver& other);

    // Reads the row; EReceiverException "Internal error - invalid IdRcv (%d)".
    void Load(TDbConnection& db, std::int32_t id);
    void LoadDriver(TDbConnection& db, std::int32_t channelId);
    void Reload(TDbConnection& db);
    // Append adds the row; otherwise the row must exist and takes ENABLED and
    // LAST_RECEIVE. One nested transaction; posts WM_AMR_DATACHANGED (-22, id).
    void Save(TDbConnection& db, bool append);
    void SetEnabled(TDbConnection& db, bool value);
    void SetRunning(bool value);
    // Deletes the log file and the row; posts WM_AMR_RECEIVERDELETED (-22, id).
    void DeleteFromDatabase(TDbConnection& db);

    // Open and close the receive session with the channel's driver.
    void StartReceive(const std::filesystem::path& databaseFolder);
    void StopReceive();

    // The driver's callbacks, bound to this receiver.
    void ReceiveData(std::int32_t meterRequestId, const std::uint8_t* siteIdentifier);
    void DetailsLog(const std::string& line);
    void WriteResultsLog(const std::string& text, bool notify);

    std::int32_t Id() const;
    std::string Name() const;
    void SetName(std::string value);
    std::string Description() const;
    void SetDescription(std::string value);
    std::int32_t ChannelId() const;
    void SetChannelId(std::int32_t value);
    bool AutoStart() const;
    void SetAutoStart(bool value);
    bool Enabled() const;
    double LastReceive() const;  // local time, 0 = never
    void SetLastReceive(double value);
    std::string LogFileName() const;
    void SetLogFileName(std::string value);
    bool GenerateEvents() const;
    void SetGenerateEvents(bool value);
    int LogHandle() const;
    bool Running() const;
    std::int32_t DriverId() const;
    std::string DriverName() const;
    std::int32_t ReceiveId() const;

private:
    mutable std::shared_mutex lock_;
    std::int32_t id_ = -1;
    std::string name_, description_;
    std::int32_t channelId_ = -1;
    bool autoStart_ = false;
    bool enabled_ = true;
    double lastReceive_ = 0;
    std::string logFileName_;
    bool generateEvents_ = false;
    int logHandle_ = -1;
    bool running_ = false;
    std::int32_t driverId_ = 0;
    std::string driverName_;
    TModuleHandle module_ = nullptr;
    std::int32_t receiveId_ = 0;
    std::filesystem::path folder_;
};

class TReceiverList {
public:
    // Creates, loads and appends a receiver; Enabled takes AutoStart (saved).
    TReceiver& AddById(TDbConnection& db, std::int32_t id);
    void DeleteByIndex(TDbConnection& db, int index);
    int GetCount() const;
    TReceiver& GetItem(int index) const;
    int IndexOfId(std::int32_t id) const;
    TReceiver* FindById(std::int32_t id) const;

private:
    mutable std::shared_mutex lock_;
    std::vector<std::unique_ptr<TReceiver>> items_;
};

// The process's receiver list; nullptr while the receive engine is not set up.
extern std::unique_ptr<TReceiverList> ReceiverList;

// Opens a session for every enabled receiver and closes it for every
// disabled one, about every 100 ms, until destroyed; then every running
// receiver is stopped. Pausing is a handshake: the thread suspends itself on
// its next wait.
class TReceiverThread {
public:
    TReceiverThread(TReceiverList& list, std::filesystem::path databaseFolder);
    ~TReceiverThread();
    TReceiverThread(const TReceiverThread&) = delete;
    TReceiverThread& operator=(const TReceiverThread&) = delete;

    int RunReceiverCount() const { return runCount_.load(); }
    bool Suspended() const { return suspended_.load(); }

    // The receivers of the process: pause waits (bounded) until the thread
    // has suspended itself; resume lets it go on. Nothing without a thread.
    static void PauseReceivers();
    static void ResumeReceivers();

    // The activity indicator: on while sessions are open. Called on the thread.
    std::function<void(bool)> OnActivity;
    // Errors of a pass; the pass goes on with the next receiver next time.
    std::function<void(const std::exception&)> OnError;

    static std::atomic<int>& RunningSessions();

private:
    void Run();
    struct State;
    TReceiverList& list_;
    std::filesystem::path folder_;
    std::atomic<int>& runCount_;
    std::atomic<bool> suspended_{false};
    std::unique_ptr<State> state_;
};

}  // namespace engine
