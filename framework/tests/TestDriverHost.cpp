/*
 * Runs the test driver inside the test process and turns UTF-8 text and references into the UTF-16
 * strings and pointers its exports take. After construction comes Init; then a channel is
 * requested, meters are queued on it and Completed closes the request, after which states,
 * readouts and events are fetched by id. Unloading calls MRAPI_DONE first if Init has run. Log
 * lines come in on the driver's threads, so the sink guards them with a mutex.
 */
#include "framework/tests/TestDriverHost.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "framework/Un_MrapiStrings.h"
#include "platform/Pl_Utf.h"

namespace testhost {

// object is the sink whose address Callback handed out, so the sink must outlive the driver's use
// of the callback.
void TLogSink::Code(void* object, const char16_t* text) {
    auto* self = static_cast<TLogSink*>(object);
    std::lock_guard lock(self->mutex_);
    self->lines_.push_back(platform::Utf16ToUtf8(text));
}

std::vector<std::string> TLogSink::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t TLogSink::CountContaining(const std::string& part) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l.find(part) != std::string::npos; }));
}

namespace {

void WriteFile(const std::filesystem::path& file, const std::string& text) {
    // An empty text leaves the file absent, which is not the same to a reader as an empty file.
    if (text.empty()) return;
    std::ofstream(file) << text;
}

}  // namespace

TTestDriverHost::TTestDriverHost(const TDefinitions& definitions) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vtr_testdrv_XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern then holds the name of the new folder.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    driverFile_ = folder_ / "vtr_testdrv.so";
    // dlopen returns the instance already loaded when it is given the same file again; a copy of
    // its own gives each host separate static data.
    std::filesystem::copy_file(VTR_TESTDRV_PATH, driverFile_);
    WriteFile(folder_ / "amrmtp.rof", definitions.meterTypes);
    WriteFile(folder_ / "amrmdm.rof", definitions.mediums);
    WriteFile(folder_ / "amrcnd.rof", definitions.counters);
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test; RTLD_LOCAL
    // keeps this copy's symbols out of the lookups of libraries loaded later.
    handle_ = ::dlopen(driverFile_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + ::dlerror());
}

TTestDriverHost::~TTestDriverHost() {
    Unload();
    // With an error code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

// Null after Unload as well as for an unknown name. Get casts the result unchecked, so the
// forwarding methods need a loaded module that has the export.
void* TTestDriverHost::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void TTestDriverHost::Init(const std::string& dataRoot) {
    const std::u16string file = platform::Utf8ToUtf16(driverFile_.string());
    const std::u16string root = platform::Utf8ToUtf16(dataRoot.empty() ? (folder_ / "data").string() : dataRoot);
    Get<TMrapiInit>("MRAPI_INIT")(0, file.c_str(), root.c_str(), 0);
    initialised_ = true;
}

void TTestDriverHost::Done() {
    // The flag lets a test call Done itself and still have Unload or the destructor call it again
    // without a second MRAPI_DONE.
    if (!initialised_) return;
    Get<TMrapiDone>("MRAPI_DONE")();
    initialised_ = false;
}

bool TTestDriverHost::Unload() {
    if (handle_ == nullptr) return true;
    Done();
    ::dlclose(handle_);
    handle_ = nullptr;
    // RTLD_NOLOAD loads nothing and yields a handle only if the module is still resident, so null
    // shows that dlclose really removed it.
    return ::dlopen(driverFile_.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr;
}

std::int32_t TTestDriverHost::RequestChannel(const std::string& setup, std::uint8_t runMode, std::uint32_t modes,
                                             TMrapiLogCallback log) {
    const std::u16string text = platform::Utf8ToUtf16(setup);
    return Get<TMrapiChannelReadoutRequest>("MRAPI_CHANNEL_READOUT_REQUEST")(text.c_str(), runMode, modes, log);
}

void TTestDriverHost::Completed(std::int32_t channel) {
    Get<TMrapiChannelReadoutRequestCompleted>("MRAPI_CHANNEL_READOUT_REQUEST_COMPLETED")(channel);
}

void TTestDriverHost::RequestDone(std::int32_t channel) {
    Get<TMrapiChannelReadoutRequestDone>("MRAPI_CHANNEL_READOUT_REQUEST_DONE")(channel);
}

// False does not mean that no event came: the last one is delivered together with false. Callers
// clear the record first and look at its code or message.
bool TTestDriverHost::ChannelEvent(std::int32_t channel, TMrapiEvent& event) {
    return Get<TMrapiGetChannelEvent>("MRAPI_GET_CHANNEL_EVENT")(channel, &event) != 0;
}

bool TTestDriverHost::RequestMeter(std::int32_t channel, const std::string& setup, const std::string& counters,
                                   std::int32_t event, std::int32_t& meterId, std::int32_t& maxDuration) {
    const std::u16string s = platform::Utf8ToUtf16(setup), c = platform::Utf8ToUtf16(counters);
    return Get<TMrapiMeterReadoutRequest>("MRAPI_METER_READOUT_REQUEST")(channel, s.c_str(), c.c_str(), event,
                                                                         &meterId, &maxDuration) != 0;
}

std::int32_t TTestDriverHost::Meter(std::int32_t channel, const std::string& setup, std::int32_t event) {
    std::int32_t id = -1, duration = 0;
    // A refusal is recorded as a test failure but the test goes on, with id still -1 unless the
    // driver wrote one.
    EXPECT_TRUE(RequestMeter(channel, setup, "", event, id, duration)) << setup;
    return id;
}

std::uint8_t TTestDriverHost::State(std::int32_t meter, std::string* text, std::uint8_t untouched) {
    // The preset value comes back when the export writes no state, so a caller can tell that from
    // a real state.
    std::uint8_t state = untouched;
    TMrapiShortString<63> s{};
    Get<TMrapiGetMeterState>("MRAPI_GET_METER_STATE")(meter, &state, &s);
    if (text != nullptr) *text = Text(s);
    return state;
}

std::uint8_t TTestDriverHost::Readout(std::int32_t meter, TMrapiMeterReadout& readout) {
    return Get<TMrapiGetMeterReadout>("MRAPI_GET_METER_READOUT")(meter, &readout);
}

bool TTestDriverHost::MeterEvent(std::int32_t meter, TMrapiEvent& event) {
    return Get<TMrapiGetMeterEvent>("MRAPI_GET_METER_EVENT")(meter, &event) != 0;
}

void TTestDriverHost::Abort(std::int32_t meter) { Get<TMrapiAbortMeterReadout>("MRAPI_ABORT_METER_READOUT")(meter); }

std::pair<std::int32_t, std::string> TTestDriverHost::LastError() {
    std::int32_t errorClass = -1;
    std::vector<char16_t> message(kMrapiSetupBufferUnits, u'\0');
    Get<TMrapiGetLastError>("MRAPI_GET_LAST_ERROR")(&errorClass, message.data());
    return {errorClass, platform::Utf16ToUtf8(message.data())};
}

// Each poll asks the driver afresh, so a state that lasts less than the pause between two polls
// can be missed.
bool TTestDriverHost::WaitState(std::int32_t meter, const std::function<bool(std::uint8_t)>& pred,
                                std::chrono::milliseconds timeout) {
    return WaitFor([&] { return pred(State(meter)); }, timeout);
}

std::unique_ptr<TMrapiMeterReadout> NewReadout() { return std::make_unique<TMrapiMeterReadout>(); }

std::string ShortText(const std::uint8_t* field) { return mrapi::ReadShortStringPtr(field); }

int ThreadCount() {
    int n = 0;
    // Linux keeps one directory per thread there, so the calling thread is counted too.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // pred is asked before the clock, so it runs at least once even with a zero timeout, and once
    // more after the last sleep.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testhost
