// The FLAG driver module: the export layer (linked as object libraries)
// pulls the driver in through its contract. The setup exports answer false
// until the FLAG setup dialogs fill the window hooks.
#include "framework/Un_DriverContract.h"
#include "framework/Un_MrapiExports.h"

namespace flag {
// Keeps the contract's unit in the module however the linker orders it.
[[maybe_unused]] mrapi::TDriverContract& (*const kContract)() = &mrapi::DriverContract;
}  // namespace flag
