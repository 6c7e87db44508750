// The reading settings of a meter type (its section of amrmtp.rof) that the
// M-Bus and FLAG readouts both apply to their communicator: the wake-up
// characters sent before the first request, and the reply delay added to
// every computed answer time. Without definition files, and on any error
// reading them, each gives its default. Any thread; the files lock themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/Un_CounterIniFile.h"

namespace mbus {

// How Gnr_WakeUpChar gives the byte: its first one or two hexadecimal
// digits (the M-Bus readout), or the low byte of its whole value (FLAG).
enum class TWakeUpCharDigits { FirstTwo, LowByte };

// Gnr_WakeUpCount (at most maxCount) copies of the byte of Gnr_WakeUpChar;
// empty for a count of 0 or less.
std::string WakeUpString(const mrapi::TDefinitionFiles* files, std::int32_t meterType, TWakeUpCharDigits digits,
                         std::size_t maxCount);
// Gnr_ReplyDelay in milliseconds, 300 by default.
std::int32_t ReplyDelay(const mrapi::TDefinitionFiles* files, std::int32_t meterType);

}  // namespace mbus
