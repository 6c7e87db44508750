// MRAPI_CHANNEL_READOUT_REQUEST_DONE, in a unit of its own: drivers built on
// the earlier interface (the simulation driver) do not export it.
#include <mutex>

#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiExports.h"

using namespace mrapi;

// The host detaches: the log callback is cleared, and when this returns no
// log call of the channel is running. Queued meters are still read.
MRAPI_EXPORT void MRAPI_CHANNEL_READOUT_REQUEST_DONE(std::int32_t channelRequestId) {
    GuardExportVoid([&] {
        auto& rt = TDriverRuntime::Get();
        std::shared_lock session(rt.SessionLock());
        if (auto channel = rt.Channels().FindChannel(channelRequestId)) channel->ClearLog();
    });
}
