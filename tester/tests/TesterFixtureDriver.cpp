// A driver for the tester's fault tests ("Channel Driver Silent", $0066). It
// takes channel and meter requests but never sets the meter's event; the
// maximum duration it answers comes from $VTR_FIXTURE_DURATION (default
// 150 ms). Its meter scan reports two steps, then its end twice at once. It lists one
// extended function in group 0 and one in group 2, and a counter list whose
// count exceeds the 256 items of the list.
#include <cstdint>
#include <cstdlib>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiStrings.h"

// Exports C functions under unmangled names, which answer each call at once with fixed data and
// keep nothing between calls. A readout request is accepted and given a fixed number, after which
// the state query reports the same code and text however long the caller waits. The scan runs
// entirely inside the call that starts it, so its callbacks arrive on the caller's thread, and the
// abort and stop functions have nothing to end.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void MRAPI_IDENTIFY_DRIVER(std::int32_t* id, char16_t* name) {
    *id = 0x66;
    mrapi::WriteSetupText(name, "Channel Driver Silent");
}

EXPORT void MRAPI_INIT(std::intptr_t, const char16_t*, const char16_t*, std::int32_t) {}
EXPORT void MRAPI_DONE() {}
EXPORT std::int32_t MRAPI_DRIVER_VERSION() { return 7; }

EXPORT void MRAPI_DESCRIBE_DRIVER(char16_t* name, char16_t* description) {
    mrapi::WriteSetupText(name, "Channel Driver Silent");
    mrapi::WriteSetupText(description, "It never finishes a reading.");
}

EXPORT std::uint8_t MRAPI_GET_DRIVER_INFO(std::uint8_t query) { return query == 1 ? 1 : 0; }
// The || binds before the conditional, so queries 1 and 7 both give 1 and every other query gives
// 0.
EXPORT std::uint8_t MRAPI_GET_CHANNEL_INFO(const char16_t*, std::uint8_t query) {
    return query == 1 || query == 7 ? 1 : 0;
}

EXPORT std::uint8_t MRAPI_GET_EXTENDED_FUNCTIONS(std::uint8_t group, char16_t* list) {
    // Each entry pairs a caption with the name of an exported function, so the second part must
    // match a function below. Group 1, for one, gets an empty list and still returns 1.
    mrapi::WriteSetupText(list,
                          group == 0   ? "First,EXTENDED_FIRST"
                          : group == 2 ? "Second,EXTENDED_SECOND"
                                       : "",
                          kMrapiExtendedListUnits);
    return 1;
}

EXPORT std::uint8_t EXTENDED_FIRST(const char16_t*, const char16_t*, TMrapiLogCallback log) {
    if (log.code != nullptr) log.code(log.object, u"first was called");
    return 1;
}

EXPORT std::uint8_t EXTENDED_SECOND(const char16_t*, const char16_t*, TMrapiLogCallback) { return 0; }

EXPORT std::uint8_t MRAPI_GET_COUNTER_LIST(const char16_t*, TMrapiCounterInfo* counters,
                                           std::int32_t* count) {
    counters[0].valueType = 12;
    counters[0].medium = 3;
    // The name is a counted string: the length of 4 bounds it and no terminator is written. Items
    // after the first stay as the caller passed them.
    counters[0].name.length = 4;
    counters[0].name.chars[0] = 'H';
    counters[0].name.chars[1] = 'e';
    counters[0].name.chars[2] = 'a';
    counters[0].name.chars[3] = 't';
    *count = 300;
    return 1;
}

EXPORT std::int32_t MRAPI_CHANNEL_READOUT_REQUEST(const char16_t*, std::uint8_t, std::uint32_t,
                                                  TMrapiLogCallback) {
    return 1;
}
EXPORT void MRAPI_CHANNEL_READOUT_REQUEST_COMPLETED(std::int32_t) {}

EXPORT std::uint8_t MRAPI_METER_READOUT_REQUEST(std::int32_t, const char16_t*, const char16_t*, std::int32_t,
                                                std::int32_t* meterRequestId, std::int32_t* maxDuration) {
    *meterRequestId = 1;
    // Read anew on each request, so the value can change between requests in one process. Text
    // that does not start with a number becomes 0 through atoi.
    const char* duration = std::getenv("VTR_FIXTURE_DURATION");
    *maxDuration = duration != nullptr ? std::atoi(duration) : 150;
    return 1;
}

EXPORT void MRAPI_GET_METER_STATE(std::int32_t, std::uint8_t* state, TMrapiShortString<63>* text) {
    *state = 2;
    text->length = 10;
    for (int i = 0; i < 10; ++i) text->chars[i] = "Being read"[i];
}

EXPORT void MRAPI_ABORT_METER_READOUT(std::int32_t) {}

EXPORT std::int32_t MRAPI_RUN_SCAN_OF_METERS(const char16_t*, TMrapiMeterFoundCallback,
                                             TMrapiScanStateCallback state, TMrapiMeterReadoutCallback,
                                             TMrapiLogCallback) {
    if (state.code != nullptr) {
        // The caller sees both end reports before it gets the return value 5, as nothing here runs
        // after the return.
        state.code(state.object, 0, u"Scanning");
        state.code(state.object, 3, u"Step 1");
        state.code(state.object, 3, u"Step 2");
        state.code(state.object, 1, u"Finished");
        state.code(state.object, 1, u"Finished");
    }
    return 5;
}
EXPORT void MRAPI_STOP_SCAN_OF_METERS(std::int32_t) {}
