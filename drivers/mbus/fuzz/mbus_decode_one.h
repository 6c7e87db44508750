// One input through every decoding road of an M-Bus answer: as a received
// frame, as user data wrapped into a frame, as raw variable and fixed user
// data, and on into the log texts. Only EMBusException may leave a decoder;
// anything else escapes from here so that the fuzzer reports it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mbus {

// Number of records decoded (to keep the work observable).
std::size_t DecodeOneInput(const std::uint8_t* data, std::size_t size);

}  // namespace mbus
