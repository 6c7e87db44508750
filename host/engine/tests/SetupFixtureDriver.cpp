// A driver whose setup dialogs answer what a test wrote into its data root:
// next-channel.txt and next-meter.txt hold the setup, the names text and the
// summary on three lines; a missing file is a cancelled dialog. A channel
// setup containing "rejected" is refused when it is checked, a meter setup
// containing it already by the dialog.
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

bool Answer(const char* file, char16_t* setup, char16_t* names, TMrapiShortString<127>* summary) {
    std::ifstream in(dataRoot / file);
    if (!in) return false;
    std::string s, n, m;
    std::getline(in, s);
    std::getline(in, n);
    std::getline(in, m);
    mrapi::WriteSetupText(setup, s);
    mrapi::WriteSetupText(names, n);
    mrapi::WriteShortString(*summary, m);
    return true;
}
}  // namespace

EXPORT void MRAPI_IDENTIFY_DRIVER(std::int32_t* id, char16_t* name) {
    *id = 0x7A;
    mrapi::WriteSetupText(name, "Setup Fixture");
}

EXPORT void MRAPI_INIT(std::intptr_t, const char16_t*, const char16_t* root, std::int32_t) {
    mrapi::GuardExportVoid([root] { dataRoot = mrapi::ReadSetupText(root); });
}

EXPORT std::uint8_t MRAPI_SETUP_CHANNEL(char16_t* setup, char16_t* names, TMrapiShortString<127>* summary) {
    return mrapi::GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        return Answer("next-channel.txt", setup, names, summary) ? 1 : 0;
    });
}

EXPORT std::uint8_t MRAPI_SETUP_METER(char16_t* setup, char16_t* names, std::int32_t* meterType,
                                      TMrapiShortString<127>* summary) {
    return mrapi::GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        if (!Answer("next-meter.txt", setup, names, summary)) return 0;
        if (mrapi::ReadSetupText(setup).find("rejected") != std::string::npos)
            throw mrapi::EMRAPIMeterSetupParamError("Setup is invalid");
        *meterType = 99;
        return 1;
    });
}

EXPORT std::uint8_t MRAPI_GET_CHANNEL_INFO(const char16_t* setup, std::uint8_t query) {
    return mrapi::GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        const std::string text = mrapi::ReadSetupText(setup);
        if (text.find("rejected") != std::string::npos) throw mrapi::EMRAPIChannelSetupParamError("Setup is invalid");
        return query == cqActiveMode && text.find("active") != std::string::npos ? 1 : 0;
    });
}

EXPORT std::uint8_t MRAPI_GET_LAST_ERROR(std::int32_t* errorClass, char16_t* message) {
    return mrapi::TakeLastError(errorClass, message) ? 1 : 0;
}
