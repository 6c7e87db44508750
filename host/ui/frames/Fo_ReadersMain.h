// The main form with the two archive managers of the current database.
// Main thread only.
#pragma once

#include "host/engine/archives/Un_TblArchive.h"
#include "host/ui/frames/Fo_CommonMain.h"

#include <memory>

namespace ui {

class TFoReadersMain : public TFoCommonMain {
    Q_OBJECT
public:
    explicit TFoReadersMain(QObject* parent = nullptr);
    ~TFoReadersMain() override;

    // None until created by the start-up.
    std::unique_ptr<engine::TEvnArchiveAdmin> EvnArchiveAdmin;
    std::unique_ptr<engine::TRdtArchiveAdmin> RdtArchiveAdmin;

    // Creates both managers on the database folder (replacing existing ones).
    void CreateArchiveAdmins(const std::filesystem::path& databaseFolder);

    void ShutDown() override;
    void OpenDatabase(const std::string& folder) override;
};

}  // namespace ui
