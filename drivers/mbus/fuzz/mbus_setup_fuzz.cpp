// libFuzzer entry: every input as an M-Bus channel and meter setup text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/mbus/fuzz/mbus_setup_one.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mbus::CheckMBusSetupCodecs(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
