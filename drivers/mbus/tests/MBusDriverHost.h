// The real vtr_mbus.so for end-to-end tests: loaded with dlopen (from the
// output folder, or a copy with its own definition files), driven through
// its exports as a host does, with the log, scan and search callbacks
// gathered from the driver's threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/mbus/Un_DrvSetup.h"
#include "framework/Mrapi.h"
#include "framework/Un_MrapiStrings.h"
#include "platform/Pl_Event.h"
#include "platform/Pl_Library.h"
#include "platform/Pl_Utf.h"

namespace mbustest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path kBin = VTR_TEST_BIN_DIR;
inline const fs::path kModule = kBin / "vtr_mbus.so";

inline std::u16string W(std::string_view s) { return platform::Utf8ToUtf16(s); }
inline std::string U(const char16_t* s) { return platform::Utf16ToUtf8(s); }

struct TRecorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::vector<std::pair<int, std::string>> states;
    struct TMeterFound {
        std::string setup, description, meterId, customerId, summary, site;
        int meterType;
    };
    std::vector<TMeterFound> meters;
    std::vector<std::pair<int, TMrapiMeterReadout>> readouts;
    struct TChannelFound {
        std::string setup, description, title;
    };
    std::vector<TChannelFound> channels;

    static void Log(void* self, const char16_t* text) {
        auto* r = static_cast<TRecorder*>(self);
        std::lock_guard g(r->lock);
        r->lines.push_back(U(text));
        r->changed.notify_all();
    }
    static void State(void* self, std::uint8_t state, const char16_t* text) {
        auto* r = static_cast<TRecorder*>(self);
        std::lock_guard g(r->lock);
        r->states.emplace_back(state, U(text));
        r->changed.notify_all();
    }
    static void MeterFound(void* self, const char16_t* setup, const char16_t* description, std::int32_t type,
                           const std::uint8_t* id, const std::uint8_t* customer, const std::uint8_t* summary,
                           const char16_t* site) {
        auto* r = static_cast<TRecorder*>(self);
        std::lock_guard g(r->lock);
        r->meters.push_back({U(setup), U(description), mrapi::ReadShortStringPtr(id),
                             mrapi::ReadShortStringPtr(customer), mrapi::ReadShortStringPtr(summary), U(site),
                             type});
        r->changed.notify_all();
    }
    static void Readout(void* self, std::int32_t id, const TMrapiMeterReadout* readout) {
        auto* r = static_cast<TRecorder*>(self);
        std::lock_guard g(r->lock);
        r->readouts.emplace_back(id, *readout);
        r->changed.notify_all();
    }
    static void ChannelFound(void* self, const char16_t* setup, const char16_t* description,
                             const std::uint8_t* title) {
        auto* r = static_cast<TRecorder*>(self);
        std::lock_guard g(r->lock);
        r->channels.push_back({U(setup), U(description), mrapi::ReadShortStringPtr(title)});
        r->changed.notify_all();
    }

    TMrapiLogCallback LogCallback() { return {&TRecorder::Log, this}; }
    TMrapiScanStateCallback StateCallback() { return {&TRecorder::State, this}; }

    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
        std::unique_lock g(lock);
        return changed.wait_for(g, timeout, done);
    }
    std::size_t Count(std::string_view part) {
        std::lock_guard g(lock);
        std::size_t n = 0;
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }
    std::vector<std::string> Lines() {
        std::lock_guard g(lock);
        return lines;
    }
    bool EndedLocked() const {
        for (const auto& s : states)
            if (s.first == ssEnded || s.first == ssEndedWithError) return true;
        return false;
    }
};

struct TMeterOutcome {
    std::uint8_t state = 0;
    std::vector<std::pair<std::uint8_t, TMrapiMeterReadout>> readouts;
    std::vector<TMrapiEvent> events;
    std::vector<TMrapiEvent> channelEvents;
    std::string EventText(std::size_t i) const { return mrapi::ReadShortString(events.at(i).message); }
};

class TDriver {
public:
    explicit TDriver(const fs::path& dataRoot, const fs::path& module = kModule) : lib_(module) {
        const std::u16string file = W(module.string()), root = W(dataRoot.string());
        Fn<TMrapiInit>("MRAPI_INIT")(0, file.c_str(), root.c_str(), 0);
        EXPECT_EQ(LastError().first, ecNone) << LastError().second;
    }
    ~TDriver() { Fn<TMrapiDone>("MRAPI_DONE")(); }
    TDriver(const TDriver&) = delete;
    TDriver& operator=(const TDriver&) = delete;

    template <class F>
    F Fn(const char* name) {
        void* p = lib_.Symbol(name);
        if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<F>(p);
    }
    bool Has(const char* name) { return lib_.Symbol(name) != nullptr; }

    std::pair<std::int32_t, std::string> LastError() {
        std::int32_t cls = 0;
        std::vector<char16_t> msg(kMrapiSetupBufferUnits, 0);
        Fn<TMrapiGetLastError>("MRAPI_GET_LAST_ERROR")(&cls, msg.data());
        return {cls, U(msg.data())};
    }

    std::int32_t Channel(const std::string& setup, std::uint32_t modes, TRecorder& log,
                         std::uint8_t runMode = rmSinglePass) {
        const std::u16string s = W(setup);
        return Fn<TMrapiChannelReadoutRequest>("MRAPI_CHANNEL_READOUT_REQUEST")(s.c_str(), runMode, modes,
                                                                                log.LogCallback());
    }
    bool Meter(std::int32_t channel, const std::string& setup, const platform::TEvent& event,
               std::int32_t& id) {
        const std::u16string s = W(setup), c;
        std::int32_t maxDuration = 0;
        const bool ok = Fn<TMrapiMeterReadoutRequest>("MRAPI_METER_READOUT_REQUEST")(
                            channel, s.c_str(), c.c_str(), event.Handle(), &id, &maxDuration) != 0;
        if (ok) EXPECT_EQ(maxDuration, 3600000);
        return ok;
    }
    void Complete(std::int32_t channel) {
        Fn<TMrapiChannelReadoutRequestCompleted>("MRAPI_CHANNEL_READOUT_REQUEST_COMPLETED")(channel);
    }
    std::uint8_t State(std::int32_t meter) {
        std::uint8_t state = 0xEE;
        TMrapiShortString<63> text{};
        Fn<TMrapiGetMeterState>("MRAPI_GET_METER_STATE")(meter, &state, &text);
        return state;
    }
    void Abort(std::int32_t meter) { Fn<TMrapiAbortMeterReadout>("MRAPI_ABORT_METER_READOUT")(meter); }

    TMeterOutcome Fetch(std::int32_t channel, std::int32_t meter, const platform::TEvent& event,
                        std::chrono::milliseconds timeout = 60s) {
        TMeterOutcome out;
        EXPECT_TRUE(event.Wait(timeout)) << "meter " << meter << " never ended";
        out.state = State(meter);
        bool meterEvents = false, channelEvents = false;
        for (int guard = 0; guard < 300; ++guard) {
            auto readout = std::make_unique<TMrapiMeterReadout>();
            std::memset(readout.get(), 0, sizeof *readout);
            const std::uint8_t r = Fn<TMrapiGetMeterReadout>("MRAPI_GET_METER_READOUT")(meter, readout.get());
            meterEvents = meterEvents || readout->meterEventsPending != 0;
            channelEvents = channelEvents || readout->channelEventState == cesUndelivered;
            if (r != rrCopied && r != rrCopiedFailed) break;
            out.readouts.emplace_back(r, *readout);
        }
        for (int guard = 0; meterEvents && guard < 300; ++guard) {
            TMrapiEvent e{};
            const bool more = Fn<TMrapiGetMeterEvent>("MRAPI_GET_METER_EVENT")(meter, &e);
            if (e.message.length > 0 || e.code != 0) out.events.push_back(e);
            if (!more) break;
        }
        for (int guard = 0; channelEvents && guard < 300; ++guard) {
            TMrapiEvent e{};
            const bool more = Fn<TMrapiGetChannelEvent>("MRAPI_GET_CHANNEL_EVENT")(channel, &e);
            if (e.message.length > 0 || e.code != 0) out.channelEvents.push_back(e);
            if (!more) break;
        }
        return out;
    }

    // One channel with its meters, read to the end.
    std::vector<TMeterOutcome> Read(const mbus::TDrvChannelSetup& channel,
                                    const std::vector<mbus::TDrvMeterSetup>& meters, std::uint32_t modes,
                                    TRecorder& log) {
        const std::int32_t ch = Channel(mbus::ChannelSetupToStr("", channel), modes, log);
        EXPECT_GT(ch, 0) << LastError().second;
        std::vector<std::unique_ptr<platform::TEvent>> events;
        std::vector<std::int32_t> ids;
        for (const auto& m : meters) {
            events.push_back(std::make_unique<platform::TEvent>());
            std::int32_t id = 0;
            EXPECT_TRUE(Meter(ch, mbus::MeterSetupToStr("", m), *events.back(), id));
            ids.push_back(id);
        }
        Complete(ch);
        std::vector<TMeterOutcome> out;
        for (std::size_t i = 0; i < ids.size(); ++i) out.push_back(Fetch(ch, ids[i], *events[i]));
        return out;
    }

    std::int32_t RunMeterScan(const mbus::TDrvChannelSetup& setup, TRecorder& r) {
        const std::u16string s = W(mbus::ChannelSetupToStr("", setup));
        return Fn<TMrapiRunScanOfMeters>("MRAPI_RUN_SCAN_OF_METERS")(
            s.c_str(), {&TRecorder::MeterFound, &r}, r.StateCallback(), {&TRecorder::Readout, &r},
            r.LogCallback());
    }
    void StopMeterScan(std::int32_t id) { Fn<TMrapiStopScanOfMeters>("MRAPI_STOP_SCAN_OF_METERS")(id); }
    bool RunChannelSearch(TRecorder& r) {
        return Fn<TMrapiRunScanOfChannels>("MRAPI_RUN_SCAN_OF_CHANNELS")(
                   {&TRecorder::ChannelFound, &r}, r.StateCallback(), r.LogCallback()) != 0;
    }
    void StopChannelSearch() { Fn<TMrapiStopScanOfChannels>("MRAPI_STOP_SCAN_OF_CHANNELS")(); }

private:
    platform::TLibrary lib_;
};

inline std::string CounterText(const TMrapiCounter& c) { return mrapi::ReadCounterText(c); }
inline std::string Unit(const TMrapiCounter& c) { return mrapi::ReadShortString(c.unit); }
inline std::string Name(const TMrapiCounter& c) { return mrapi::ReadShortString(c.info.name); }

// A fresh data root per test, removed at the end.
class TTempFolder {
public:
    TTempFolder() {
        char tmpl[] = "/tmp/vtr_mbus_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("no temporary folder");
        path_ = tmpl;
    }
    ~TTempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// A copy of the module in folder with the shipped definition files, its
// amrmtp.rof changed by the (pattern, replacement) edits; the copy's path.
inline fs::path CopyDriver(const fs::path& folder,
                           const std::vector<std::pair<std::string, std::string>>& edits) {
    fs::create_directories(folder);
    fs::copy_file(kModule, folder / "vtr_mbus.so");
    for (const char* f : {"amrmdm.rof", "amrcnd.rof"}) fs::copy_file(kBin / f, folder / f);
    std::ifstream in(kBin / "amrmtp.rof");
    std::stringstream text;
    text << in.rdbuf();
    std::string rof = text.str();
    for (const auto& [pattern, replacement] : edits) {
        const std::string before = rof;
        rof = std::regex_replace(rof, std::regex(pattern), replacement);
        if (rof == before) ADD_FAILURE() << "no " << pattern << " in amrmtp.rof";
    }
    std::ofstream(folder / "amrmtp.rof") << rof;
    return folder / "vtr_mbus.so";
}

}  // namespace mbustest
