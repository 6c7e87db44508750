/*
 * Makes the driver's channel and meter setup windows known to the medium layer, triggered by
 * initializing a file-level constant.
 */
#include "drivers/mbus/Un_MBusWindows.h"

#include "drivers/mbus/Di_ChnSetup.h"
#include "drivers/mbus/Di_MtrSetup.h"
#include "drivers/mbus/Un_SetupWindows.h"

namespace mbus {

void RegisterMBusWindows() { medium::RegisterSetupWindows<&ExecuteChannelSetup, &ExecuteMeterSetup>(); }

namespace {
const bool kWindowsRegistered = (RegisterMBusWindows(), true);
}  // namespace

}  // namespace mbus
