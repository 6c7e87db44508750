/*
 * Builds the options dialog, keeps its check boxes in the registry and runs the merge when OK is
 * clicked. The caller sets the registry key, then calls LoadOptions(), runs the dialog and calls
 * SaveOptions(). BtnOkClick() starts MergeImport(), which collects the choices through the virtual
 * AssignImportedFields(), so a derived dialog can add its own. Progress, cancellation and notices
 * about merged meters travel through callbacks, and the result goes to the log and a message box.
 */
#include "host/wizards/import/Di_ReadersMtrImpOpt.h"

#include "host/engine/database/Dm_ReadersMain.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/common/Di_Progress.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/program/Fo_View.h"
#include "host/ui/common/Un_DialogBoxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace wizards {

TDiReadersMtrImpOpt::TDiReadersMtrImpOpt(engine::TDmReadersMain& dm, QWidget* parent) : QDialog(parent), dm_(dm) {
    setObjectName("DiMtrImpOpt");
    setWindowTitle("Import meters - options");
    auto* main = new QVBoxLayout(this);
    main->addWidget(new QLabel("Select options according to your desired meter import.", this));
    auto* repeated = new QGroupBox("Repeated import", this);
    auto* rl = new QVBoxLayout(repeated);
    ChBRepeat01 = new QCheckBox("Do not import meters repeatedly (recognized by Site ID)", repeated);
    LaRepeat01 = new QLabel("In the case of repeated import, the imported data will overwrite existing data !  If you "
                            "want to leave some fields unchanged, indicate so below.",
                            repeated);
    LaRepeat01->setWordWrap(true);
    LaRepeat02 = new QLabel("For existing meters do not import (do not change) the value of the following fields:",
                            repeated);
    LaRepeat02->setWordWrap(true);
    ChBRepeatSiteLct = new QCheckBox("Meter location", repeated);
    ChBRepeatSiteRmk = new QCheckBox("Other remarks", repeated);
    rl->addWidget(ChBRepeat01);
    rl->addWidget(LaRepeat01);
    rl->addWidget(LaRepeat02);
    rl->addWidget(ChBRepeatSiteLct);
    rl->addWidget(ChBRepeatSiteRmk);
    main->addWidget(repeated);
    auto* amr = new QGroupBox("AMR Configuration", this);
    auto* al = new QVBoxLayout(amr);
    LaChannel = new QLabel("Select channel for imported data:", amr);
    // The list stays empty here; a derived class fills it and reads the choice.
    CBChannel = new QComboBox(amr);
    al->addWidget(LaChannel);
    al->addWidget(CBChannel);
    main->addWidget(amr);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BtnOk = new QPushButton("OK", this);
    BtnCancel = new QPushButton("Cancel", this);
    BtnOk->setDefault(true);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    main->addLayout(buttons);
    connect(ChBRepeat01, &QCheckBox::toggled, this, &TDiReadersMtrImpOpt::ChBRepeat01Click);
    connect(BtnOk, &QPushButton::clicked, this, &TDiReadersMtrImpOpt::BtnOkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(460);
    ui::MakeFixedDialog(this);
}

// The registry key must be set first. Without a registry the boxes keep the state they already
// have.
void TDiReadersMtrImpOpt::LoadOptions() {
    if (engine::AppRegistry) {
        ChBRepeat01->setChecked(engine::AppRegistry->ReadBool(registryKey_, "CBRepeat01", false));
        ChBRepeatSiteRmk->setChecked(engine::AppRegistry->ReadBool(registryKey_, "CBRepeatSiteRmk", false));
        ChBRepeatSiteLct->setChecked(engine::AppRegistry->ReadBool(registryKey_, "CBRepeatSiteLct", false));
    }
    // toggled fires only when the state changes. A box that is unchecked and loads as false sends
    // no signal, so the dependent controls are brought in line by this call.
    ChBRepeat01Click();
}

// The value names must match those in LoadOptions(), or the stored choices are not found again.
void TDiReadersMtrImpOpt::SaveOptions() {
    if (!engine::AppRegistry) return;
    engine::AppRegistry->WriteBool(registryKey_, "CBRepeat01", ChBRepeat01->isChecked());
    engine::AppRegistry->WriteBool(registryKey_, "CBRepeatSiteRmk", ChBRepeatSiteRmk->isChecked());
    engine::AppRegistry->WriteBool(registryKey_, "CBRepeatSiteLct", ChBRepeatSiteLct->isChecked());
}

// MergeImport() calls this on a fresh TMergeOptions. An override should call the base version too,
// or these three choices are lost.
void TDiReadersMtrImpOpt::AssignImportedFields(TMergeOptions& options) {
    options.doNotRepeat = ChBRepeat01->isChecked();
    // Whether or not the two boxes are enabled.
    options.keepLocation = ChBRepeatSiteLct->isChecked();
    options.keepRemarks = ChBRepeatSiteRmk->isChecked();
}

// The warning and the two exceptions concern overwriting existing meters, so they are greyed out
// when repeated meters are not imported at all. Their check marks are kept.
void TDiReadersMtrImpOpt::ChBRepeat01Click() {
    const bool on = !ChBRepeat01->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{LaRepeat01, LaRepeat02, ChBRepeatSiteLct, ChBRepeatSiteRmk})
        w->setEnabled(on);
}

// The merge runs before accept(), while this dialog is still open to be the parent of the error
// and result boxes.
void TDiReadersMtrImpOpt::BtnOkClick() {
    MergeImport();
    accept();
}

bool TDiReadersMtrImpOpt::MergeImport() {
    TMergeOptions options;
    AssignImportedFields(options);
    // The row count sets the range of the progress window before the first callback arrives.
    const int total = static_cast<int>(WorkRowCount(dm_.DbMain()));
    ui::TDiProgress::Start(0, total);
    TMergeCallbacks cb;
    cb.cancelled = [] { return ui::TDiProgress::IsCancelled(); };
    cb.progress = [](int done, int all) { ui::TDiProgress::SetProgress(done, all); };
    // Tells the current view about a merged meter, with its ID as the last argument. With no view
    // there is nobody to tell, and the merge goes on.
    cb.merged = [](std::int64_t id) {
        if (ui::CurrentView) ui::PostAMRMessage(ui::CurrentView, engine::WM_AMR_METERADDED, 0, id);
    };
    TMergeResult r;
    try {
        // The namespace must be written out: inside this method the plain name MergeImport means
        // the member function, which hides the free one.
        r = wizards::MergeImport(dm_.DbMain(), options, cb);
    } catch (const std::exception& e) {
        // Finish() is called on both paths, and here before the error is shown, so the progress
        // window does not stay up behind the message.
        ui::TDiProgress::Finish();
        ui::HandleWindowError(this, e);
        return false;
    }
    ui::TDiProgress::Finish();
    // The log is optional: without a manager or with a negative handle the lines are skipped and
    // the result box still appears. The main form is notified after the lines have been written.
    if (auto logs = engine::GetLogFileManager(); logs && engine::GlobalLogHandle() >= 0) {
        for (const std::string& line : ImportResultLogLines(r))
            logs->WriteLine(engine::GlobalLogHandle(), engine::lsBasic, 0, line);
        engine::PostMainFormMessage(engine::WM_AMR_GLOBALRESULTSLOG, 0, 0);
    }
    ui::ShowBox(this, ui::TBoxKind::Information, QString::fromStdString(ImportResultText(r)));
    return true;
}

}  // namespace wizards
