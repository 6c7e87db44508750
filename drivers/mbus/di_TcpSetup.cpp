/*
 * Lets the user choose whether the converter is used and edit its password. ExecuteTcpSetupDialog
 * copies the settings into the controls, runs the dialog and copies them back after OK. The state
 * of the box alone decides whether the password and its label are enabled.
 */
#include "drivers/mbus/di_TcpSetup.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "drivers/mbus/Un_SetupWidgets.h"

TDiTcpSetup::TDiTcpSetup(QWidget* parent) : QDialog(parent) {
    setObjectName("DiTcpSetup");
    setWindowTitle("TCP/IP setup");
    auto* pages = new QTabWidget(this);
    auto* page = new QWidget(pages);
    cbUseKT780 = new QCheckBox("Use converter KT780", page);
    cbUseKT780->setObjectName("cbUseKT780");
    Label1 = new QLabel("KT780 Password", page);
    Label1->setObjectName("Label1");
    edPassword = new QLineEdit(page);
    edPassword->setObjectName("edPassword");
    edPassword->setEchoMode(QLineEdit::Password);
    Label1->setBuddy(edPassword);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addWidget(cbUseKT780);
    pageLayout->addWidget(Label1);
    pageLayout->addWidget(edPassword);
    pageLayout->addStretch();
    pages->addTab(page, "KT780");

    const medium::TDialogButtons buttons = medium::MakeDialogButtons(this, false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(buttons.Row);

    connect(buttons.Ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttons.Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Unlike clicked, toggled also fires when the program changes the box.
    connect(cbUseKT780, &QCheckBox::toggled, this, [this] { cbUseKT780Click(); });
    // A new box is unticked and has sent no signal yet, so the password must be disabled here.
    cbUseKT780Click();
    resize(300, 170);
}

void TDiTcpSetup::SetSettings(const TTCPSettings& s) {
    edPassword->setText(QString::fromStdString(s.ConverterPassword));
    cbUseKT780->setChecked(s.UseConverter);
    // setChecked sends no signal when the box already has that state; this call sets the enabling
    // in either case.
    cbUseKT780Click();
}

TTCPSettings TDiTcpSetup::GetSettings() const {
    // The password is read even while its edit is disabled, so unticking the box and pressing OK
    // keeps it for later use.
    return {cbUseKT780->isChecked(), edPassword->text().toStdString()};
}

void TDiTcpSetup::cbUseKT780Click() {
    Label1->setEnabled(cbUseKT780->isChecked());
    edPassword->setEnabled(cbUseKT780->isChecked());
}

bool ExecuteTcpSetupDialog(QWidget* parent, TTCPSettings& settings) {
    TDiTcpSetup dialog(parent);
    dialog.SetSettings(settings);
    if (dialog.exec() != QDialog::Accepted) return false;
    settings = dialog.GetSettings();
    return true;
}
