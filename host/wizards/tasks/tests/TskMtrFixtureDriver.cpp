// A driver whose channels support what their setup text says: each "q<n>" in
// it is a channel query n answered true, every other query is answered
// false. Each question is appended to tskmtr-journal.txt in the data root
// as "<setup>|<query>", so that tests see which channels were asked what.
// A setup containing "fail" is refused as invalid.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::filesystem::path dataRoot;
}  // namespace

EXPORT void MRAPI_IDENTIFY_DRIVER(std::int32_t* id, char16_t* name) {
    *id = 0x7B;
    mrapi::WriteSetupText(name, "Capability Fixture");
}

EXPORT void MRAPI_INIT(std::intptr_t, const char16_t*, const char16_t* root, std::int32_t) {
    mrapi::GuardExportVoid([root] { dataRoot = mrapi::ReadSetupText(root); });
}

EXPORT std::uint8_t MRAPI_GET_CHANNEL_INFO(const char16_t* setup, std::uint8_t query) {
    return mrapi::GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        const std::string text = mrapi::ReadSetupText(setup);
        std::ofstream(dataRoot / "tskmtr-journal.txt", std::ios::app) << text << '|' << int(query) << '\n';
        if (text.find("fail") != std::string::npos)
            throw mrapi::EMRAPIChannelSetupParamError("Setup is invalid");
        return text.find("q" + std::to_string(query)) != std::string::npos ? 1 : 0;
    });
}

EXPORT std::uint8_t MRAPI_GET_LAST_ERROR(std::int32_t* errorClass, char16_t* message) {
    return mrapi::TakeLastError(errorClass, message) ? 1 : 0;
}
