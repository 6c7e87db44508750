// The FLAG module's windows: fills the framework's window hooks with the
// driver's setup dialogs and the about box. The module links this unit
// directly, and it registers itself when the module is loaded.
#pragma once

namespace flag {

void RegisterFlagWindows();

}  // namespace flag
