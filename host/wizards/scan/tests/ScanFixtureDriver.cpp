// A driver for the meter scanning wizard's tests: its meter scan reports one
// meter whose site fields the channel setup chooses, and a readout of it.
//
// Channel setup, pairs ParamID,value: 1 the site fields: "good" names a site
// column, "unknown" a column that does not exist, "quote" a name with quotes
// and SQL in it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "framework/Mrapi.h"

// C linkage keeps the plain function names and default visibility exports them, so they can be
// looked up by name in the built library.
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::int32_t kFixtureDriverId = 0x7E;

// Guards scanThread. The stop flag is atomic instead, because a stop request sets it without
// taking the lock and the scan thread reads it.
std::mutex lock;
std::thread scanThread;
std::atomic<bool> stopRequested{false};

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Keeps the low byte of each unit, which is enough for the ASCII setups used here. A null pointer
// gives an empty string.
std::string Narrow(const char16_t* s) {
    std::string out;
    for (std::size_t i = 0; s && s[i] && i < kMrapiSetupBufferUnits; ++i) out += static_cast<char>(s[i]);
    return out;
}

// The terminator is copied as well, so the buffer must have room for one unit more than the text.
void Copy(char16_t* buffer, const std::string& s) {
    const std::u16string w = Wide(s);
    std::memcpy(buffer, w.c_str(), (w.size() + 1) * sizeof(char16_t));
}

// The text is stored with a length and no terminator: "C77" sets the length to 3. It must fit into
// the N characters of the field.
template <std::size_t N>
void Short(TMrapiShortString<N>& field, const std::string& s) {
    field.length = static_cast<std::uint8_t>(s.size());
    std::memcpy(field.chars, s.data(), s.size());
}

// Call with the lock held. Assigning to or destroying a std::thread that is still joinable ends
// the program, so each path that replaces or abandons the thread comes through here first.
void Join() {
    if (scanThread.joinable()) scanThread.join();
}

}  // namespace

FIXTURE_EXPORT void MRAPI_INIT(std::intptr_t, const char16_t*, const char16_t*, std::int32_t) {}

FIXTURE_EXPORT void MRAPI_DONE() {
    // The flag goes up before the wait, so a running scan can leave at its next check. The scan
    // thread never takes the lock, so joining it while holding the lock cannot deadlock.
    stopRequested = true;
    std::lock_guard g(lock);
    Join();
}

FIXTURE_EXPORT std::int32_t MRAPI_DRIVER_VERSION() { return kMrapiInterfaceVersion; }

FIXTURE_EXPORT void MRAPI_IDENTIFY_DRIVER(std::int32_t* driverId, char16_t* name) {
    *driverId = kFixtureDriverId;
    Copy(name, "Channel Driver Scan Fixture");
}

FIXTURE_EXPORT void MRAPI_DESCRIBE_DRIVER(char16_t* name, char16_t* description) {
    Copy(name, "Scan fixture");
    Copy(description, "Reports one meter with the site fields its channel names.");
}

FIXTURE_EXPORT std::uint8_t MRAPI_GET_DRIVER_INFO(std::uint8_t) { return 0; }

FIXTURE_EXPORT std::uint8_t MRAPI_GET_CHANNEL_INFO(const char16_t*, std::uint8_t query) {
    return query == cqMeterScanning || query == cqSetupValid;
}

// Returns at once. The scan thread then reports in a fixed order: a log line, the meter, its
// readout and the end of the scan.
FIXTURE_EXPORT std::int32_t MRAPI_RUN_SCAN_OF_METERS(const char16_t* channelSetup,
                                                     TMrapiMeterFoundCallback meterFound,
                                                     TMrapiScanStateCallback scanState,
                                                     TMrapiMeterReadoutCallback meterReadout, TMrapiLogCallback log) {
    const std::string setup = Narrow(channelSetup);
    std::string site;
    // The setup is searched for a word, not parsed into pairs, so any text without "unknown" or
    // "quote" gets the valid site fields.
    if (setup.find("unknown") != std::string::npos) site = "SITELOCATION,Somewhere";
    else if (setup.find("quote") != std::string::npos) site = "\"STREET\"\"=1; DROP TABLE AMRMST; --\",x";
    else site = "STREET,\"Main street\",CSTNAM,\"Fixture customer\"";
    std::lock_guard g(lock);
    // An earlier scan must be over before the flag is cleared, or a scan already told to stop
    // would carry on.
    Join();
    stopRequested = false;
    // Captures by value, because the callbacks and the site text are locals of a function that has
    // returned by the time the thread uses them.
    scanThread = std::thread([=] {
        const std::u16string line = Wide("Scan fixture");
        if (log.code) log.code(log.object, line.c_str());
        TMrapiShortString<20> id{}, customer{};
        TMrapiShortString<127> summary{};
        Short(id, "77000001");
        Short(customer, "C77");
        Short(summary, "Fixture meter");
        const std::u16string meterSetup = Wide("0,1,1,0,2,1");
        const std::u16string names = Wide("0,1,Version,0,2,Meter type");
        const std::u16string siteText = Wide(site);
        meterFound.code(meterFound.object, meterSetup.c_str(), names.c_str(), 1,
                        reinterpret_cast<const std::uint8_t*>(&id), reinterpret_cast<const std::uint8_t*>(&customer),
                        reinterpret_cast<const std::uint8_t*>(&summary), siteText.c_str());
        // A stopped scan leaves here without sending the readout or the ended state.
        if (stopRequested) return;
        auto readout = std::make_unique<TMrapiMeterReadout>();
        std::memset(readout.get(), 0, sizeof *readout);
        readout->channelEventState = 2;
        // The same id as the meter reported above, so the readout can be matched to it.
        Short(readout->meterId, "77000001");
        readout->readingTime = 46000.5;
        meterReadout.code(meterReadout.object, 1, readout.get());
        if (stopRequested) return;
        const std::u16string none;
        scanState.code(scanState.object, ssEnded, none.c_str());
    });
    return 1;
}

// Only raises the flag and does not wait. The thread is joined by the next scan or by MRAPI_DONE.
FIXTURE_EXPORT void MRAPI_STOP_SCAN_OF_METERS(std::int32_t) { stopRequested = true; }
