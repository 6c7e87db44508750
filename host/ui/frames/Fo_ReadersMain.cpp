#include "host/ui/frames/Fo_ReadersMain.h"

namespace ui {

TFoReadersMain::TFoReadersMain(QObject* parent) : TFoCommonMain(parent) {}

TFoReadersMain::~TFoReadersMain() = default;

void TFoReadersMain::CreateArchiveAdmins(const std::filesystem::path& databaseFolder) {
    EvnArchiveAdmin = std::make_unique<engine::TEvnArchiveAdmin>(databaseFolder);
    RdtArchiveAdmin = std::make_unique<engine::TRdtArchiveAdmin>(databaseFolder);
}

void TFoReadersMain::ShutDown() {
    TFoCommonMain::ShutDown();
    // Each field is cleared before its manager is freed.
    auto evn = std::move(EvnArchiveAdmin);
    auto rdt = std::move(RdtArchiveAdmin);
}

void TFoReadersMain::OpenDatabase(const std::string& folder) {
    if (EvnArchiveAdmin) EvnArchiveAdmin->SetDatabaseFolder(folder);
    if (RdtArchiveAdmin) RdtArchiveAdmin->SetDatabaseFolder(folder);
}

}  // namespace ui
