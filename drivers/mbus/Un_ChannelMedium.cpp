/*
 * Runs a body between the opening and closing steps of a channel's medium and turns a failure into
 * an occurrence code. Errors of the cleanup after a failure are swallowed, so the caller sees the
 * first one.
 */
#include "drivers/mbus/Un_ChannelMedium.h"

#include "drivers/mbus/un_cmm.h"

namespace {

constexpr std::uint8_t kFailed = 200;
constexpr std::uint8_t kNoAnswer = 202;

void Quietly(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception&) {
        // The failure that brought us here is the one reported.
    }
}

}  // namespace

void RunOnChannelMedium(const TChannelMediumSteps& steps, const std::function<void()>& body) {
    steps.openConverter();
    try {
        steps.connect();
    } catch (...) {
        Quietly(steps.closeConverter);
        throw;
    }
    bool disconnecting = false;
    try {
        body();
        // Set before the call, so that a disconnect that throws is not run a second time by the
        // handler.
        disconnecting = true;
        steps.disconnect();
    } catch (...) {
        if (!disconnecting) Quietly(steps.disconnect);
        Quietly(steps.closeConverter);
        throw;
    }
    steps.closeConverter();
}

std::uint8_t ChannelFailureCode(const std::exception& e) {
    const auto* com = dynamic_cast<const EComException*>(&e);
    return com != nullptr && com->NoAnswer() ? kNoAnswer : kFailed;
}
