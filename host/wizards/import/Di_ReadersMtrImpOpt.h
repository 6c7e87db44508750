// The "Import meters - options" dialog and the merge of the work table into
// the metering points (MergeImport of Un_MtrImpMerge). Main thread.
#pragma once

#include "host/wizards/import/Un_MtrImpMerge.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace engine {
class TDmReadersMain;
}

namespace wizards {

class TDiReadersMtrImpOpt : public QDialog {
    Q_OBJECT
public:
    explicit TDiReadersMtrImpOpt(engine::TDmReadersMain& dm, QWidget* parent = nullptr);

    void SetRegistryKey(const std::string& key) { registryKey_ = key; }
    virtual void LoadOptions();
    virtual void SaveOptions();
    // The options of the merge from the dialog's choices.
    virtual void AssignImportedFields(TMergeOptions& options);

    QCheckBox *ChBRepeat01, *ChBRepeatSiteLct, *ChBRepeatSiteRmk;
    QLabel *LaRepeat01, *LaRepeat02;
    QLabel* LaChannel;
    QComboBox* CBChannel;
    QPushButton *BtnOk, *BtnCancel;

    void ChBRepeat01Click();
    void BtnOkClick();
    // Merges the work table; false when an error ended it (nothing merged).
    bool MergeImport();

protected:
    engine::TDmReadersMain& dm_;
    std::string registryKey_;
};

}  // namespace wizards
