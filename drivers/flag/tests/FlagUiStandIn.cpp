// A module with the FLAG driver's export table and windows, for the window
// tests while the driver module itself is not built: its contract decodes
// and summarises the FLAG setups and shows the dialogs through the window
// hooks; it makes no channels or meters.
#include "drivers/flag/Un_SetupUtils.h"
#include "drivers/mbus/tests/UiStandInContract.h"

mrapi::TDriverContract& mrapi::DriverContract() {
    static standin::TUiStandInContract<flag::TDrvChannelSetup, flag::TDrvMeterSetup> contract(
        flag::kDriverNumber, "Channel Driver FLAG", "Stand-in of the FLAG driver for its window tests.");
    return contract;
}
