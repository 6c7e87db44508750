// libFuzzer entry: every input as a FLAG channel and meter setup text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/flag/fuzz/flag_setup_one.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    flag::CheckFlagSetupCodecs(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
