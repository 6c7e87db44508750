// The exception classes of the driver interface and the channel that carries
// them across it. No C++ exception crosses a library boundary: an export runs
// its body through GuardExport, which keeps the class and message of a failure
// for the calling thread and returns the export's neutral value; the host asks
// MRAPI_GET_LAST_ERROR and raises the same class again on its side.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "framework/Mrapi.h"

namespace mrapi {

// Definition files and results ("File amrmtp.rof is corrupted.").
class EMrapiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// "Setup must be filled", "Setup is invalid" for a channel setup.
class EMRAPIChannelSetupParamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// "Setup must be filled" for a meter setup.
class EMRAPIMeterSetupParamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// "Driver: %s. Parameter CountersSetup has invalid format".
class EMRAPICountersSetupParamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A text that does not convert to a number.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A list index out of range.
class EListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The class code of a caught exception.
TMrapiErrorClass ErrorClassOf(const std::exception& e);
// Raises the exception class of a code with the message (hosts use it).
[[noreturn]] void RaiseErrorOfClass(std::int32_t errorClass, const std::string& message);

// The calling thread's last export error.
void ClearLastError();
void KeepLastError(TMrapiErrorClass errorClass, std::string message);
// Copies the last error out (message as a setup buffer) and clears it;
// false when there was none.
bool TakeLastError(std::int32_t* errorClass, char16_t* message);
// What a failure kept for the calling thread, without clearing it.
std::pair<TMrapiErrorClass, std::string> PeekLastError();

// Runs an export body: clears the thread's error on entry; any exception is
// kept and the neutral value returned instead.
template <class R, class Body>
R GuardExport(R neutral, Body&& body) noexcept {
    ClearLastError();
    try {
        return body();
    } catch (const std::exception& e) {
        KeepLastError(ErrorClassOf(e), e.what());
    } catch (...) {
        KeepLastError(ecGeneral, "Unknown error");
    }
    return neutral;
}

template <class Body>
void GuardExportVoid(Body&& body) noexcept {
    ClearLastError();
    try {
        body();
    } catch (const std::exception& e) {
        KeepLastError(ErrorClassOf(e), e.what());
    } catch (...) {
        KeepLastError(ecGeneral, "Unknown error");
    }
}

}  // namespace mrapi
