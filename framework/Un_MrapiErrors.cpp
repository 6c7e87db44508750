/*
 * Maps exceptions to class codes and back, and stores one pending error per thread. GuardExport
 * clears the slot on entry and fills it on failure; TakeLastError later empties it on the same
 * thread, so a host has to ask from the thread whose call failed.
 */
#include "framework/Un_MrapiErrors.h"

#include <cstring>

#include "framework/Un_MrapiStrings.h"
#include "platform/Pl_Utf.h"

namespace mrapi {
namespace {

// Trivially destructible on purpose: a thread_local with a destructor pins a
// driver library in memory until every thread that called it has ended, so
// the host could never unload it.
struct LastError {
    TMrapiErrorClass errorClass;
    // Bytes of message in use; the text carries no terminator, so it is read through this length.
    std::size_t length;
    char message[4096];

    std::string Text() const { return std::string(message, length); }
};

thread_local LastError lastError{};

}  // namespace

TMrapiErrorClass ErrorClassOf(const std::exception& e) {
    // The interface classes are siblings, so the order of the tests does not matter; any other
    // exception becomes ecGeneral.
    if (dynamic_cast<const EMrapiError*>(&e)) return ecMrapiError;
    if (dynamic_cast<const EMRAPIChannelSetupParamError*>(&e)) return ecChannelSetupParamError;
    if (dynamic_cast<const EMRAPIMeterSetupParamError*>(&e)) return ecMeterSetupParamError;
    if (dynamic_cast<const EMRAPICountersSetupParamError*>(&e)) return ecCountersSetupParamError;
    if (dynamic_cast<const EConvertError*>(&e)) return ecConvertError;
    if (dynamic_cast<const EListError*>(&e)) return ecListError;
    return ecGeneral;
}

void RaiseErrorOfClass(std::int32_t errorClass, const std::string& message) {
    switch (errorClass) {
        case ecMrapiError: throw EMrapiError(message);
        case ecChannelSetupParamError: throw EMRAPIChannelSetupParamError(message);
        case ecMeterSetupParamError: throw EMRAPIMeterSetupParamError(message);
        case ecCountersSetupParamError: throw EMRAPICountersSetupParamError(message);
        case ecConvertError: throw EConvertError(message);
        case ecListError: throw EListError(message);
        // ecGeneral and unknown codes both end up here, so the function does not return.
        default: throw std::runtime_error(message);
    }
}

void ClearLastError() {
    lastError.errorClass = ecNone;
    lastError.length = 0;
}

void KeepLastError(TMrapiErrorClass errorClass, std::string message) {
    lastError.errorClass = errorClass;
    // A message longer than the buffer is cut, which keeps the copy below inside its 4096 bytes.
    lastError.length = platform::Utf8CutLength(message, sizeof lastError.message);
    std::memcpy(lastError.message, message.data(), lastError.length);
}

bool TakeLastError(std::int32_t* errorClass, char16_t* message) {
    const bool had = lastError.errorClass != ecNone;
    if (errorClass != nullptr) *errorClass = lastError.errorClass;
    if (message != nullptr) WriteSetupText(message, lastError.Text());
    // Cleared last: if writing the text throws, the error is still there for another call.
    ClearLastError();
    return had;
}

std::pair<TMrapiErrorClass, std::string> PeekLastError() { return {lastError.errorClass, lastError.Text()}; }

}  // namespace mrapi
