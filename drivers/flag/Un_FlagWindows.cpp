/*
 * Hands the FLAG channel and meter setup dialogs to the shared window registration while static
 * objects are initialised.
 */
#include "drivers/flag/Un_FlagWindows.h"

#include "drivers/flag/Di_ChnSetup.h"
#include "drivers/flag/Di_MtrSetup.h"
#include "drivers/mbus/Un_SetupWindows.h"

namespace flag {

void RegisterFlagWindows() { medium::RegisterSetupWindows<&ExecuteChannelSetup, &ExecuteMeterSetup>(); }

namespace {
const bool kWindowsRegistered = (RegisterFlagWindows(), true);
}  // namespace

}  // namespace flag
