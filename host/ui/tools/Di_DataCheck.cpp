/*
 * Runs a database check inside a modal window, on the thread that shows the window.
 * ShowDataCheckDialog creates the check, starts a zero-interval timer and enters exec(); the
 * timeout then calls TiMainTimer from the dialog's event loop, which stays inside Execute() until
 * the check ends. During that call the check reports through the handlers set in the constructor,
 * which move the bars, add log lines and let pending events run. Because input can thus arrive in
 * the middle of the check, running_ holds back both ways of dismissing the window.
 */
#include "host/ui/tools/Di_DataCheck.h"

#include "host/engine/archives/Un_DataCheck.h"
#include "host/engine/settings/Un_Options.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/common/Un_DialogBoxes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace ui {

using namespace engine;

namespace {

// Progress compares the reported step text with this literal, so it has to match the check's
// wording exactly.
constexpr const char* kOptimizing = "Optimizing table ...";

void ProcessPending() { QCoreApplication::processEvents(); }

}  // namespace

TDiDataCheck::TDiDataCheck(TDataCheck& check, QWidget* parent) : QDialog(parent), check_(check) {
    setObjectName("DiDataCheck");
    setWindowTitle("Database check");
    setFixedSize(560, 400);
    auto* layout = new QVBoxLayout(this);
    PBOneTable = new QProgressBar(this);
    PBOneTable->setRange(0, 100);
    PBOneTable->setValue(0);
    PBTotal = new QProgressBar(this);
    PBTotal->setRange(0, 1);
    PBTotal->setValue(0);
    MeMain = new QPlainTextEdit(this);
    MeMain->setReadOnly(true);
    MeMain->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(PBOneTable);
    layout->addWidget(PBTotal);
    layout->addWidget(MeMain, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    BtnClose = new QPushButton("Close", this);
    BtnClose->setEnabled(false);
    bottom->addWidget(BtnClose);
    layout->addLayout(bottom);
    connect(BtnClose, &QPushButton::clicked, this, &QDialog::accept);
    MakeFixedDialog(this);

    // The handlers capture this and stay set in the check, so the check must not run once the
    // window is destroyed.
    check_.OnCheckStepStartup = [this](TDataCheck&) {
        PBOneTable->setValue(0);
        ProcessPending();
    };
    // The range set in TiMainTimer is the number of tables, so the bar fills up when one step
    // finishes per table.
    check_.OnCheckStepFinish = [this](TDataCheck&) { PBTotal->setValue(PBTotal->value() + 1); };
    check_.OnProgress = [this](const std::string& step, int percent) { Progress(step, percent); };
    check_.OnLog = [this](const std::string& line) {
        AddLine(QString::fromStdString(line));
        ProcessPending();
    };

    // The timeout comes once the event loop runs. Single shot matters because the check processes
    // events itself, and a repeating timer would start a second check inside the first.
    TiMain.setSingleShot(true);
    TiMain.setInterval(0);
    connect(&TiMain, &QTimer::timeout, this, [this] { TiMainTimer(); });
}

QString TDiDataCheck::LastLine() const {
    const QTextBlock last = MeMain->document()->lastBlock();
    return last.isValid() ? last.text() : QString();
}

void TDiDataCheck::AddLine(const QString& line) {
    // A blank first line leaves the document empty, so the line after it replaces it.
    if (MeMain->document()->isEmpty()) MeMain->setPlainText(line);
    else MeMain->appendPlainText(line);
}

// Repeated reports of one step move the bar but add one line: the same text at 10, 20 and 30
// percent is logged once, as the last line already contains it. A percent of 0 leaves the bar
// alone; the reset comes from OnCheckStepStartup.
void TDiDataCheck::Progress(const std::string& step, int percent) {
    const QString text = QString::fromStdString(step);
    if (text == kOptimizing) {
        if (!LastLine().contains(kOptimizing)) AddLine(kOptimizing);
        if (percent != 0) PBOneTable->setValue(percent);
    } else {
        if (percent != 0) PBOneTable->setValue(percent);
        if (!LastLine().contains(text)) AddLine(text);
    }
    ProcessPending();
}

void TDiDataCheck::TiMainTimer() {
    TiMain.stop();
    running_ = true;
    const bool cursor = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (cursor) QApplication::setOverrideCursor(Qt::WaitCursor);
    // At least 1, because Qt shows a range of 0 to 0 as a busy indicator. Twelve tables give 0 to
    // 12, an empty list 0 to 1.
    PBTotal->setRange(0, std::max<int>(1, static_cast<int>(check_.TableList().size())));
    PBTotal->setValue(0);
    try {
        result_ = check_.Execute();
    } catch (const std::exception& e) {
        // The database itself could not be opened: the log says why.
        result_ = false;
        AddLine(QString::fromUtf8(e.what()));
    }
    // Qt stacks override cursors, so this must pair with the call above. It stands after the try
    // block so that a caught exception passes through it too.
    if (cursor) QApplication::restoreOverrideCursor();
    running_ = false;
    BtnClose->setEnabled(true);
    BtnClose->setDefault(true);
    BtnClose->setFocus();
}

void TDiDataCheck::reject() {
    // The check cannot be broken off.
    if (!running_) QDialog::reject();
}

void TDiDataCheck::closeEvent(QCloseEvent* e) {
    if (running_) e->ignore();
    else QDialog::closeEvent(e);
}

bool ShowDataCheckDialog(const std::filesystem::path& databaseFolder, QWidget* parent) {
    std::unique_ptr<TDataCheck> check;
    try {
        check = std::make_unique<TDataCheck>(databaseFolder, AMROptions.DataCheckArchive(),
                                             AMROptions.DataCheckOptimize());
    } catch (const std::exception& e) {
        // Not even the list of tables could be read.
        ShowBox(parent, TBoxKind::Error, QString::fromUtf8(e.what()));
        return false;
    }
    // Declared after check, so the window, which holds a reference to it, is destroyed first.
    TDiDataCheck dlg(*check, parent);
    dlg.TiMain.start();
    dlg.exec();
    // The return value of exec() is not used: leaving with Esc after the check gives the same
    // result as Close.
    return dlg.Result();
}

}  // namespace ui
