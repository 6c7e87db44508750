// The "Import meters" dialog: choose a text file, load it through the text
// import wizard into the work table AMRWIMP, check the rows in a grid, then
// choose the options and merge them into the metering points. The settings
// live under the registry key the caller gives. Main thread.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <string>

class QDialogButtonBox;
class QLabel;
class QPushButton;

namespace engine {
class TDmReadersMain;
class TPagedQuery;
}  // namespace engine

namespace ui {
class TDbGridModel;
class TDbGridView;
}  // namespace ui

namespace wizards {

class TDiReadersMtrImp : public QDialog {
    Q_OBJECT
public:
    explicit TDiReadersMtrImp(engine::TDmReadersMain& dm, QWidget* parent = nullptr);
    ~TDiReadersMtrImp() override;

    void SetRegistryKey(const std::string& key) { registryKey_ = key; }
    void LoadLastFile();

    QLabel* Intro;
    QPushButton *BuFile, *BuImport, *BuConfig;
    QLabel *LaFile, *LaImport, *LaConfig;
    ui::TDbGridView* Grid;
    QDialogButtonBox* Buttons;  // Close

    void BuFileClick();
    void BuImportClick();
    void BuConfigClick();

protected:
    // Runs the options dialog; true when it ended with OK.
    virtual bool ExecuteOptions();
    void done(int r) override;

    engine::TDmReadersMain& dm_;
    std::string registryKey_;
    QString startFile_;

private:
    void OpenWorkTable(bool open);
    std::unique_ptr<engine::TPagedQuery> taWrkImp_;
    ui::TDbGridModel* model_ = nullptr;
};

}  // namespace wizards
