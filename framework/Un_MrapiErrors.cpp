#include "framework/Un_MrapiErrors.h"

#include "framework/Un_MrapiStrings.h"

namespace mrapi {
namespace {

struct LastError {
    TMrapiErrorClass errorClass = ecNone;
    std::string message;
};

thread_local LastError lastError;

}  // namespace

TMrapiErrorClass ErrorClassOf(const std::exception& e) {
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
        default: throw std::runtime_error(message);
    }
}

void ClearLastError() {
    lastError.errorClass = ecNone;
    lastError.message.clear();
}

void KeepLastError(TMrapiErrorClass errorClass, std::string message) {
    lastError.errorClass = errorClass;
    lastError.message = std::move(message);
}

bool TakeLastError(std::int32_t* errorClass, char16_t* message) {
    const bool had = lastError.errorClass != ecNone;
    if (errorClass != nullptr) *errorClass = lastError.errorClass;
    if (message != nullptr) WriteSetupText(message, lastError.message);
    ClearLastError();
    return had;
}

std::pair<TMrapiErrorClass, std::string> PeekLastError() { return {lastError.errorClass, lastError.message}; }

}  // namespace mrapi
