#include "host/wizards/import/Di_MtrImp.h"

#include "host/engine/database/Dm_Main.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/common/Un_EntryPoints.h"

#include <QApplication>

namespace wizards {

void TDiMtrImp::Execute(const std::string& registryKey) {
    if (!engine::DmMain) return;
    TDiMtrImp dialog(*engine::DmMain, QApplication::activeWindow());
    dialog.SetRegistryKey(registryKey);
    dialog.LoadLastFile();
    dialog.exec();
}

void RegisterMeterImport() {
    ui::TEntryPoints::Instance().Register<void(const std::string&)>(
        ui::ep::kMeterImport, [](const std::string& key) { TDiMtrImp::Execute(key); });
}

namespace {
// The program links this library whole, so the entry is there from the start.
const bool kRegistered = (RegisterMeterImport(), true);
}  // namespace

}  // namespace wizards
