/*
 * Shows the driver's about and error windows inside the host program's Qt application.
 * RegisterMrapiWindows puts the two show functions into the framework's hooks; each first asks
 * CanShowDriverWindow, then takes its parent from HostWidget and runs a modal box. The check must
 * come first, because the parent search already uses QApplication's widgets.
 */
#include "framework/Di_MrapiAbout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>

#include "framework/Un_ExtendedFunctions.h"

namespace mrapi {

TDiAbout::TDiAbout(QWidget* parent, const std::vector<std::string>& lines) : QDialog(parent) {
    setObjectName("DiAbout");
    setWindowTitle("About driver");
    setWindowFlags(windowFlags() | Qt::WindowContextHelpButtonHint);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName("Memo");
    memo_->setReadOnly(true);
    // Plain text wraps at the widget's width by default, so long lines stay readable without a
    // horizontal bar.
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QStringList text;
    for (const auto& line : lines) text << QString::fromStdString(line);
    memo_->setPlainText(text.join('\n'));
    // Every line centred.
    QTextCursor cursor(memo_->document());
    // Alignment belongs to the text blocks, so the text must be set before this selection covers
    // them.
    cursor.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    cursor.mergeBlockFormat(centred);

    btnOk_ = new QPushButton("OK", this);
    btnOk_->setObjectName("BtnOk");
    btnOk_->setDefault(true);
    btnOk_->setFixedSize(95, 25);
    connect(btnOk_, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk_);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memo_);
    layout->addLayout(buttons);
    setFixedSize(342, 373);
}

bool CanShowDriverWindow(const char* what) {
    // The cast gives null both without an application object and with a plain QCoreApplication,
    // which cannot show widgets.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        std::fprintf(stderr, "%s: not shown: the process has no QApplication\n", what);
        return false;
    }
    // Qt allows widgets only on the application's thread.
    if (QThread::currentThread() != app->thread()) {
        std::fprintf(stderr, "%s: not shown: called from a thread other than the QApplication's\n", what);
        return false;
    }
    return true;
}

QWidget* HostWidget(std::intptr_t hostWindow) {
    // The handle is kept from the driver's first load: the window it names
    // may have closed since, so it is only compared, never followed, until
    // it is found among the program's windows.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    const auto* host = reinterpret_cast<const QWidget*>(hostWindow);
    if (!host) return nullptr;
    // A window that has closed matches nothing, so the box opens without a parent.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w == host) return w;
    return nullptr;
}

void ShowMrapiAbout(std::intptr_t hostWindow, const std::vector<std::string>& lines) {
    if (!CanShowDriverWindow("About driver")) return;
    TDiAbout box(HostWidget(hostWindow), lines);
    // Blocks until the box closes, so it can live on the stack.
    box.exec();
}

void ShowMrapiError(std::intptr_t hostWindow, const std::string& text) {
    // The error text itself is passed as the subject, so it still reaches stderr when no box can
    // be shown.
    if (!CanShowDriverWindow(text.c_str())) return;
    QMessageBox::critical(HostWidget(hostWindow), QApplication::applicationName(),
                          QString::fromStdString(text), QMessageBox::Ok);
}

void RegisterMrapiWindows() {
    DriverWindows().about = &ShowMrapiAbout;
    DriverWindows().error = &ShowMrapiError;
}

}  // namespace mrapi
