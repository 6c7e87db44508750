// The status byte of an M-Bus answer as the text of a readout's occurrence.
#pragma once

#include <cstdint>
#include <string>

namespace mbus {

class TMBusStatusByte {
public:
    // The reported bits joined by " | "; empty when none is set. Bits 0 and 1
    // (application busy or error) are not reported; bits 5-7 are
    // manufacturer-specific and named only for meter type 419.
    static std::string StatusByteToStr(std::uint8_t status, int meterType);
};

}  // namespace mbus
