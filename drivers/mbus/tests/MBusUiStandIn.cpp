// A module with the M-Bus driver's export table and windows, for the window
// tests while the driver module itself is not built: its contract decodes
// and summarises the M-Bus setups and shows the dialogs through the window
// hooks; it makes no channels or meters.
#include "drivers/mbus/Un_DrvSetup.h"
#include "drivers/mbus/tests/UiStandInContract.h"

mrapi::TDriverContract& mrapi::DriverContract() {
    static standin::TUiStandInContract<mbus::TDrvChannelSetup, mbus::TDrvMeterSetup> contract(
        mbus::kDriverNumber, mbus::kDriverName, mbus::kDriverDescription);
    return contract;
}
