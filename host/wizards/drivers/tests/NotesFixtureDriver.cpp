// A small driver for the driver list tests: it identifies and describes
// itself (id and name from FIXTURE_ID and FIXTURE_NAME) and records each
// call of its about box in "about.txt" of its data root. Its build gives it
// version strings through the version note.
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::filesystem::path dataRoot;
}  // namespace

EXPORT void MRAPI_IDENTIFY_DRIVER(std::int32_t* id, char16_t* name) {
    *id = FIXTURE_ID;
    mrapi::WriteSetupText(name, FIXTURE_NAME);
}

EXPORT void MRAPI_INIT(std::intptr_t, const char16_t*, const char16_t* root, std::int32_t) {
    mrapi::GuardExportVoid([root] { dataRoot = mrapi::ReadSetupText(root); });
}

EXPORT void MRAPI_DONE() {}

EXPORT void MRAPI_DESCRIBE_DRIVER(char16_t* name, char16_t* description) {
    mrapi::WriteSetupText(name, FIXTURE_NAME);
    mrapi::WriteSetupText(description, "A driver with version strings.");
}

EXPORT void MRAPI_ABOUT_DRIVER() { std::ofstream(dataRoot / "about.txt", std::ios::app) << FIXTURE_NAME << "\n"; }

EXPORT std::uint8_t MRAPI_GET_LAST_ERROR(std::int32_t* errorClass, char16_t* message) {
    return mrapi::TakeLastError(errorClass, message) ? 1 : 0;
}
