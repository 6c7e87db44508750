// A driver that receives: a meter pushes one readout shortly after the
// receive session opens. The channel setup text is the site identifier the
// meter reports; a metering point matches when its meter setup text equals it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A plain function pointer with the object it belongs to, which goes back as the first argument of
// each call.
struct ReceiveDataCallback {
    void (*code)(void* object, std::int32_t meterRequestId, const std::uint8_t* siteIdentifier);
    void* object;
};

// Held while a session starts or stops, since both change the thread object.
std::mutex lock;
std::thread meter;
bool served = false;

}  // namespace

EXPORT void MRAPI_IDENTIFY_DRIVER(std::int32_t* id, char16_t* name) {
    *id = 0x78;
    mrapi::WriteSetupText(name, "Receiver Fixture");
}

EXPORT void MRAPI_INIT(std::intptr_t, const char16_t*, const char16_t*, std::int32_t) {}
EXPORT void MRAPI_DONE() {}

// Returns the session number at once and leaves the push to the thread. The lambda copies the site
// and both callbacks, because the parameters are gone by the time it runs.
EXPORT std::int32_t MRAPI_START_RECEIVE(const char16_t* channelSetup, ReceiveDataCallback data, TMrapiLogCallback log) {
    const std::string site = mrapi::ReadSetupText(channelSetup);
    std::lock_guard g(lock);
    served = false;
    meter = std::thread([site, data, log] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::u16string line = u"pushed";
        log.code(log.object, line.c_str());
        // The identifier is a length byte followed by the characters: "A-1" becomes 3, 'A', '-',
        // '1'. The byte and the array leave room for 255 characters.
        std::uint8_t id[256] = {static_cast<std::uint8_t>(site.size())};
        site.copy(reinterpret_cast<char*>(id + 1), 255);
        // Request 41 is the number MRAPI_GET_METER_READOUT answers to; the two must stay equal.
        data.code(data.object, 41, id);
    });
    return 7;
}

EXPORT void MRAPI_STOP_RECEIVE(std::int32_t) {
    std::lock_guard g(lock);
    // Waits until the push is over, so the thread makes no callback after this returns. The thread
    // does not take the lock itself, so joining under it does not block.
    if (meter.joinable()) meter.join();
}

EXPORT std::uint8_t MRAPI_COMPARE_SITE_IDENTIFIER(const std::uint8_t* site, const char16_t* meterSetup) {
    return mrapi::ReadSetupText(meterSetup) == std::string(reinterpret_cast<const char*>(site + 1), site[0]) ? 1 : 0;
}

// Hands out one readout per session: the first call for request 41 sets served, later ones get
// rrNoneLeft until MRAPI_START_RECEIVE resets it.
EXPORT std::uint8_t MRAPI_GET_METER_READOUT(std::int32_t request, TMrapiMeterReadout* r) {
    if (request != 41 || served) return rrNoneLeft;
    served = true;
    r->meterEventsPending = 0;
    r->channelEventState = cesDeliveredHeld;
    r->meterId.length = 2;
    r->meterId.chars[0] = 'M';
    r->meterId.chars[1] = '1';
    r->readingTime = 45296.5;  // 2024-01-05 12:00 UTC
    TMrapiCounter& c = r->counters[0];
    c.info.counterType = 8;
    c.info.position = 0;
    c.info.medium = 1;
    c.info.valueType = 0;
    // The text carries its length and no terminator, so length and copied characters must agree.
    c.unit.length = 3;
    std::copy_n("kWh", 3, c.unit.chars);
    c.value.number = 12.5;
    r->count = 1;
    return rrCopied;
}

EXPORT std::uint8_t MRAPI_GET_METER_EVENT(std::int32_t, TMrapiEvent*) { return 0; }
EXPORT std::uint8_t MRAPI_GET_CHANNEL_EVENT(std::int32_t, TMrapiEvent*) { return 0; }

EXPORT std::uint8_t MRAPI_GET_LAST_ERROR(std::int32_t* errorClass, char16_t* message) {
    return mrapi::TakeLastError(errorClass, message) ? 1 : 0;
}
