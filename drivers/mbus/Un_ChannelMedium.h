// The order in which the M-Bus and FLAG channels open and close their medium
// around a run (the meter loop, or a meter scan), and the channel occurrence
// code of a medium that failed.
//
// A failure closes the medium as far as it was opened, quietly, and passes
// on: one in opening the converter closes nothing, one in the connect closes
// the converter link, one in the body or in the disconnect runs what of the
// disconnect and the converter's close has not run yet.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

struct TChannelMediumSteps {
    std::function<void()> openConverter;
    std::function<void()> connect;
    std::function<void()> disconnect;
    std::function<void()> closeConverter;
};

void RunOnChannelMedium(const TChannelMediumSteps& steps, const std::function<void()>& body);

// 202 for a communication failure without an answer, 200 for any other.
std::uint8_t ChannelFailureCode(const std::exception& e);
