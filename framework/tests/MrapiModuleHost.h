// End-to-end test support for a real driver module: loaded with dlopen and
// driven through its exports as a host does (TModuleLibrary), with the log,
// scan and search callbacks gathered from the driver's threads
// (TModuleRecorder). Every fetch loop is bounded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <sstream>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiStrings.h"
#include "platform/Pl_Library.h"
#include "platform/Pl_Utf.h"

namespace mrapitest {

inline std::u16string W(std::string_view s) { return platform::Utf8ToUtf16(s); }
inline std::string U(const char16_t* s) { return platform::Utf16ToUtf8(s); }

// The driver gets the static functions below with this object's address as self, so the recorder
// must stay alive as long as the driver may call back. They run on the driver's threads, so they
// append under lock and then notify changed, which wakes WaitFor.
struct TModuleRecorder {
    explicit TModuleRecorder(std::chrono::milliseconds waitLimit = std::chrono::seconds(60))
        : waitLimit(waitLimit) {}

    std::chrono::milliseconds waitLimit;  // of WaitFor without a timeout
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
        auto* r = static_cast<TModuleRecorder*>(self);
        std::lock_guard g(r->lock);
        r->lines.push_back(U(text));
        r->changed.notify_all();
    }
    static void State(void* self, std::uint8_t state, const char16_t* text) {
        auto* r = static_cast<TModuleRecorder*>(self);
        std::lock_guard g(r->lock);
        r->states.emplace_back(state, U(text));
        r->changed.notify_all();
    }
    // The type arrives fourth but goes last, because the braces fill TMeterFound in member order.
    // Setup, description and site are zero-terminated UTF-16; id, customer and summary are
    // length-prefixed short strings.
    static void MeterFound(void* self, const char16_t* setup, const char16_t* description, std::int32_t type,
                           const std::uint8_t* id, const std::uint8_t* customer, const std::uint8_t* summary,
                           const char16_t* site) {
        auto* r = static_cast<TModuleRecorder*>(self);
        std::lock_guard g(r->lock);
        r->meters.push_back({U(setup), U(description), mrapi::ReadShortStringPtr(id),
                             mrapi::ReadShortStringPtr(customer), mrapi::ReadShortStringPtr(summary), U(site),
                             type});
        r->changed.notify_all();
    }
    static void Readout(void* self, std::int32_t id, const TMrapiMeterReadout* readout) {
        auto* r = static_cast<TModuleRecorder*>(self);
        std::lock_guard g(r->lock);
        r->readouts.emplace_back(id, *readout);
        r->changed.notify_all();
    }
    static void ChannelFound(void* self, const char16_t* setup, const char16_t* description,
                             const std::uint8_t* title) {
        auto* r = static_cast<TModuleRecorder*>(self);
        std::lock_guard g(r->lock);
        r->channels.push_back({U(setup), U(description), mrapi::ReadShortStringPtr(title)});
        r->changed.notify_all();
    }

    TMrapiLogCallback LogCallback() { return {&TModuleRecorder::Log, this}; }
    TMrapiScanStateCallback StateCallback() { return {&TModuleRecorder::State, this}; }

    // done runs under the lock.
    bool WaitFor(const std::function<bool()>& done) { return WaitFor(done, waitLimit); }
    // Checks done before the first sleep, so a change that came earlier still counts, and again
    // after each wake-up; on a timeout the result is done's last answer. The lock is held while
    // done runs and std::mutex is not recursive, so done must use CountLocked and EndedLocked or
    // read the vectors directly, not call Count or Lines.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        std::unique_lock g(lock);
        return changed.wait_for(g, timeout, done);
    }
    std::size_t Count(std::string_view part) {
        std::lock_guard g(lock);
        return CountLocked(part);
    }
    // Counts lines, not occurrences: a line that holds part twice adds one. The caller must hold
    // lock.
    std::size_t CountLocked(std::string_view part) const {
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

// The tester stand-in's record of how a driver's test mode started it, once
// it is complete (about five seconds at most); empty when it never ran.
inline std::string TesterStandInRecord(const std::filesystem::path& record) {
    // The suffix is added to the full name, not put in place of the extension: run.txt is awaited
    // as run.txt.done.
    const std::filesystem::path done = record.string() + ".done";
    for (int i = 0; i < 500 && !std::filesystem::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the file never appeared, the stream fails to open, nothing is copied and the text stays
    // empty.
    std::ifstream in(done);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The module's exports, MRAPI_INIT on loading and MRAPI_DONE before unloading.
class TModuleLibrary {
public:
    // lib_ is loaded in the initialiser list, so Fn can already look up exports in the body. If
    // MRAPI_INIT is missing, Fn throws, the destructor does not run and MRAPI_DONE is not called.
    TModuleLibrary(const std::filesystem::path& dataRoot, const std::filesystem::path& module)
        : lib_(module) {
        const std::u16string file = W(module.string()), root = W(dataRoot.string());
        Fn<TMrapiInit>("MRAPI_INIT")(0, file.c_str(), root.c_str(), 0);
    }
    // The body runs before lib_ is destroyed, so the module is still loaded while MRAPI_DONE
    // executes.
    ~TModuleLibrary() { Fn<TMrapiDone>("MRAPI_DONE")(); }
    // A copy would call MRAPI_DONE a second time for the same module.
    TModuleLibrary(const TModuleLibrary&) = delete;
    TModuleLibrary& operator=(const TModuleLibrary&) = delete;

    // F must be the export's exact function type, since the cast cannot check it. A missing name
    // throws here instead of being called as a null pointer; Has asks without throwing.
    template <class F>
    F Fn(const char* name) {
        void* p = lib_.Symbol(name);
        if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<F>(p);
    }
    bool Has(const char* name) { return lib_.Symbol(name) != nullptr; }

    std::pair<std::int32_t, std::string> LastError() {
        // Both outputs start cleared, so an export that writes nothing yields class 0 and an empty
        // text.
        std::int32_t cls = 0;
        std::vector<char16_t> msg(kMrapiSetupBufferUnits, 0);
        Fn<TMrapiGetLastError>("MRAPI_GET_LAST_ERROR")(&cls, msg.data());
        return {cls, U(msg.data())};
    }
    void Complete(std::int32_t channel) {
        Fn<TMrapiChannelReadoutRequestCompleted>("MRAPI_CHANNEL_READOUT_REQUEST_COMPLETED")(channel);
    }

    // The meter's readouts (at most limit) into out.readouts, then the meter and
    // channel events they announce (at most 300 each, the empty ones left out).
    template <class Outcome>
    void FetchInto(Outcome& out, std::int32_t channel, std::int32_t meter, int limit) {
        bool meterEvents = false, channelEvents = false;
        auto readout = std::make_unique<TMrapiMeterReadout>();
        for (int guard = 0; guard < limit; ++guard) {
            // Clears what the previous call left, so old flags are not taken for new ones.
            std::memset(readout.get(), 0, sizeof *readout);
            const std::uint8_t r = Fn<TMrapiGetMeterReadout>("MRAPI_GET_METER_READOUT")(meter, readout.get());
            // The flags are gathered before the result is tested, so the call that ends the loop
            // can still announce events.
            meterEvents = meterEvents || readout->meterEventsPending != 0;
            channelEvents = channelEvents || readout->channelEventState == cesUndelivered;
            if (r != rrCopied && r != rrCopiedFailed) break;
            Keep(out.readouts, r, *readout);
        }
        if (meterEvents) out.events = FetchEvents(Fn<TMrapiGetMeterEvent>("MRAPI_GET_METER_EVENT"), meter);
        if (channelEvents)
            out.channelEvents = FetchEvents(Fn<TMrapiGetChannelEvent>("MRAPI_GET_CHANNEL_EVENT"), channel);
    }

private:
    // The overload is picked by the type of out.readouts: records held by value, or shared
    // pointers, which spare the vector from moving records of about 70 KB when it grows.
    static void Keep(std::vector<std::pair<std::uint8_t, TMrapiMeterReadout>>& readouts, std::uint8_t result,
                     const TMrapiMeterReadout& readout) {
        readouts.emplace_back(result, readout);
    }
    static void Keep(std::vector<std::pair<std::uint8_t, std::shared_ptr<TMrapiMeterReadout>>>& readouts,
                     std::uint8_t result, const TMrapiMeterReadout& readout) {
        readouts.emplace_back(result, std::make_shared<TMrapiMeterReadout>(readout));
    }
    // The last event can arrive together with a false result, so it is stored before more is
    // tested. Example: a single event with code 202 that comes back with false is kept, while a
    // record still cleared, with no message and code 0, is dropped.
    template <class Get>
    static std::vector<TMrapiEvent> FetchEvents(Get get, std::int32_t id) {
        std::vector<TMrapiEvent> events;
        for (int guard = 0; guard < 300; ++guard) {
            TMrapiEvent e{};
            const bool more = get(id, &e);
            if (e.message.length > 0 || e.code != 0) events.push_back(e);
            if (!more) break;
        }
        return events;
    }

    platform::TLibrary lib_;
};

}  // namespace mrapitest
