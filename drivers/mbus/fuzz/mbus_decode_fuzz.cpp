// libFuzzer entry: every input runs through the frame parser, both structure
// decoders and the record texts.
#include <cstddef>
#include <cstdint>

#include "drivers/mbus/fuzz/mbus_decode_one.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mbus::DecodeOneInput(data, size);
    return 0;
}
