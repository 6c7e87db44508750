/*
 * Runs receive sessions: a driver listens on a channel and calls back when a meter delivers data,
 * which is matched to a stored meter, saved, checked and logged. TReceiver holds one AMRRCV row
 * and its session, TReceiverList owns the receivers, and TReceiverThread compares each receiver's
 * enabled and running state and starts or stops it accordingly. Sessions start, stop and take in
 * data under the one ReceiversLock, while each receiver's lock_ guards its fields for short
 * moments. Where both are needed, ReceiversLock is taken first. The accessors take lock_
 * themselves, so they must not be called with it held exclusively.
 */
#include "host/engine/archives/Un_Receiver.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/logs/Un_LogReadout.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/tasks/Un_ReadoutStore.h"
#include "platform/Pl_Utf.h"

namespace fs = std::filesystem;

namespace engine {

std::unique_ptr<TReceiverList> ReceiverList;

namespace {

// Receiver lines take the colours of the receiver element of the colour table.
constexpr int kReceiverColourElement = 20;
// Bounds a driver that keeps saying more occurrences remain.
constexpr int kMaxOccurrencesPerCall = 10000;

// Guards setupSource, which may be replaced while driver threads are reading it.
std::mutex sourceLock;
TReceiverSetupSource setupSource;

// The installed source, with the setup storage of the program for every
// part that is not installed.
TReceiverSetupSource SetupSource() {
    // The functions are copied under the lock and called later without it, so a slow database read
    // does not block SetReceiverSetupSource.
    TReceiverSetupSource s;
    {
        std::lock_guard g(sourceLock);
        s = setupSource;
    }
    if (!s.channelSetup)
        s.channelSetup = [](TDbConnection& db, std::int32_t id) { return platform::Utf8ToUtf16(LoadChannelSetup(id, db)); };
    if (!s.meterSetup)
        s.meterSetup = [](TDbConnection& db, std::int32_t id) { return platform::Utf8ToUtf16(LoadMeterSetup(id, db)); };
    if (!s.currentMeterId) s.currentMeterId = [](TDbConnection& db, std::int32_t id) { return GetCurrentMeterId(id, db); };
    return s;
}

// Replaces the first "%s" only; a pattern without one comes back unchanged.
std::string Format1(const char* pattern, const std::string& a) {
    std::string out = pattern;
    const auto p = out.find("%s");
    if (p != std::string::npos) out.replace(p, 2, a);
    return out;
}

// Fills the placeholders from left to right: "%s: %s." with "Receive started" and "North" gives
// "Receive started: North."
std::string Format2(const char* pattern, const std::string& a, const std::string& b) {
    std::string out = Format1(pattern, a);
    return Format1(out.c_str(), b);
}

template <std::size_t N>
std::string Text(const TMrapiShortString<N>& s) {
    // The length byte comes from the driver, so it is limited to N to keep the read inside the
    // array.
    return std::string(s.chars, std::min<std::size_t>(s.length, N));
}

template <std::size_t N>
void SetText(TMrapiShortString<N>& s, const std::string& text) {
    // Text longer than N bytes is cut. The length byte alone marks the end; no terminating zero is
    // written.
    const std::size_t n = std::min(text.size(), N);
    s.length = static_cast<std::uint8_t>(n);
    std::copy_n(text.data(), n, s.chars);
}

// A log file name from the row names a file inside the log folder and nothing
// else; a name with a folder part is replaced by the receiver's default name.
std::string SafeLogFileName(const std::string& name, std::int32_t id) {
    // For receiver 7 the default name is "AMRRCVLOG7.log".
    const std::string fallback = "AMRRCVLOG" + std::to_string(id) + ".log";
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) return fallback;
    return name;
}

// Builds an occurrence that the program itself raises, in the same form as those from a driver, so
// both go through the same logging and storing. Its time is UTC.
TMrapiEvent MakeOccurrence(std::uint8_t code, const std::string& text) {
    TMrapiEvent e{};
    e.origin = 1;  // meter
    e.type = 1;    // warning
    e.code = code;
    SetText(e.message, text);
    e.time = mrapi::UTCNow();
    return e;
}

}  // namespace

// Takes effect at the next SetupSource call; a ReceiveData already under way keeps the copy it
// took.
void SetReceiverSetupSource(TReceiverSetupSource source) {
    std::lock_guard g(sourceLock);
    setupSource = std::move(source);
}

// One lock for all receivers, created at first use. It is not recursive, so code that holds it
// must not call StartReceive, StopReceive or ReceiveData.
std::shared_mutex& ReceiversLock() {
    static std::shared_mutex lock;
    return lock;
}

TDmReceiver::TDmReceiver(const fs::path& folder)
    : db_(std::make_unique<TDbConnection>("SeReceiver", "DbReceiver", folder)) {}

TDmReceiver::~TDmReceiver() = default;

// SQL cannot bind column or table names as parameters, so they are joined into the text, and
// therefore limited to letters, digits and underscores.
std::int64_t TDmReceiver::GetMaxId(const std::string& column, const std::string& table) {
    for (const std::string& id : {column, table})
        if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
            throw EReceiverException("Invalid name " + id);
    const auto v = db_->Db().execAndGet("SELECT MAX(" + column + ") FROM \"" + table + "\"");
    // MAX over an empty table is NULL and gives 0.
    return v.isNull() ? 0 : v.getInt64();
}

TReceiver::TReceiver() = default;

TReceiver::~TReceiver() {
    if (logHandle_ < 0) return;
    if (auto manager = GetLogFileManager()) {
        // A destructor must not let an exception out, so the log manager's own exception ends
        // here.
        try {
            manager->CloseLog(logHandle_);
        } catch (const ELogFilesException&) {
            // Another receiver of the same row deleted the log meanwhile.
        }
    }
}

// Copies the session fields and the log handle along with the row's data. Copying onto itself has
// to return first, because it would lock the same mutex twice.
void TReceiver::CopyFrom(const TReceiver& other) {
    if (&other == this) return;
    std::shared_lock src(other.lock_);
    std::unique_lock dst(lock_);
    id_ = other.id_;
    name_ = other.name_;
    description_ = other.description_;
    channelId_ = other.channelId_;
    autoStart_ = other.autoStart_;
    enabled_ = other.enabled_;
    lastReceive_ = other.lastReceive_;
    logFileName_ = other.logFileName_;
    generateEvents_ = other.generateEvents_;
    logHandle_ = other.logHandle_;
    running_ = other.running_;
    driverId_ = other.driverId_;
    driverName_ = other.driverName_;
    module_ = other.module_;
    receiveId_ = other.receiveId_;
    folder_ = other.folder_;
}

// Fills the fields from the row, opens the log and reads the driver of the channel. A missing row
// throws before any field has changed.
void TReceiver::Load(TDbConnection& db, std::int32_t id) {
    SQLite::Statement q(db.Db(),
                        "SELECT ID_CHN, NAME, DESCRIPTION, AUTOSTART, ENABLED, LAST_RECEIVE, LOG_FILENAME, "
                        "GENERATE_EVENTS FROM AMRRCV WHERE ID_CHN=?");
    q.bind(1, id);
    if (!q.executeStep()) throw EReceiverException("Internal error - invalid IdRcv (" + std::to_string(id) + ")");
    // The name as stored is kept apart from the one in use, to tell below whether the row still
    // lacks a name.
    std::string storedLogName = q.getColumn(6).getString();
    {
        std::unique_lock g(lock_);
        id_ = q.getColumn(0).getInt();
        // A receiver shares its channel's key, so both ids come from ID_CHN.
        channelId_ = id_;
        name_ = q.getColumn(1).getString();
        description_ = q.getColumn(2).getString();
        autoStart_ = q.getColumn(3).getInt() != 0;
        enabled_ = q.getColumn(4).getInt() != 0;
        const auto last = ColumnTime(q.getColumn(5));
        // The database holds UTC and the field local time. NULL and 0 both mean no receive yet and
        // stay 0, without conversion.
        lastReceive_ = last && *last != 0 ? mrapi::UTCToLocalTime(*last) : 0;
        generateEvents_ = q.getColumn(7).getInt() != 0;
        logFileName_ = SafeLogFileName(storedLogName, id_);
        folder_ = db.Directory();
    }
    // Ends the SELECT before the same row is written.
    q.reset();
    if (storedLogName.empty()) {
        try {
            TNestedTransaction tr(db);
            SQLite::Statement w(db.Db(), "UPDATE AMRRCV SET LOG_FILENAME=? WHERE ID_CHN=?");
            // LogFileName takes lock_ itself, which is why the block above has already let it go.
            w.bind(1, LogFileName());
            w.bind(2, id);
            RetryRecordLock([&] { return w.exec(); });
            tr.Commit();
        } catch (const std::exception&) {
            // The name is derived again on the next load.
        }
    }
    if (auto manager = GetLogFileManager()) {
        std::unique_lock g(lock_);
        // On a reload the earlier handle is closed before it is overwritten; otherwise nothing
        // would be left to close it by.
        if (logHandle_ >= 0) manager->CloseLog(logHandle_);
        logHandle_ = manager->OpenLog(db.Directory() / "log" / logFileName_, false);
    }
    LoadDriver(db, id);
}

// Takes lock_ itself, so callers must not hold it. A channel without a row leaves driver id 0 and
// an empty driver name.
void TReceiver::LoadDriver(TDbConnection& db, std::int32_t channelId) {
    SQLite::Statement q(db.Db(), "SELECT DRIVER_ID, DRIVER FROM AMRCHN WHERE ID_CHN=?");
    q.bind(1, channelId);
    std::unique_lock g(lock_);
    if (q.executeStep()) {
        driverId_ = q.getColumn(0).getInt();
        driverName_ = q.getColumn(1).getString();
    } else {
        driverId_ = 0;
        driverName_.clear();
    }
}

void TReceiver::Reload(TDbConnection& db) { Load(db, Id()); }

// With append, inserts the whole row under the channel's id. Otherwise only ENABLED and
// LAST_RECEIVE are written, so changes made by the other setters do not reach an existing row this
// way.
void TReceiver::Save(TDbConnection& db, bool append) {
    std::int32_t id = 0;
    {
        TNestedTransaction tr(db);
        std::shared_lock g(lock_);
        // Reverses the conversion made in Load; 0 becomes no value.
        const std::optional<double> last =
            lastReceive_ != 0 ? std::optional<double>(mrapi::LocalTimeToUTC(lastReceive_)) : std::nullopt;
        if (append) {
            SQLite::Statement st(db.Db(),
                                 "INSERT INTO AMRRCV (ID_CHN, NAME, DESCRIPTION, AUTOSTART, ENABLED, LAST_RECEIVE, "
                                 "LOG_FILENAME, GENERATE_EVENTS) VALUES (:ID, :NAME, :DESCRIPTION, :AUTOSTART, :ENABLED, "
                                 ":LAST_RECEIVE, :LOG, :EVENTS)");
            st.bind(":ID", channelId_);
            st.bind(":NAME", name_);
            st.bind(":DESCRIPTION", description_);
            st.bind(":AUTOSTART", autoStart_ ? 1 : 0);
            st.bind(":ENABLED", enabled_ ? 1 : 0);
            BindTime(st, ":LAST_RECEIVE", last);
            st.bind(":LOG", logFileName_);
            st.bind(":EVENTS", generateEvents_ ? 1 : 0);
            RetryRecordLock([&] { return st.exec(); });
            id = channelId_;
        } else {
            // Without a receive time the statement leaves the column out, so a time already stored
            // is not overwritten with NULL.
            SQLite::Statement st(db.Db(),
                                 last ? "UPDATE AMRRCV SET ENABLED=:ENABLED, LAST_RECEIVE=:LAST_RECEIVE WHERE ID_CHN=:ID"
                                      : "UPDATE AMRRCV SET ENABLED=:ENABLED WHERE ID_CHN=:ID");
            st.bind(":ENABLED", enabled_ ? 1 : 0);
            if (last) BindTime(st, ":LAST_RECEIVE", last);
            st.bind(":ID", id_);
            // exec answers the number of changed rows; 0 means that the row is gone.
            if (RetryRecordLock([&] { return st.exec(); }) == 0)
                throw EReceiverException("Receiver with ID " + std::to_string(id_) + " does not exist!");
            id = id_;
        }
        // The fields have been bound by now, so other threads need not wait for them during the
        // commit.
        g.unlock();
        tr.Commit();
    }
    if (append) {
        {
            // The new id is taken over only after the commit, so a failed insert leaves the
            // receiver with its former id.
            std::unique_lock g(lock_);
            id_ = id;
        }
        LoadDriver(db, id);
    }
    // Posted after the commit, so whoever reads the row in answer finds the new values.
    PostMainFormMessage(WM_AMR_DATACHANGED, okReceivers, id);
}

void TReceiver::SetEnabled(TDbConnection& db, bool value) {
    {
        // The lock ends with this block because Save locks the same mutex again.
        std::unique_lock g(lock_);
        enabled_ = value;
    }
    Save(db, false);
}

void TReceiver::SetRunning(bool value) {
    std::unique_lock g(lock_);
    running_ = value;
}

// Deletes the row, then the log, then tells the main form. If the row does not exist it throws,
// and the log stays.
void TReceiver::DeleteFromDatabase(TDbConnection& db) {
    const std::int32_t id = Id();
    {
        TNestedTransaction tr(db);
        SQLite::Statement st(db.Db(), "DELETE FROM AMRRCV WHERE ID_CHN=?");
        st.bind(1, id);
        if (RetryRecordLock([&] { return st.exec(); }) == 0)
            throw EReceiverException("Receiver with ID " + std::to_string(id) + " does not exist!");
        tr.Commit();
    }
    // The log goes once its row is gone for good.
    {
        std::unique_lock g(lock_);
        if (logHandle_ >= 0) {
            if (auto manager = GetLogFileManager()) manager->DeleteLog(logHandle_);
            // With -1 the destructor does not try to close the deleted log.
            logHandle_ = -1;
        }
    }
    PostMainFormMessage(WM_AMR_RECEIVERDELETED, okReceivers, id);
}

// Writes the line to the receiver's own log and to the global log, each only if it is open. notify
// concerns the receiver's log alone; a global line is announced every time. Callers pass false for
// the first of several lines, so the form is told once.
void TReceiver::WriteResultsLog(const std::string& text, bool notify) {
    const std::uint32_t colour = LogColour(kReceiverColourElement);
    const int handle = LogHandle();
    auto manager = GetLogFileManager();
    if (manager && handle >= 0) {
        manager->WriteLine(handle, lsBasic, colour, text);
        if (notify) PostMainFormMessage(WM_AMR_RESULTSLOGCHANGED, okReceivers, Id());
    }
    if (manager && GlobalLogHandle() >= 0) {
        manager->WriteLine(GlobalLogHandle(), lsBasic, colour, text);
        PostMainFormMessage(WM_AMR_GLOBALRESULTSLOG, 0, 0);
    }
}

// The same two targets as WriteResultsLog, at detail level and with every line announced. Drivers
// reach it through LogCallback, so it may run on a thread of theirs.
void TReceiver::DetailsLog(const std::string& line) {
    const std::uint32_t colour = LogColour(kReceiverColourElement);
    const int handle = LogHandle();
    auto manager = GetLogFileManager();
    if (manager && handle >= 0) {
        manager->WriteLine(handle, lsDetail, colour, line);
        PostMainFormMessage(WM_AMR_DETAILSLOGCHANGED, okReceivers, Id());
    }
    if (manager && GlobalLogHandle() >= 0) {
        manager->WriteLine(GlobalLogHandle(), lsDetail, colour, line);
        PostMainFormMessage(WM_AMR_GLOBALDETAILSLOG, 0, 0);
    }
}

namespace {

// object is the receiver that StartReceive handed to the driver, so that receiver has to live
// until its session is stopped.
void DataCallback(void* object, std::int32_t meterRequestId, const std::uint8_t* siteIdentifier) {
    static_cast<TReceiver*>(object)->ReceiveData(meterRequestId, siteIdentifier);
}

void LogCallback(void* object, const char16_t* text) {
    static_cast<TReceiver*>(object)->DetailsLog(mrapi::ReadSetupText(text));
}

}  // namespace

// Opens the session in the driver and keeps the module and receive id for ReceiveData and
// StopReceive. On any failure the running flag and the session count are taken back and the
// exception goes on to the caller.
void TReceiver::StartReceive(const fs::path& databaseFolder) {
    // Held to the end: data that arrives on a driver thread while the session opens waits here,
    // and then finds module_ and receiveId_ set.
    std::unique_lock big(ReceiversLock());
    {
        std::unique_lock g(lock_);
        folder_ = databaseFolder;
        running_ = true;
    }
    // Balanced by one decrement, either in the handler below or at the end of StopReceive.
    ++TReceiverThread::RunningSessions();
    try {
        const std::string name = Name();
        WriteResultsLog(Format2("%s: %s.", "Receive started", name), false);
        WriteResultsLog(kLogSeparator, true);
        TDbConnection db("SeReceiverStart", "DbReceiverStart", databaseFolder);
        if (GenerateEvents()) WriteReceiverOccurrence(db, Id(), rcReceiverStart, Format2("%s: %s", "Receiver name", name));
        TModuleHandle module = AcquireDriver(0, DriverId(), 0);
        if (!module)
            throw mrapi::EMrapiError(Format1("Driver \"%s\" is not completely installed. Contact driver supplier.",
                                             DriverName()));
        const std::u16string setup = SetupSource().channelSetup(db, ChannelId());
        std::int32_t receiveId = 0;
        // lock_ is not held during the driver call, so a log callback made from inside it can take
        // the lock in DetailsLog.
        try {
            receiveId = MrapiStartReceive(module, setup.c_str(), TMrapiReceiveDataCallback{DataCallback, this},
                                          TMrapiLogCallback{LogCallback, this});
        } catch (...) {
            ReleaseDriver(module);
            throw;
        }
        // From here on the session owns the acquired driver, and StopReceive releases it.
        std::unique_lock g(lock_);
        module_ = module;
        receiveId_ = receiveId;
    } catch (...) {
        // Not running after all: the next pass of the thread tries again.
        SetRunning(false);
        --TReceiverThread::RunningSessions();
        throw;
    }
}

// Does nothing if the receiver is not running, so the session count goes down once for each start.
void TReceiver::StopReceive() {
    std::unique_lock big(ReceiversLock());
    TModuleHandle module;
    std::int32_t receiveId;
    fs::path folder;
    {
        std::unique_lock g(lock_);
        if (!running_) return;
        module = module_;
        receiveId = receiveId_;
        folder = folder_;
        // Cleared before the driver is stopped: a data callback that gets its turn later finds no
        // module and returns.
        receiveId_ = 0;
        module_ = nullptr;
    }
    // module is null when an earlier call stopped the driver but then failed while recording the
    // occurrence; the driver is not stopped a second time.
    if (module) {
        // The session is closed while the driver is still held, and only then is the driver
        // released.
        MrapiStopReceive(module, receiveId);
        ReleaseDriver(module);
    }
    const std::string name = Name();
    WriteResultsLog(Format2("%s: %s.", "Receive finished", name), false);
    WriteResultsLog(kLogSeparator, true);
    if (GenerateEvents()) {
        TDbConnection db("SeReceiverStop", "DbReceiverStop", folder);
        WriteReceiverOccurrence(db, Id(), rcReceiverStop, Format2("%s: %s", "Receiver name", name));
    }
    SetRunning(false);
    --TReceiverThread::RunningSessions();
}

// Handles one delivery: finds the meter by its site identifier, drains the driver's readouts,
// fetches pending channel and meter events, stores all occurrences together and logs a summary.
// Readouts of an unknown meter are drained too, but not stored.
void TReceiver::ReceiveData(std::int32_t meterRequestId, const std::uint8_t* siteIdentifier) {
    // Deliveries are handled one at a time, and StopReceive cannot close the session in the middle
    // of one.
    std::unique_lock big(ReceiversLock());
    TModuleHandle module;
    std::int32_t receiveId;
    fs::path folder;
    std::int32_t channel;
    {
        std::shared_lock g(lock_);
        module = module_;
        receiveId = receiveId_;
        folder = folder_;
        channel = channelId_;
    }
    if (!module) return;  // no open session
    // The identifier starts with a length byte: 3, 'A', 'B', 'C' gives "ABC". A null pointer gives
    // an empty text.
    const std::string site = siteIdentifier ? std::string(reinterpret_cast<const char*>(siteIdentifier + 1),
                                                          siteIdentifier[0])
                                            : std::string();
    // The callback runs on a driver thread: it has a connection of its own.
    TDbConnection db("SeReceiverData", "DbReceiverData", folder);
    const TReceiverSetupSource source = SetupSource();
    std::vector<TMrapiEvent> occurrences;
    // Adapts the log functions' writer to WriteResultsLog, which picks the colour itself; the
    // colour passed in is ignored.
    const TLogWriter writer = [this](const std::string& line, std::uint32_t, bool notify) {
        WriteResultsLog(line, notify);
    };

    // -1 stands for no matching meter and is tested as such to the end of the method.
    std::int32_t point = -1;
    std::string siteName, customer;
    {
        SQLite::Statement q(db.Db(), "SELECT ID_MST, ID_CHN FROM AMRMST ORDER BY ID_MST");
        while (q.executeStep()) {
            const std::int32_t id = q.getColumn(0).getInt();
            const std::u16string setup = source.meterSetup(db, id);
            // The driver does the comparison, against the setup of each meter in turn. The first
            // match in ID_MST order wins.
            if (MrapiCompareSiteIdentifier(module, siteIdentifier, setup.c_str())) {
                point = id;
                // A meter without a channel of its own is counted under the receiver's channel.
                channel = q.getColumn(1).isNull() ? channel : q.getColumn(1).getInt();
                break;
            }
        }
    }
    if (point >= 0) {
        SQLite::Statement q(db.Db(), "SELECT SITE, CSTNAM FROM AMRMST WHERE ID_MST=?");
        q.bind(1, point);
        if (q.executeStep()) {
            siteName = q.getColumn(0).getString();
            customer = q.getColumn(1).getString();
        }
    }

    auto readout = std::make_unique<TMrapiMeterReadout>();
    // channelState starts at 1 because 0 is the value that triggers the channel fetch below;
    // without any readout, neither kind of event is fetched.
    std::uint8_t meterPending = 0, channelState = 1;
    for (int guard = 0; guard < kMaxOccurrencesPerCall; ++guard) {
        *readout = TMrapiMeterReadout{};
        const std::uint8_t r = MrapiGetMeterReadout(module, meterRequestId, readout.get());
        if (r == rrNoneLeft || r == rrNoSuchRequest) break;
        // Taken before the test for an unknown meter, so its events are fetched too. The values of
        // the last readout count.
        meterPending = readout->meterEventsPending;
        channelState = readout->channelEventState;
        if (r != rrCopied || point < 0) continue;
        bool exchanged = false;
        // Read before this readout is stored, so the comparison is with the meter known until now.
        const std::string current = source.currentMeterId(db, point);
        const std::string meterId = Text(readout->meterId);
        // With no current meter id on record there is nothing to compare, and the readout does not
        // count as an exchange.
        if (!current.empty() && current != meterId) {
            occurrences.push_back(MakeOccurrence(
                kOccMeterExchanged, Format2("Meter with MeterID %s was changed for meter with MeterID %s.", current,
                                            meterId)));
            LogOccurrence(readout.get(), occurrences.back(), false, siteName, customer, writer);
            WriteServiceRec(db, point, *readout);
            exchanged = true;
        }
        const bool stored = StoreMeterReadout(db, *readout, point);
        LogReadout(*readout, db, LogColour(kReceiverColourElement), siteName, customer, false, writer);
        // After an exchange the readout is stored and logged, but not checked for thresholds or
        // progress. The same holds for a readout that was not stored.
        if (!exchanged && stored) {
            // Remembers where the new occurrences begin, so that those of earlier readouts are not
            // logged again.
            const std::size_t before = occurrences.size();
            CheckThresholds(db, *readout, occurrences, point);
            CheckProgress(db, *readout, occurrences, point);
            for (std::size_t i = before; i < occurrences.size(); ++i)
                LogOccurrence(readout.get(), occurrences[i], false, siteName, customer, writer);
        }
    }
    bool channelFetched = false;
    if (channelState == 0) {
        channelFetched = true;
        // The event is recorded before the answer is tested, so the one that comes with "no more"
        // is kept as well.
        for (int guard = 0; guard < kMaxOccurrencesPerCall; ++guard) {
            TMrapiEvent e{};
            const bool more = MrapiGetChannelEvent(module, receiveId, &e);
            occurrences.push_back(e);
            LogOccurrence(nullptr, e, false, siteName, customer, writer);
            if (!more) break;
        }
    }
    // Same pattern as for the channel, but asked by meter request id instead of receive id.
    if (meterPending != 0) {
        for (int guard = 0; guard < kMaxOccurrencesPerCall; ++guard) {
            TMrapiEvent e{};
            const bool more = MrapiGetMeterEvent(module, meterRequestId, &e);
            occurrences.push_back(e);
            LogOccurrence(nullptr, e, false, siteName, customer, writer);
            if (!more) break;
        }
    }
    // An unknown meter is reported only if no channel events were fetched; a delivery that brought
    // those is not reported as unknown.
    if (point < 0 && !channelFetched) {
        occurrences.push_back(
            MakeOccurrence(kOccUnknownSiteIdentifier, Format1("Meter with Site Identifier \"%s\" does not exist.", site)));
        LogOccurrence(nullptr, occurrences.back(), false, {}, {}, writer);
    }
    TOccurrenceCounters counters;
    // Also runs when no meter was found, with point at -1; the counters feed the summary below.
    UpdateMeterOccurrences(db, occurrences, point, channel, counters, channelState);

    char summary[512];
    // Gives, for example, "Receive done: North, 0 error(s), 2 warning(s), 1 info(s)."; a longer
    // text is cut to 511 characters.
    std::snprintf(summary, sizeof summary, "%s: %s, %d %s, %d %s, %d %s.", "Receive done", Name().c_str(),
                  counters.errors, "error(s)", counters.warnings, "warning(s)", counters.infos, "info(s)");
    WriteResultsLog(summary, false);
    WriteResultsLog(kLogSeparator, true);
    DetailsLog("");
    DetailsLog(summary);
    DetailsLog(kLogSeparator);
}

// Getters answer a copy made under the shared lock, so no caller keeps a reference into a field
// that another thread may change.
#define RECEIVER_GET(type, name, field) \
    type TReceiver::name() const {      \
        std::shared_lock g(lock_);      \
        return field;                   \
    }
// Setters change the field in memory only; writing it to the database is left to Save.
#define RECEIVER_SET(type, name, field) \
    void TReceiver::name(type value) {  \
        std::unique_lock g(lock_);      \
        field = std::move(value);       \
    }
// enabled_ and running_ get no setter here: SetEnabled also saves the row, and SetRunning is
// written out above.
RECEIVER_GET(std::int32_t, Id, id_)
RECEIVER_GET(std::string, Name, name_)
RECEIVER_SET(std::string, SetName, name_)
RECEIVER_GET(std::string, Description, description_)
RECEIVER_SET(std::string, SetDescription, description_)
RECEIVER_GET(std::int32_t, ChannelId, channelId_)
RECEIVER_SET(std::int32_t, SetChannelId, channelId_)
RECEIVER_GET(bool, AutoStart, autoStart_)
RECEIVER_SET(bool, SetAutoStart, autoStart_)
RECEIVER_GET(bool, Enabled, enabled_)
RECEIVER_GET(double, LastReceive, lastReceive_)
RECEIVER_SET(double, SetLastReceive, lastReceive_)
RECEIVER_GET(std::string, LogFileName, logFileName_)
RECEIVER_SET(std::string, SetLogFileName, logFileName_)
RECEIVER_GET(bool, GenerateEvents, generateEvents_)
RECEIVER_SET(bool, SetGenerateEvents, generateEvents_)
RECEIVER_GET(int, LogHandle, logHandle_)
RECEIVER_GET(bool, Running, running_)
RECEIVER_GET(std::int32_t, DriverId, driverId_)
RECEIVER_GET(std::string, DriverName, driverName_)
RECEIVER_GET(std::int32_t, ReceiveId, receiveId_)
#undef RECEIVER_GET
#undef RECEIVER_SET

TReceiver& TReceiverList::AddById(TDbConnection& db, std::int32_t id) {
    // The receiver is loaded completely before it enters the list, so the thread cannot meet a
    // half-filled one; if loading throws, the list is unchanged.
    auto receiver = std::make_unique<TReceiver>();
    receiver->Load(db, id);
    // A newly added receiver starts out as its auto-start setting says, whatever ENABLED held; the
    // thread acts on it in its next pass.
    receiver->SetEnabled(db, receiver->AutoStart());
    std::unique_lock g(lock_);
    items_.push_back(std::move(receiver));
    return *items_.back();
}

// The row goes first: if that throws, the receiver stays in the list. Erasing destroys the object,
// so references to it end here, and later receivers move down one index.
void TReceiverList::DeleteByIndex(TDbConnection& db, int index) {
    TReceiver& r = GetItem(index);
    r.DeleteFromDatabase(db);
    std::unique_lock g(lock_);
    items_.erase(items_.begin() + index);
}

int TReceiverList::GetCount() const {
    std::shared_lock g(lock_);
    return static_cast<int>(items_.size());
}

// The reference outlives the list lock. It stays good when the vector grows, because the items are
// held by pointer, but not after the receiver is deleted.
TReceiver& TReceiverList::GetItem(int index) const {
    std::shared_lock g(lock_);
    if (index < 0 || index >= static_cast<int>(items_.size()))
        throw EReceiverException("Receiver index " + std::to_string(index) + " is out of range");
    return *items_[static_cast<std::size_t>(index)];
}

// Takes each receiver's lock_ inside the list's lock, so a thread holding a receiver's lock_ must
// not call into the list. Answers -1 if the id is not there.
int TReceiverList::IndexOfId(std::int32_t id) const {
    std::shared_lock g(lock_);
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->Id() == id) return static_cast<int>(i);
    return -1;
}

// Answers null for an unknown id; the list keeps ownership of the receiver.
TReceiver* TReceiverList::FindById(std::int32_t id) const {
    std::shared_lock g(lock_);
    for (const auto& r : items_)
        if (r->Id() == id) return r.get();
    return nullptr;
}

// The pause handshake and the thread's wait.
struct TReceiverThread::State {
    // Guards the three flags below.
    std::mutex lock;
    // Serves both directions, the thread waiting for requests and a caller waiting for the pause,
    // hence notify_all throughout.
    std::condition_variable wake;
    bool pauseRequested = false;
    bool resumeRequested = false;
    bool terminated = false;
    std::thread thread;
};

namespace {
// Guards instance. PauseReceivers holds it for its whole wait, so the destructor cannot take the
// object away meanwhile.
std::mutex instanceLock;
TReceiverThread* instance = nullptr;
}  // namespace

// Counts sessions across all receivers; the thread reads it to report activity.
std::atomic<int>& TReceiverThread::RunningSessions() {
    static std::atomic<int> count{0};
    return count;
}

TReceiverThread::TReceiverThread(TReceiverList& list, fs::path databaseFolder)
    : list_(list), folder_(std::move(databaseFolder)), runCount_(RunningSessions()), state_(std::make_unique<State>()) {
    {
        std::lock_guard g(instanceLock);
        instance = this;
    }
    // Started last, because Run uses the members set up before it.
    state_->thread = std::thread([this] { Run(); });
}

// Unregisters first, so no new pause request finds this object, then ends the thread. The join
// also waits for Run to stop the running receivers, so the list must still exist at that point.
TReceiverThread::~TReceiverThread() {
    {
        std::lock_guard g(instanceLock);
        if (instance == this) instance = nullptr;
    }
    {
        std::lock_guard g(state_->lock);
        state_->terminated = true;
    }
    state_->wake.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
}

// Makes a pass over the receivers, then waits up to 100 milliseconds, or less if a pause or the
// end is requested. Leaving the loop stops whatever still runs.
void TReceiverThread::Run() {
    for (;;) {
        {
            std::lock_guard g(state_->lock);
            if (state_->terminated) break;
        }
        if (OnActivity) OnActivity(runCount_.load() > 0);
        try {
            // Goes from the end, so removing a receiver does not shift those still to come. If the
            // list shrinks below i, GetItem throws and the handler below ends the pass.
            for (int i = list_.GetCount() - 1; i >= 0; --i) {
                {
                    std::lock_guard g(state_->lock);
                    // Leaves only the inner loop; the wait below then returns at once and ends the
                    // outer one.
                    if (state_->terminated) break;
                }
                TReceiver& r = list_.GetItem(i);
                // Enabled is the wanted state and Running the actual one; only a difference
                // between them leads to action.
                if (r.Enabled() && !r.Running())
                    r.StartReceive(folder_);
                else if (!r.Enabled() && r.Running())
                    r.StopReceive();
            }
        } catch (const std::exception& e) {
            if (OnError) OnError(e);
        }
        std::unique_lock g(state_->lock);
        // Waiting releases the lock, so requests can be set meanwhile. The predicate also catches
        // a request made during the pass, before the wait began.
        state_->wake.wait_for(g, std::chrono::milliseconds(100),
                              [this] { return state_->terminated || state_->pauseRequested; });
        if (state_->terminated) break;
        if (state_->pauseRequested) {
            state_->pauseRequested = false;
            // Tells PauseReceivers that the pass is over. While suspended, this thread starts and
            // stops nothing, but sessions already open stay open and can still deliver data.
            suspended_ = true;
            state_->wake.notify_all();
            // The end of the thread also breaks the pause; the test at the top of the loop then
            // leaves.
            state_->wake.wait(g, [this] { return state_->terminated || state_->resumeRequested; });
            state_->resumeRequested = false;
            suspended_ = false;
        }
    }
    for (int i = list_.GetCount() - 1; i >= 0; --i) {
        // The try is inside the loop, so a receiver that fails to stop does not keep the others
        // running.
        try {
            TReceiver& r = list_.GetItem(i);
            if (r.Running()) r.StopReceive();
        } catch (const std::exception& e) {
            if (OnError) OnError(e);
        }
    }
    if (OnActivity) OnActivity(false);
}

// Asks the thread to suspend and waits until it has. When the time runs out it returns all the
// same; the request stays set, and the thread suspends once its pass ends.
void TReceiverThread::PauseReceivers() {
    std::lock_guard guard(instanceLock);
    if (!instance) return;
    State& s = *instance->state_;
    std::unique_lock g(s.lock);
    // Drops a resume left over from a call made with no pause in effect, which would otherwise end
    // this pause at once.
    s.resumeRequested = false;
    s.pauseRequested = true;
    s.wake.notify_all();
    // Bounded: a pass that hangs in a driver must not hang the caller for ever.
    s.wake.wait_for(g, std::chrono::seconds(30), [&] { return instance->suspended_.load() || s.terminated; });
}

void TReceiverThread::ResumeReceivers() {
    std::lock_guard guard(instanceLock);
    if (!instance) return;
    State& s = *instance->state_;
    {
        std::lock_guard g(s.lock);
        // Withdraws a pause that the thread has not taken up yet, so it does not suspend after the
        // resume.
        s.pauseRequested = false;
        s.resumeRequested = true;
    }
    s.wake.notify_all();
}

}  // namespace engine
