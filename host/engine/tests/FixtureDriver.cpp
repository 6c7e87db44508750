// A tiny driver for the binding tests. It identifies itself as driver $0077,
// records MRAPI_INIT and MRAPI_DONE in files of its data root, fails its
// initialisation when asked through a file there, and lacks most exports.
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::filesystem::path dataRoot;

void Append(const char* file, const char* line) {
    std::ofstream(dataRoot / file, std::ios::app) << line << "\n";
}
}  // namespace

#ifndef FIXTURE_WITHOUT_IDENTIFY
EXPORT void MRAPI_IDENTIFY_DRIVER(std::int32_t* id, char16_t* name) {
    *id = 0x77;
    mrapi::WriteSetupText(name, "Channel Driver Fixture");
}
#endif

EXPORT void MRAPI_INIT(std::intptr_t, const char16_t*, const char16_t* root, std::int32_t) {
    mrapi::GuardExportVoid([root] {
        dataRoot = mrapi::ReadSetupText(root);
        Append("init.txt", "init");
        if (std::filesystem::exists(dataRoot / "fail-init")) throw mrapi::EMrapiError("cannot start");
    });
}

EXPORT void MRAPI_DONE() { Append("init.txt", "done"); }

EXPORT void MRAPI_DESCRIBE_DRIVER(char16_t* name, char16_t* description) {
    mrapi::WriteSetupText(name, "Channel Driver Fixture");
    mrapi::WriteSetupText(description, "A driver for tests.");
}

// Query 9 fails inside the driver; the host raises the same error class.
EXPORT std::uint8_t MRAPI_GET_DRIVER_INFO(std::uint8_t query) {
    return mrapi::GuardExport<std::uint8_t>(0, [query]() -> std::uint8_t {
        if (query == 9) throw mrapi::EMRAPIChannelSetupParamError("Setup is invalid");
        return query == 0 ? 1 : 0;
    });
}

EXPORT std::uint8_t MRAPI_GET_LAST_ERROR(std::int32_t* errorClass, char16_t* message) {
    return mrapi::TakeLastError(errorClass, message) ? 1 : 0;
}
