/*
 * Holds the driver's single runtime and the C functions through which a host drives it. MRAPI_INIT
 * builds the definition tables and the channel list; the host then requests a channel, queues
 * meters on it, polls their state, events and readouts by id, and ends with MRAPI_DONE. Channel,
 * meter and scan requests hold the session lock shared while Init and Done take it exclusively, so
 * the tables cannot disappear under a running request. Polling a meter goes through the pending
 * registry, which has its own lock. A failure shows as a neutral return value, with class and
 * message kept for MRAPI_GET_LAST_ERROR.
 */
#include "framework/Un_MrapiExports.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "framework/Un_CounterList.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_MrapiTexts.h"
#include "framework/Un_ParamsDescription.h"
#include "framework/Un_ScanChannelsAncestor.h"

namespace mrapi {

// ---------------------------------------------------------------------------
// TDriverRuntime

void ShowAboutWithMeterTypes(const TDriverContract& contract, std::intptr_t hostWindow) {
    // Before MRAPI_INIT there is no meter type table, so the dialog is shown with an empty list
    // instead of failing.
    std::vector<std::string> names;
    const auto& rt = TDriverRuntime::Get();
    if (rt.Initialised()) {
        const auto& types = rt.MeterTypes();
        for (std::int32_t i = 0; i < types.MeterTypeCount(); ++i) names.push_back(types.MeterTypeName(i));
    }
    ShowDriverAbout(contract, hostWindow, names);
}

TDriverRuntime& TDriverRuntime::Get() {
    // Built on the first call, with thread-safe initialisation guaranteed by the language; its
    // destructor runs Done when the library or process ends.
    static TDriverRuntime runtime;
    return runtime;
}

// A host that unloads without MRAPI_DONE still gets every thread joined
// before the code they run goes away.
TDriverRuntime::~TDriverRuntime() { Done(); }

void TDriverRuntime::Init(std::intptr_t hostWindow, const std::filesystem::path& driverFile,
                          const std::filesystem::path& dataRoot) {
    std::unique_lock session(sessionLock_);
    // A second Init ends the running session first. The lock is released around Done because Done
    // takes the same lock itself and a shared_mutex cannot be locked twice by one thread.
    if (channels_) {
        session.unlock();
        Done();
        session.lock();
    }
    const TDriverContract& contract = DriverContract();

    // The data folder is named after the driver file without its extension: data root /var/data
    // and driver /opt/drv/abc.so give /var/data/abc/.
    std::filesystem::path folder = dataRoot;
    folder /= driverFile.stem();
    std::error_code ec;
    // An existing folder is no error here. The error_code overload keeps filesystem exceptions
    // out, so the host gets an EMrapiError that names the folder.
    std::filesystem::create_directories(folder, ec);
    if (ec) throw EMrapiError("Cannot create folder " + folder.string() + ": " + ec.message());
    std::string dataFolder = folder.string();
    if (dataFolder.empty() || dataFolder.back() != '/') dataFolder += '/';

    const std::filesystem::path home = driverFile.parent_path();
    // The tables are built in locals and moved into the members only after all of them have
    // loaded. If a constructor throws, the members are left as they were and channels_ stays null,
    // so the driver still counts as not initialised.
    auto meterTypes = std::make_unique<TIniFileTypes>(home / "amrmtp.rof", contract.DriverNumber());
    auto mediums = std::make_unique<TMediumIniFile>(home / "amrmdm.rof");
    auto counters = std::make_unique<TCounterIniFile>(home / "amrcnd.rof");
    auto files = std::make_unique<TDefinitionFiles>(TDefinitionFiles{*meterTypes, *mediums, *counters});
    const auto limit = meterTypes->ReadDriverInteger("gnr_MaxActiveChannels", TChannelList::kDefaultLimit);

    // The services hold plain pointers. The id counters and the registry are members of the
    // runtime and outlive any channel list; neither Init nor Done resets the counters, so
    // numbering goes on across sessions.
    TDriverServices services;
    services.contract = &contract;
    services.channelIds = &channelIds_;
    services.meterIds = &meterIds_;
    services.pending = &pending_;
    services.files = files.get();

    hostWindow_ = hostWindow;
    driverPath_ = driverFile;
    dataFolder_ = std::move(dataFolder);
    // Moving a unique_ptr leaves the object at its address, so services.files and the tables that
    // files was built from stay valid after these moves.
    meterTypes_ = std::move(meterTypes);
    mediums_ = std::move(mediums);
    counters_ = std::move(counters);
    files_ = std::move(files);
    // Set last, because Initialised() and the restart test in Init look at this pointer alone.
    channels_ = std::make_unique<TChannelList>(services, static_cast<std::int32_t>(limit));
}

void TDriverRuntime::Done() {
    // Waits until the exports that hold the session lock shared have returned, and keeps new ones
    // out during the teardown.
    std::unique_lock session(sessionLock_);
    // The order matters: the channels go first because they and their meters use the registry and
    // the definition files through the services. The files object goes before the three tables it
    // was built from. Calling Done twice is harmless, since a reset of an empty pointer does
    // nothing.
    channels_.reset();
    EndChannelScans();
    pending_.Clear();
    files_.reset();
    counters_.reset();
    mediums_.reset();
    meterTypes_.reset();
}

bool TDriverRuntime::Initialised() const { return channels_ != nullptr; }

TChannelList& TDriverRuntime::Channels() const {
    // Turns a call before MRAPI_INIT or after MRAPI_DONE into an ordinary driver error. The
    // reference is good only while the session lasts, so callers keep the session lock while they
    // use it.
    if (!channels_) throw EMrapiError("The driver is not initialised");
    return *channels_;
}

const TDefinitionFiles& TDriverRuntime::Files() const {
    if (!files_) throw EMrapiError("The driver is not initialised");
    return *files_;
}

const TIniFileTypes& TDriverRuntime::MeterTypes() const {
    if (!meterTypes_) throw EMrapiError("The driver is not initialised");
    return *meterTypes_;
}

namespace {

TDrvSetup DecodeChannelSetup(const char16_t* text) {
    auto setup = DriverContract().StrToChannelSetup(ReadSetupText(text));
    // Text that does not decode gets the "must be filled" message. A setup that decodes but is
    // refused by the driver is reported separately, as invalid, by the export that asked for it.
    if (!setup) throw EMRAPIChannelSetupParamError(kSetupMustBeFilled);
    return std::move(*setup);
}

TDrvSetup DecodeMeterSetup(const char16_t* text) {
    auto setup = DriverContract().StrToMeterSetup(ReadSetupText(text));
    // Same rule as for channels but with the meter class, so the host can tell which of its setups
    // was at fault.
    if (!setup) throw EMRAPIMeterSetupParamError(kSetupMustBeFilled);
    return std::move(*setup);
}

// The meter request after the setup decoded: every failure is false.
bool QueueMeter(TDriverRuntime& rt, std::int32_t channelRequestId, TDrvSetup setup, const char16_t* countersSetup,
                std::int32_t eventHandle, std::int32_t* meterRequestId, std::int32_t* maxDuration) {
    const TDriverContract& contract = DriverContract();
    // The cheap refusals come first, before a meter object or an id exists.
    if (!contract.IsMeterSetupValid(setup)) return false;
    auto channel = rt.Channels().FindChannel(channelRequestId);
    if (!channel) return false;
    // Throws on a malformed counters selection; MRAPI_METER_READOUT_REQUEST turns that into a
    // plain 0.
    auto counters = StrToCountersSetup(ReadSetupText(countersSetup), contract.IdentificationName());

    TMeterParams params;
    params.channel = channel;
    // The type has to be read before the setup is moved into params two lines further down.
    params.meterType = contract.MeterTypeOf(setup);
    params.meterTypeName = rt.MeterTypes().MeterTypeNameOfId(params.meterType);
    params.setup = std::move(setup);
    params.counters = std::move(counters);
    params.event = eventHandle;
    params.registry = &rt.Pending();
    params.files = &rt.Files();
    params.driverName = contract.IdentificationName();
    // Taken after the steps above that can fail, so a request refused there uses up no id.
    params.id = rt.MeterIds().Next();
    auto meter = contract.CreateMeter(std::move(params));
    if (!meter) return false;
    // Asked before the meter is queued, because from then on the channel thread may already be
    // reading it.
    const std::int32_t duration = meter->MaxDuration();
    // The registry first would let a host find a meter no channel will read;
    // the queue first is safe because nobody knows the id yet.
    if (!channel->AppendMeter(meter)) return false;
    // From here on the host can reach the meter by id. A meter refused by AppendMeter was not
    // registered, so there is nothing to undo on that path.
    rt.Pending().Add(meter);
    if (meterRequestId != nullptr) *meterRequestId = meter->Id();
    if (maxDuration != nullptr) *maxDuration = duration;
    return true;
}

}  // namespace
}  // namespace mrapi

using namespace mrapi;

// ---------------------------------------------------------------------------
// Lifecycle and identity

MRAPI_EXPORT void MRAPI_INIT(std::intptr_t appHandle, const char16_t* driverFileName, const char16_t* dataRoot,
                             std::int32_t) {
    // The last argument of the export is ignored. Init takes the session lock itself, so none is
    // taken here.
    GuardExportVoid([&] {
        TDriverRuntime::Get().Init(appHandle, std::filesystem::path(ReadSetupText(driverFileName)),
                                   std::filesystem::path(ReadSetupText(dataRoot)));
    });
}

MRAPI_EXPORT void MRAPI_DONE() {
    GuardExportVoid([] { TDriverRuntime::Get().Done(); });
}

MRAPI_EXPORT std::int32_t MRAPI_DRIVER_VERSION() {
    // Needs no session, so a host can check the interface version before MRAPI_INIT.
    return GuardExport<std::int32_t>(kMrapiInterfaceVersion, [] { return kMrapiInterfaceVersion; });
}

MRAPI_EXPORT void MRAPI_IDENTIFY_DRIVER(std::int32_t* driverId, char16_t* name) {
    GuardExportVoid([&] {
        const TDriverContract& contract = DriverContract();
        // Either output may be null when the host wants just the other one.
        if (driverId != nullptr) *driverId = contract.DriverNumber();
        if (name != nullptr) WriteSetupText(name, contract.IdentificationName());
    });
}

MRAPI_EXPORT void MRAPI_DESCRIBE_DRIVER(char16_t* name, char16_t* description) {
    GuardExportVoid([&] {
        const TDriverContract& contract = DriverContract();
        if (name != nullptr) WriteSetupText(name, contract.IdentificationName());
        if (description != nullptr) WriteSetupText(description, contract.Description());
    });
}

MRAPI_EXPORT void MRAPI_ABOUT_DRIVER() {
    GuardExportVoid([] { DriverContract().AboutDriver(TDriverRuntime::Get().HostWindow()); });
}

// ---------------------------------------------------------------------------
// Information

MRAPI_EXPORT std::uint8_t MRAPI_GET_DRIVER_INFO(std::uint8_t query) {
    // Answered by the driver contract alone, without a session.
    return GuardExport<std::uint8_t>(0, [&] { return DriverContract().DriverInfo(query) ? 1 : 0; });
}

MRAPI_EXPORT std::uint8_t MRAPI_GET_CHANNEL_INFO(const char16_t* channelSetup, std::uint8_t query) {
    return GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        const auto setup = DriverContract().StrToChannelSetup(ReadSetupText(channelSetup));
        // Undecodable text is answered with 0 and leaves no last error, unlike in
        // MRAPI_CHANNEL_READOUT_REQUEST. Queries above cqPassiveMode are refused before the driver
        // sees them.
        if (!setup || query > cqPassiveMode) return 0;
        return DriverContract().ChannelInfo(*setup, query) ? 1 : 0;
    });
}

MRAPI_EXPORT std::uint8_t MRAPI_GET_METER_INFO(const char16_t* meterSetup, std::uint8_t query) {
    return GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        const auto setup = DriverContract().StrToMeterSetup(ReadSetupText(meterSetup));
        // mqSetupValid is the one query answered, and it tells whether the text decodes; other
        // queries give 0.
        return setup && query == mqSetupValid ? 1 : 0;
    });
}

MRAPI_EXPORT std::uint8_t MRAPI_GET_COUNTER_LIST(const char16_t* meterSetup, TMrapiCounterInfo* counters,
                                                 std::int32_t* count) {
    return GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        auto& rt = TDriverRuntime::Get();
        // Keeps the definition files alive until the list is filled, as Done has to wait for this
        // lock.
        std::shared_lock session(rt.SessionLock());
        const TDrvSetup setup = DecodeMeterSetup(meterSetup);
        const std::int32_t n = GetCounterList(rt.Files(), DriverContract().MeterTypeOf(setup), counters);
        // Written after the list was built, so a failure leaves the host's count untouched.
        if (count != nullptr) *count = n;
        return 1;
    });
}

// ---------------------------------------------------------------------------
// Dialogs

MRAPI_EXPORT std::uint8_t MRAPI_SETUP_CHANNEL(char16_t* channelSetup, char16_t* channelSetupDescription,
                                              TMrapiShortString<127>* summary) {
    return GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        // The dialog works on local strings. The host's buffers are written only after the driver
        // reports success, so a dialog that returns false changes nothing. No session lock is
        // held, so an open dialog does not hold up MRAPI_DONE.
        std::string setup = ReadSetupText(channelSetup), description, line;
        if (!DriverContract().SetupChannel(TDriverRuntime::Get().HostWindow(), setup, description, line)) return 0;
        if (channelSetup != nullptr) WriteSetupText(channelSetup, setup);
        if (channelSetupDescription != nullptr) WriteSetupText(channelSetupDescription, description);
        if (summary != nullptr) WriteShortString(*summary, line);
        return 1;
    });
}

MRAPI_EXPORT std::uint8_t MRAPI_SETUP_METER(char16_t* meterSetup, char16_t* meterSetupDescription,
                                            std::int32_t* meterType, TMrapiShortString<127>* summary) {
    return GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        std::string setup = ReadSetupText(meterSetup), description, line;
        // Stays local like the texts, and reaches the host only when the dialog succeeds.
        std::int32_t type = 0;
        if (!DriverContract().SetupMeter(TDriverRuntime::Get().HostWindow(), setup, description, type, line))
            return 0;
        if (meterSetup != nullptr) WriteSetupText(meterSetup, setup);
        if (meterSetupDescription != nullptr) WriteSetupText(meterSetupDescription, description);
        if (meterType != nullptr) *meterType = type;
        if (summary != nullptr) WriteShortString(*summary, line);
        return 1;
    });
}

MRAPI_EXPORT std::uint8_t MRAPI_GET_EXTENDED_FUNCTIONS(std::uint8_t group, char16_t* list) {
    return GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        // The pairs are flattened into one list, caption first: two functions give four items, and
        // the host reads them back two at a time.
        std::vector<std::string> items;
        for (const auto& [caption, exportName] : DriverContract().ExtendedFunctions(group)) {
            items.push_back(caption);
            items.push_back(exportName);
        }
        // This buffer has its own size, so the limit is passed explicitly instead of relying on
        // the default for setup texts.
        if (list != nullptr) WriteSetupText(list, WriteCommaText(items), kMrapiExtendedListUnits);
        return 1;
    });
}

// ---------------------------------------------------------------------------
// Channel requests

MRAPI_EXPORT std::int32_t MRAPI_CHANNEL_READOUT_REQUEST(const char16_t* channelSetup, std::uint8_t runMode,
                                                        std::uint32_t readoutModes, TMrapiLogCallback log) {
    return GuardExport<std::int32_t>(kMrapiNoRequest, [&] {
        auto& rt = TDriverRuntime::Get();
        std::shared_lock session(rt.SessionLock());
        // Two different failures raise the same class: text that does not decode, and a decoded
        // setup the driver refuses. Both return kMrapiNoRequest, and the kept message tells them
        // apart.
        const TDrvSetup setup = DecodeChannelSetup(channelSetup);
        if (!DriverContract().IsChannelSetupValid(setup)) throw EMRAPIChannelSetupParamError(kSetupIsInvalid);
        // The host packs the three readout modes into one 32-bit argument; they are unpacked here
        // into the array form the channel takes.
        const std::uint8_t modes[3] = {MrapiReadoutModeAt(readoutModes, 0), MrapiReadoutModeAt(readoutModes, 1),
                                       MrapiReadoutModeAt(readoutModes, 2)};
        return rt.Channels().RequestChannel(setup, runMode, modes, log);
    });
}

MRAPI_EXPORT void MRAPI_CHANNEL_READOUT_REQUEST_COMPLETED(std::int32_t channelRequestId) {
    GuardExportVoid([&] {
        auto& rt = TDriverRuntime::Get();
        std::shared_lock session(rt.SessionLock());
        // An unknown id is ignored without leaving an error, so a late call for a channel that is
        // gone does no harm.
        if (auto channel = rt.Channels().FindChannel(channelRequestId)) channel->SetState(csCompleted);
    });
}

MRAPI_EXPORT std::uint8_t MRAPI_GET_CHANNEL_EVENT(std::int32_t channelRequestId, TMrapiEvent* event) {
    return GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        auto& rt = TDriverRuntime::Get();
        std::shared_lock session(rt.SessionLock());
        auto channel = rt.Channels().FindChannel(channelRequestId);
        // Zero covers an unknown id, a null event and an empty event list alike, so a host can
        // simply call until it gets 0.
        if (!channel || event == nullptr) return 0;
        return channel->GetNextEvent(*event) ? 1 : 0;
    });
}

// ---------------------------------------------------------------------------
// Meter requests

MRAPI_EXPORT std::uint8_t MRAPI_METER_READOUT_REQUEST(std::int32_t channelRequestId, const char16_t* meterSetup,
                                                      const char16_t* countersSetup, std::int32_t eventHandle,
                                                      std::int32_t* meterRequestId, std::int32_t* maxDuration) {
    return GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        auto& rt = TDriverRuntime::Get();
        std::shared_lock session(rt.SessionLock());
        // Decoded outside the inner try on purpose: a setup that does not decode reaches
        // GuardExport and leaves EMRAPIMeterSetupParamError for the host, while later standard
        // exceptions give 0 with no last error.
        TDrvSetup setup = DecodeMeterSetup(meterSetup);
        try {
            return QueueMeter(rt, channelRequestId, std::move(setup), countersSetup, eventHandle, meterRequestId,
                              maxDuration)
                       ? 1
                       : 0;
        } catch (const std::exception&) {
            return 0;  // a refused meter request is an answer, not an error
        }
    });
}

MRAPI_EXPORT void MRAPI_GET_METER_STATE(std::int32_t meterRequestId, std::uint8_t* state,
                                        TMrapiShortString<63>* stateText) {
    GuardExportVoid([&] {
        // Find takes the registry's own lock, so no session lock is needed. The shared_ptr keeps
        // the meter alive for this call even if another thread frees it meanwhile. For an unknown
        // id the outputs are not written and keep the host's values.
        auto meter = TDriverRuntime::Get().Pending().Find(meterRequestId);
        if (!meter) return;
        // Read once, so that the number and the text describe the same state even while the
        // channel thread moves on.
        const std::uint8_t s = meter->GetState();
        if (state != nullptr) *state = s;
        if (stateText != nullptr) WriteShortString(*stateText, MeterStateToStr(s));
    });
}

MRAPI_EXPORT std::uint8_t MRAPI_GET_METER_READOUT(std::int32_t meterRequestId, TMrapiMeterReadout* readout) {
    // The neutral value equals the answer for an unknown id, so an exception looks the same until
    // the host asks for the last error. A freed meter has left the registry, and its id gets this
    // answer too.
    return GuardExport<std::uint8_t>(rrNoSuchRequest, [&]() -> std::uint8_t {
        auto meter = TDriverRuntime::Get().Pending().Find(meterRequestId);
        if (!meter || readout == nullptr) return rrNoSuchRequest;
        return meter->GetReadout(*readout);
    });
}

MRAPI_EXPORT std::uint8_t MRAPI_GET_METER_EVENT(std::int32_t meterRequestId, TMrapiEvent* event) {
    return GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        auto meter = TDriverRuntime::Get().Pending().Find(meterRequestId);
        // Works like the channel events: one event per call, and 0 when there is none to give.
        if (!meter || event == nullptr) return 0;
        return meter->GetNextEvent(*event) ? 1 : 0;
    });
}

MRAPI_EXPORT void MRAPI_ABORT_METER_READOUT(std::int32_t meterRequestId) {
    GuardExportVoid([&] {
        // A meter being read is only marked and is freed when its reading returns. An id no longer
        // in the registry is ignored, so aborting twice is harmless.
        if (auto meter = TDriverRuntime::Get().Pending().Find(meterRequestId)) meter->Abort();
    });
}

// ---------------------------------------------------------------------------
// Scans

MRAPI_EXPORT std::int32_t MRAPI_RUN_SCAN_OF_METERS(const char16_t* channelSetup, TMrapiMeterFoundCallback meterFound,
                                                   TMrapiScanStateCallback scanState,
                                                   TMrapiMeterReadoutCallback meterReadout, TMrapiLogCallback log) {
    return GuardExport<std::int32_t>(kMrapiNoRequest, [&]() -> std::int32_t {
        auto& rt = TDriverRuntime::Get();
        std::shared_lock session(rt.SessionLock());
        const TDriverContract& contract = DriverContract();
        TDrvSetup setup = DecodeChannelSetup(channelSetup);
        // A driver without a scan returns kMrapiNoRequest with no last error, whereas a refused
        // setup returns the same value with an error kept. The host can tell the two apart through
        // MRAPI_GET_LAST_ERROR.
        if (!contract.HasMeterScan()) return kMrapiNoRequest;
        if (!contract.IsScanSetupValid(setup)) throw EMRAPIChannelSetupParamError(kSetupIsInvalid);
        TChannelParams params;
        params.list = &rt.Channels();
        params.setup = std::move(setup);
        // The host passes no run mode or readout modes for a scan, so they are fixed here: a
        // single pass, with just the first of the three mode slots set.
        params.runMode = rmSinglePass;
        params.readoutModes[0] = romCurrentValues;
        params.log = log;
        auto channel = contract.CreateScanningChannel(std::move(params), {meterFound, scanState, meterReadout});
        if (!channel) return kMrapiNoRequest;
        rt.Channels().Append(channel);  // the channel limit does not hold for scans
        // Marked completed at once, since this export queues no meter requests on the scan
        // channel.
        channel->SetState(csCompleted);
        return channel->Id();
    });
}

MRAPI_EXPORT void MRAPI_STOP_SCAN_OF_METERS(std::int32_t scanId) {
    GuardExportVoid([&] {
        auto& rt = TDriverRuntime::Get();
        std::shared_lock session(rt.SessionLock());
        // A scan id is a channel id, so the scan is found in the same list as ordinary channels;
        // an unknown id is ignored.
        if (auto channel = rt.Channels().FindChannel(scanId)) channel->RequestScanStop();
    });
}

MRAPI_EXPORT std::uint8_t MRAPI_RUN_SCAN_OF_CHANNELS(TMrapiChannelFoundCallback channelFound,
                                                     TMrapiScanStateCallback scanState, TMrapiLogCallback log) {
    return GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        auto& rt = TDriverRuntime::Get();
        std::shared_lock session(rt.SessionLock());
        // Captures nothing and asks the contract when called, so it does not depend on this
        // function's locals.
        const TScanChannelsFactory factory = [](TMrapiChannelFoundCallback found, TMrapiScanStateCallback state,
                                                TMrapiLogCallback lg) {
            return DriverContract().CreateChannelSearch(found, state, lg);
        };
        return RunScanOfChannels(factory, channelFound, scanState, log) ? 1 : 0;
    });
}

MRAPI_EXPORT void MRAPI_STOP_SCAN_OF_CHANNELS() {
    // Takes no id, as MRAPI_RUN_SCAN_OF_CHANNELS hands none out.
    GuardExportVoid([] { StopScanOfChannels(); });
}

// ---------------------------------------------------------------------------
// Errors: hands over the calling thread's last export error and clears it.
// It must not clear on entry, unlike every other export.

MRAPI_EXPORT std::uint8_t MRAPI_GET_LAST_ERROR(std::int32_t* errorClass, char16_t* message) {
    try {
        // If copying the message out throws, the answer is 0 but the error stays kept, because
        // TakeLastError clears it last.
        return TakeLastError(errorClass, message) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
