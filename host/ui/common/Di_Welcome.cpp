/*
 * Builds the welcome dialog, decides which of its wizard buttons are enabled and shows it modally.
 * The buttons call the view directly, and after a channel or meter wizard returns the channels are
 * counted again, as the wizard may have changed them. The start-up switch is loaded from
 * AppRegistry in the constructor and stored by the Close button. Without a view the buttons stay
 * usable but run nothing.
 */
#include "host/ui/common/Di_Welcome.h"
#include "host/ui/common/Dm_Styles.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/settings/Un_Registry.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

namespace {
constexpr int kTitleBarReserve = 120;
}  // namespace

int ChannelCount() {
    if (!engine::DmMain) return 0;
    SQLite::Statement q(engine::DmMain->DbMain().Db(), "SELECT COUNT(*) FROM AMRCHN");
    // COUNT(*) returns one row even for an empty table, so column 0 can be read once this step has
    // run.
    engine::RetryRecordLock([&] { return q.executeStep(); });
    return q.getColumn(0).getInt();
}

TDiWelcome::TDiWelcome(IWelcomeView* view, QWidget* parent) : QDialog(parent), view_(view) {
    setWindowTitle("What would you like to do?");
    auto* layout = new QVBoxLayout(this);
    // The buttons alone make a dialog narrower than its title; window
    // managers draw it bold, beside an icon and the close button.
    QFont titleFont = font();
    titleFont.setBold(true);
    // In a vertical layout a strut sets the least width: a title of 220 pixels gives 340.
    layout->addStrut(QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + kTitleBarReserve);
    BtnChannelScan = new QPushButton("Run channel scanning wizard", this);
    BtnMeterScan = new QPushButton("Run meter scanning wizard", this);
    BtnTaskConfig = new QPushButton("Run task configuration wizard", this);
    ChBDontShow = new QCheckBox("Don't show this dialog on startup", this);
    BtnClose = new QPushButton("Close", this);
    for (QPushButton* b : {BtnChannelScan, BtnMeterScan, BtnTaskConfig}) {
        // Push buttons in a dialog are auto-default; switching that off here lets Enter fall to
        // Close instead of starting a wizard.
        b->setAutoDefault(false);
        layout->addWidget(b);
    }
    layout->addSpacing(8);
    layout->addWidget(ChBDontShow);
    layout->addWidget(BtnClose, 0, Qt::AlignRight);

    connect(BtnChannelScan, &QPushButton::clicked, this, [this] {
        if (view_) view_->RunChannelScanningWizard();
        CheckMeterButton();
    });
    connect(BtnMeterScan, &QPushButton::clicked, this, [this] {
        if (view_) view_->RunMeterScanningWizard();
        CheckMeterButton();
    });
    connect(BtnTaskConfig, &QPushButton::clicked, this, [this] {
        if (view_) view_->RunTaskConfigurationWizard();
    });
    connect(BtnClose, &QPushButton::clicked, this, [this] {
        // The switch is stored only here, so leaving by Escape or the title bar discards a change
        // to it.
        if (engine::AppRegistry) engine::AppRegistry->WriteBool("", kDontShowWelcome, ChBDontShow->isChecked());
        accept();
    });
    ChBDontShow->setChecked(engine::AppRegistry && engine::AppRegistry->ReadBool("", kDontShowWelcome, false));
    BtnChannelScan->setEnabled(!view_ || view_->WizardAvailable(0));
    BtnTaskConfig->setEnabled(!view_ || view_->WizardAvailable(2));
    CheckMeterButton();
    MakeFixedDialog(this);
}

void TDiWelcome::CheckMeterButton() {
    // The count is queried only when the wizard is available, because && stops at the first false
    // operand.
    BtnMeterScan->setEnabled((!view_ || view_->WizardAvailable(1)) && ChannelCount() > 0);
}

void ShowWelcomeDialog(int mode, IWelcomeView* view, QWidget* parent) {
    // Returns before the guard exists, so a suppressed dialog leaves the view's first-run chain
    // untouched.
    if (mode == 0 && engine::AppRegistry && engine::AppRegistry->ReadBool("", kDontShowWelcome, false)) return;
    // The destructor runs on every exit from here on, an exception included. Being declared before
    // dlg, the guard acts after the dialog is destroyed, and in mode 1 it does nothing.
    struct TSkipGuard {
        int mode;
        IWelcomeView* view;
        ~TSkipGuard() {
            if (mode == 0 && view) view->SetSkipFirstRunChain(true);
        }
    } guard{mode, view};
    TDiWelcome dlg(view, parent);
    dlg.exec();
}

}  // namespace ui
