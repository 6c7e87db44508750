// The M-Bus driver's own cost on a real line speed: N emulated meters (100
// by default) on one pseudo-terminal at 2400 baud, every byte paced by the
// emulator, read through the real vtr_mbus.so; then a primary scan of the
// addresses 0-250 over the same bus.
//
// Line time is what the bytes of both directions take at 2400 baud 8E1
// (11 bits a byte); on the pseudo-terminal only the slaves' answers are
// paced, the master's frames arrive at once. Fixed pauses are the driver's own waits that no answer
// ends (the 300 ms pause before each meter's request, the full answer time
// of every scan probe). What is left of the wall time is the driver's
// overhead.
//
//   mbus_line [meters=100] [scan=1]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/mbus/Un_DrvSetup.h"
#include "drivers/mbus/un_cmm_rs232.h"
#include "framework/Mrapi.h"
#include "platform/Pl_Event.h"
#include "platform/Pl_Library.h"
#include "platform/Pl_Utf.h"
#include "tools/MBusSlaves.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCom = 41;
constexpr double kBitsPerByte = 11.0;
constexpr double kBaud = 2400.0;

std::u16string W(const std::string& s) { return platform::Utf8ToUtf16(s); }

struct TScanState {
    std::mutex lock;
    int found = 0;
    bool ended = false;
    std::string error;
    static void Found(void* self, const char16_t*, const char16_t*, std::int32_t, const std::uint8_t*,
                      const std::uint8_t*, const std::uint8_t*, const char16_t*) {
        auto* s = static_cast<TScanState*>(self);
        std::lock_guard g(s->lock);
        ++s->found;
    }
    static void State(void* self, std::uint8_t state, const char16_t* text) {
        auto* s = static_cast<TScanState*>(self);
        std::lock_guard g(s->lock);
        if (state == ssEnded || state == ssEndedWithError) s->ended = true;
        if (state == ssEndedWithError) s->error = platform::Utf16ToUtf8(text);
    }
    static void Readout(void*, std::int32_t, const TMrapiMeterReadout*) {}
};

void NoLog(void*, const char16_t*) {}

// Seconds the bytes take at the line speed: the master's and the slaves'.
struct TLineTime {
    std::size_t masterBytes = 0, slaveBytes = 0;
    double Master() const { return static_cast<double>(masterBytes) * kBitsPerByte / kBaud; }
    double Slaves() const { return static_cast<double>(slaveBytes) * kBitsPerByte / kBaud; }
    double Both() const { return Master() + Slaves(); }
};

// The time the line lay idle between the end of an answer and the master's
// next frame, split into gaps up to 250 ms (the driver's reaction) and
// longer ones (the pauses).
void IdleGaps(const tools::TMBusLine& line, double& reaction, double& longGaps) {
    reaction = longGaps = 0;
    const auto journal = line.Journal();
    for (std::size_t i = 1; i < journal.size(); ++i) {
        if (!journal[i].fromMaster || journal[i - 1].fromMaster) continue;
        const double answerEnd = static_cast<double>(journal[i - 1].bytes.size()) * kBitsPerByte / kBaud;
        const double gap =
            std::chrono::duration<double>(journal[i].time - journal[i - 1].time).count() - answerEnd;
        (gap < 0.25 ? reaction : longGaps) += gap;
    }
}

TLineTime LineSeconds(const tools::TMBusLine& line) {
    TLineTime t;
    for (const auto& e : line.Journal()) (e.fromMaster ? t.masterBytes : t.slaveBytes) += e.bytes.size();
    return t;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int meters = argc > 1 ? std::atoi(argv[1]) : 100;
    const bool scan = argc > 2 ? std::atoi(argv[2]) != 0 : true;
    if (meters < 1 || meters > 250) {
        std::fprintf(stderr, "meters: 1 to 250\n");
        return 2;
    }

    tools::TPtyMeter pty;
    tools::TMBusLine line;
    line.ServeOn(pty);
    for (int i = 1; i <= meters; ++i) {
        tools::TMBusSlaveSetup s;
        s.primary = static_cast<std::uint8_t>(i);
        s.ident = 0x10000000u + static_cast<std::uint32_t>(i);
        s.manufacturer = 0x0443;
        s.version = 1;
        s.medium = 4;
        s.pacing = true;
        s.telegrams = {tools::TMBusTelegram::Records(
            tools::HexToBytes("0C 06 45 23 01 00 04 13 10 27 00 00 02 FD 17 00 00"))};
        line.AddSlave(std::move(s));
    }
    setenv(("VTR_COM" + std::to_string(kCom)).c_str(), pty.DevicePath().c_str(), 1);

    char tmpl[] = "/tmp/vtr_mbus_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const fs::path module = fs::path(VTR_BIN_DIR) / "vtr_mbus.so";
    platform::TLibrary lib(module);
    auto fn = [&](const char* name) {
        void* p = lib.Symbol(name);
        if (p == nullptr) {
            std::fprintf(stderr, "missing export %s\n", name);
            std::exit(1);
        }
        return p;
    };
    const std::u16string file = W(module.string()), root = W(tmpl);
    reinterpret_cast<TMrapiInit>(fn("MRAPI_INIT"))(0, file.c_str(), root.c_str(), 0);

    mbus::TDrvChannelSetup channel;
    channel.ComNumber = kCom;
    channel.TimeoutScale = 1.0;
    const std::u16string channelText = W(mbus::ChannelSetupToStr("", channel));

    // --- readout ---
    const auto start = Clock::now();
    const std::int32_t ch =
        reinterpret_cast<TMrapiChannelReadoutRequest>(fn("MRAPI_CHANNEL_READOUT_REQUEST"))(
            channelText.c_str(), rmSinglePass, MrapiPackReadoutModes(1, 0, 0), {&NoLog, nullptr});
    std::vector<std::unique_ptr<platform::TEvent>> events;
    std::vector<std::int32_t> ids;
    for (int i = 1; i <= meters; ++i) {
        mbus::TDrvMeterSetup m;
        m.Address = i;
        const std::u16string text = W(mbus::MeterSetupToStr("", m)), none;
        events.push_back(std::make_unique<platform::TEvent>());
        std::int32_t id = 0, maxDuration = 0;
        reinterpret_cast<TMrapiMeterReadoutRequest>(fn("MRAPI_METER_READOUT_REQUEST"))(
            ch, text.c_str(), none.c_str(), events.back()->Handle(), &id, &maxDuration);
        ids.push_back(id);
    }
    reinterpret_cast<TMrapiChannelReadoutRequestCompleted>(fn("MRAPI_CHANNEL_READOUT_REQUEST_COMPLETED"))(ch);
    int good = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!events[i]->Wait(std::chrono::minutes(10))) break;
        auto readout = std::make_unique<TMrapiMeterReadout>();
        if (reinterpret_cast<TMrapiGetMeterReadout>(fn("MRAPI_GET_METER_READOUT"))(ids[i], readout.get()) ==
            rrCopied)
            ++good;
    }
    const double wall = Since(start);
    const TLineTime lineTime = LineSeconds(line);
    const double pauses = meters * 0.300;
    // The emulator paces the slaves' answers; the master's bytes reach it at
    // once, so only the answers take line time on the pseudo-terminal.
    const double overhead = wall - lineTime.Slaves() - pauses;
    std::printf("readout: %d meters, %d read; bytes master %zu, slaves %zu\n", meters, good,
                lineTime.masterBytes, lineTime.slaveBytes);
    std::printf("  line time both ways %.3f s (%.1f ms a meter), of it paced answers %.3f s\n",
                lineTime.Both(), lineTime.Both() * 1000 / meters, lineTime.Slaves());
    std::printf("  fixed pauses %.3f s (300 ms a meter), wall %.3f s\n", pauses, wall);
    std::printf(
        "  overhead (wall - paced answers - pauses) %.3f s = %.2f %% of line time both ways (%.1f ms a "
        "meter)\n",
        overhead, 100.0 * overhead / lineTime.Both(), overhead * 1000 / meters);
    double reaction = 0, longGaps = 0;
    IdleGaps(line, reaction, longGaps);
    std::printf("  idle line after answers: %.3f s in short gaps (%.1f ms a meter), %.3f s in pauses\n",
                reaction, reaction * 1000 / meters, longGaps);

    // --- primary scan 0-250 ---
    if (scan) {
        line.ClearJournal();
        mbus::TDrvChannelSetup s = channel;
        s.UseWildcardScan = false;
        s.ScanFrom = 0;
        s.ScanTo = 250;
        s.ScanBaudRates = "2400";
        s.UseBroadcast = false;
        const std::u16string scanText = W(mbus::ChannelSetupToStr("", s));
        TScanState state;
        const auto scanStart = Clock::now();
        const std::int32_t id = reinterpret_cast<TMrapiRunScanOfMeters>(fn("MRAPI_RUN_SCAN_OF_METERS"))(
            scanText.c_str(), {&TScanState::Found, &state}, {&TScanState::State, &state},
            {&TScanState::Readout, &state}, {&NoLog, nullptr});
        for (int guard = 0; guard < 6000 && id > 0; ++guard) {
            {
                std::lock_guard g(state.lock);
                if (state.ended) break;
            }
            usleep(100000);
        }
        const double scanWall = Since(scanStart);
        const TLineTime scanPaced = LineSeconds(line);
        // Every probe waits its whole answer time, as the scan's serial line
        // computes it (5 + 1 bytes at 2400 baud 8E1, the scan's 400 ms).
        TSerialCommunicator line2400;
        line2400.SetParam("BaudRate", "2400");
        line2400.SetParam("Parity", "E");
        line2400.ExtraTime = 400;
        const double probe = line2400.ExchangeTime(5, 1) / 1000.0;
        const double probes = 251 * probe;
        // The acknowledgements of the probes lie inside those waits.
        const double scanLine = scanPaced.Slaves() - static_cast<double>(meters) * kBitsPerByte / kBaud;
        std::lock_guard g(state.lock);
        std::printf("scan 0-250: %d meters found%s%s\n", state.found,
                    state.error.empty() ? "" : ", failed: ", state.error.c_str());
        std::printf(
            "  wall %.3f s, paced answers besides the probes %.3f s, fixed probe waits %.3f s (251 x %.1f "
            "ms)\n",
            scanWall, scanLine, probes, probe * 1000);
        std::printf("  rest %.3f s = %.2f %% of line time plus probe waits\n", scanWall - probes - scanLine,
                    100.0 * (scanWall - probes - scanLine) / (scanLine + probes));
    }
    reinterpret_cast<TMrapiDone>(fn("MRAPI_DONE"))();
    fs::remove_all(tmpl);
    return 0;
}
