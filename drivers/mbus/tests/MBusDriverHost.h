// The real vtr_mbus.so for end-to-end tests: loaded with dlopen (from the
// output folder, or a copy with its own definition files), driven through
// its exports as a host does, with the log, scan and search callbacks
// gathered from the driver's threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/mbus/Un_DrvSetup.h"
#include "framework/Mrapi.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/tests/MrapiModuleHost.h"
#include "platform/Pl_Event.h"

namespace mbustest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives tests typed calls over the driver's exports and gathers the results per meter. A readout
// goes in a fixed order: Channel opens the request, Meter adds each meter with its own event,
// Complete ends the list, and Fetch waits for a meter's event before it collects state, readouts
// and events. Scans and searches report to a TRecorder passed by address, so the recorder has to
// outlive them. CopyDriver prepares a module with changed meter definitions for tests that need
// other types than the shipped ones.
inline const fs::path kBin = VTR_TEST_BIN_DIR;
inline const fs::path kModule = kBin / "vtr_mbus.so";

using mrapitest::U;
using mrapitest::W;
using TRecorder = mrapitest::TModuleRecorder;

struct TMeterOutcome {
    std::uint8_t state = 0;
    std::vector<std::pair<std::uint8_t, TMrapiMeterReadout>> readouts;
    std::vector<TMrapiEvent> events;
    std::vector<TMrapiEvent> channelEvents;
    // An index past the events received throws instead of reading beyond the list, so a missing
    // event fails the test cleanly.
    std::string EventText(std::size_t i) const { return mrapi::ReadShortString(events.at(i).message); }
};

class TDriver : public mrapitest::TModuleLibrary {
public:
    explicit TDriver(const fs::path& dataRoot, const fs::path& module = kModule)
        : TModuleLibrary(dataRoot, module) {
        // A failed start is recorded as a test failure, but the object is still built, because a
        // fatal assertion cannot return out of a constructor.
        EXPECT_EQ(LastError().first, ecNone) << LastError().second;
    }

    std::int32_t Channel(const std::string& setup, std::uint32_t modes, TRecorder& log,
                         std::uint8_t runMode = rmSinglePass) {
        // Holds the UTF-16 text for the length of the call, since c_str() would dangle if taken
        // from a temporary in an earlier statement.
        const std::u16string s = W(setup);
        return Fn<TMrapiChannelReadoutRequest>("MRAPI_CHANNEL_READOUT_REQUEST")(s.c_str(), runMode, modes,
                                                                                log.LogCallback());
    }
    // Returns the driver's answer without judging it, so a test can also expect a refusal. The
    // event's handle goes to the driver, so the event must live until the meter has ended.
    bool Meter(std::int32_t channel, const std::string& setup, const platform::TEvent& event,
               std::int32_t& id) {
        const std::u16string s = W(setup), c;
        std::int32_t maxDuration = 0;
        const bool ok = Fn<TMrapiMeterReadoutRequest>("MRAPI_METER_READOUT_REQUEST")(
                            channel, s.c_str(), c.c_str(), event.Handle(), &id, &maxDuration) != 0;
        if (ok) EXPECT_EQ(maxDuration, 3600000);
        return ok;
    }
    std::uint8_t State(std::int32_t meter) {
        // Starts from a value other than 0, so that a call which writes nothing is not mistaken
        // for a state of 0.
        std::uint8_t state = 0xEE;
        TMrapiShortString<63> text{};
        Fn<TMrapiGetMeterState>("MRAPI_GET_METER_STATE")(meter, &state, &text);
        return state;
    }
    void Abort(std::int32_t meter) { Fn<TMrapiAbortMeterReadout>("MRAPI_ABORT_METER_READOUT")(meter); }

    TMeterOutcome Fetch(std::int32_t channel, std::int32_t meter, const platform::TEvent& event,
                        std::chrono::milliseconds timeout = 60s) {
        TMeterOutcome out;
        // The wait comes first, as a state taken earlier could be that of a readout still running.
        // A timeout is recorded as a failure and what has arrived so far is collected all the
        // same.
        EXPECT_TRUE(event.Wait(timeout)) << "meter " << meter << " never ended";
        out.state = State(meter);
        FetchInto(out, channel, meter, 300);
        return out;
    }

    // One channel with its meters, read to the end.
    std::vector<TMeterOutcome> Read(const mbus::TDrvChannelSetup& channel,
                                    const std::vector<mbus::TDrvMeterSetup>& meters, std::uint32_t modes,
                                    TRecorder& log) {
        const std::int32_t ch = Channel(mbus::ChannelSetupToStr("", channel), modes, log);
        EXPECT_GT(ch, 0) << LastError().second;
        // The events are held by pointer, so a growing vector never moves one whose handle the
        // driver already has.
        std::vector<std::unique_ptr<platform::TEvent>> events;
        std::vector<std::int32_t> ids;
        for (const auto& m : meters) {
            events.push_back(std::make_unique<platform::TEvent>());
            std::int32_t id = 0;
            EXPECT_TRUE(Meter(ch, mbus::MeterSetupToStr("", m), *events.back(), id));
            ids.push_back(id);
        }
        // Comes after all meters are added and before the first wait, as it tells the driver that
        // no more will follow.
        Complete(ch);
        std::vector<TMeterOutcome> out;
        // Results come in the order of the meters given, whichever ends first. The timeout applies
        // to each wait in turn and not to the whole channel.
        for (std::size_t i = 0; i < ids.size(); ++i) out.push_back(Fetch(ch, ids[i], *events[i]));
        return out;
    }

    // Returns the id that StopMeterScan needs. The static callbacks find their recorder through
    // the pointer passed beside them.
    std::int32_t RunMeterScan(const mbus::TDrvChannelSetup& setup, TRecorder& r) {
        const std::u16string s = W(mbus::ChannelSetupToStr("", setup));
        return Fn<TMrapiRunScanOfMeters>("MRAPI_RUN_SCAN_OF_METERS")(
            s.c_str(), {&TRecorder::MeterFound, &r}, r.StateCallback(), {&TRecorder::Readout, &r},
            r.LogCallback());
    }
    void StopMeterScan(std::int32_t id) { Fn<TMrapiStopScanOfMeters>("MRAPI_STOP_SCAN_OF_METERS")(id); }
    // Unlike a meter scan this gives no id, and StopChannelSearch takes none.
    bool RunChannelSearch(TRecorder& r) {
        return Fn<TMrapiRunScanOfChannels>("MRAPI_RUN_SCAN_OF_CHANNELS")(
                   {&TRecorder::ChannelFound, &r}, r.StateCallback(), r.LogCallback()) != 0;
    }
    void StopChannelSearch() { Fn<TMrapiStopScanOfChannels>("MRAPI_STOP_SCAN_OF_CHANNELS")(); }
};

inline std::string CounterText(const TMrapiCounter& c) { return mrapi::ReadCounterText(c); }
inline std::string Unit(const TMrapiCounter& c) { return mrapi::ReadShortString(c.unit); }
inline std::string Name(const TMrapiCounter& c) { return mrapi::ReadShortString(c.info.name); }

// A fresh data root per test, removed at the end.
class TTempFolder {
public:
    TTempFolder() {
        char tmpl[] = "/tmp/vtr_mbus_XXXXXX";
        // When this throws the destructor does not run, so no attempt is made to remove a folder
        // that was never created.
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
    // copy_file fails when the target exists, so each folder can take one copy only.
    fs::copy_file(kModule, folder / "vtr_mbus.so");
    for (const char* f : {"amrmdm.rof", "amrcnd.rof"}) fs::copy_file(kBin / f, folder / f);
    std::ifstream in(kBin / "amrmtp.rof");
    std::stringstream text;
    text << in.rdbuf();
    std::string rof = text.str();
    for (const auto& [pattern, replacement] : edits) {
        const std::string before = rof;
        // Edits run in order, each on the result of the one before, and replace every match.
        // Patterns are regular expressions, so the $ and the brackets of a section name such as
        // [Meter_$0104] must be escaped.
        rof = std::regex_replace(rof, std::regex(pattern), replacement);
        // An edit that changes nothing fails the test, which would otherwise run on the shipped
        // definitions without anyone noticing.
        if (rof == before) ADD_FAILURE() << "no " << pattern << " in amrmtp.rof";
    }
    // The temporary stream closes with this statement, so the file is complete before the caller
    // loads the module.
    std::ofstream(folder / "amrmtp.rof") << rof;
    return folder / "vtr_mbus.so";
}

}  // namespace mbustest
