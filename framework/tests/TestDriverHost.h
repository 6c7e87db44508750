// A host for the framework's test driver: copies the module into a fresh
// temporary folder (so every test loads its own instance, with its own
// definition files beside it), loads it with dlopen and calls its exports.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Mrapi.h"

namespace testhost {

// Collects the lines of a log callback.
class TLogSink {
public:
    TMrapiLogCallback Callback() { return {&TLogSink::Code, this}; }
    std::vector<std::string> Lines() const;
    std::size_t CountContaining(const std::string& part) const;

private:
    static void Code(void* object, const char16_t* text);
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct TDefinitions {
    std::string meterTypes;  // amrmtp.rof; nothing written when empty
    std::string mediums;     // amrmdm.rof
    std::string counters;    // amrcnd.rof
};

class TTestDriverHost {
public:
    explicit TTestDriverHost(const TDefinitions& definitions = {});
    ~TTestDriverHost();  // MRAPI_DONE when initialised, unload, remove the folder

    const std::filesystem::path& Folder() const { return folder_; }
    const std::filesystem::path& DriverFile() const { return driverFile_; }
    void* Handle() const { return handle_; }
    void* Symbol(const char* name) const;
    template <class F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(Symbol(name));
    }

    void Init(const std::string& dataRoot = "");
    void Done();
    // MRAPI_DONE if needed, then dlclose; true when the module is really gone.
    bool Unload();

    std::int32_t RequestChannel(const std::string& setup, std::uint8_t runMode = rmSinglePass,
                                std::uint32_t modes = MrapiPackReadoutModes(1, 0, 0), TMrapiLogCallback log = {});
    void Completed(std::int32_t channel);
    void RequestDone(std::int32_t channel);
    bool ChannelEvent(std::int32_t channel, TMrapiEvent& event);
    bool RequestMeter(std::int32_t channel, const std::string& setup, const std::string& counters,
                      std::int32_t event, std::int32_t& meterId, std::int32_t& maxDuration);
    std::int32_t Meter(std::int32_t channel, const std::string& setup, std::int32_t event = -1);  // asserts success
    std::uint8_t State(std::int32_t meter, std::string* text = nullptr, std::uint8_t untouched = 0xEE);
    std::uint8_t Readout(std::int32_t meter, TMrapiMeterReadout& readout);
    bool MeterEvent(std::int32_t meter, TMrapiEvent& event);
    void Abort(std::int32_t meter);
    // The error kept by the last export on this thread, cleared.
    std::pair<std::int32_t, std::string> LastError();
    // Polls the meter's state until pred holds or the timeout passes.
    bool WaitState(std::int32_t meter, const std::function<bool(std::uint8_t)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::filesystem::path folder_;
    std::filesystem::path driverFile_;
    void* handle_ = nullptr;
    bool initialised_ = false;
};

std::unique_ptr<TMrapiMeterReadout> NewReadout();
std::string ShortText(const std::uint8_t* field);
template <std::size_t N>
std::string Text(const TMrapiShortString<N>& s) {
    return ShortText(reinterpret_cast<const std::uint8_t*>(&s));
}
// Number of threads of this process.
int ThreadCount();
// Waits until pred holds; false after the timeout.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testhost
