/*
 * Builds the about dialog and fills it once, in the constructor: the labels from the engine's
 * application strings, the contact block as HTML. The contact text comes through Translate or from
 * the built-in block, and each text line passes through LinkLine before the lines are joined.
 * Translate must therefore be set before the dialog is created, while OpenLink is looked up at
 * each click.
 */
#include "host/ui/common/Di_About.h"

#include "host/ui/common/Dm_Styles.h"

#include "host/engine/settings/Unit_PlxUtils.h"
#include "host/ui/common/Un_ShellExecute.h"

#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace ui {

namespace {

// The supplier's contact block shown while the contact lines are not
// translated; a deployment fills in its own.
const char* const kBuiltInContacts[] = {
    "Vantor",
    "Street",
    "Postal code Town",
    "Country",
    nullptr,  // underscore line
    "Office: +00 000 000 000",
    "Mobile: +00 000 000 000",
    "https://www.example.com",
    "mailto:info@example.com",
    nullptr,
    "",
    "",
};

// Escapes the line for HTML and makes it an anchor when it begins like a link. For mailto: the
// first 7 characters are cut from the visible text only; the href keeps the scheme.
QString LinkLine(const QString& line) {
    const QString escaped = line.toHtmlEscaped();
    if (line.startsWith("http://") || line.startsWith("https://") || line.startsWith("www."))
        return "<a href=\"" + escaped + "\">" + escaped + "</a>";
    if (line.startsWith("mailto:")) return "<a href=\"" + escaped + "\">" + escaped.mid(7) + "</a>";
    return escaped;
}

}  // namespace

std::function<QString(const QString&)> TDiAbout::Translate = [](const QString& id) { return id; };
std::function<void(const QUrl&)> TDiAbout::OpenLink = [](const QUrl& url) {
    ShellExecuteInFolder(url.toString().toStdString());
};

TDiAbout::TDiAbout(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle("About");
    auto* layout = new QVBoxLayout(this);
    LblProduct = new QLabel(this);
    QFont f = LblProduct->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 4);
    LblProduct->setFont(f);
    LblVersion = new QLabel(this);
    LblLegal = new QLabel(this);
    LblLegal->setWordWrap(true);
    REContacts = new QTextBrowser(this);
    REContacts->setReadOnly(true);
    // Keeps the browser from loading a clicked link into itself; anchorClicked is still emitted.
    REContacts->setOpenLinks(false);
    BtnOK = new QPushButton("&OK", this);
    BtnOK->setDefault(true);
    layout->addWidget(LblProduct);
    layout->addWidget(LblVersion);
    layout->addWidget(LblLegal);
    layout->addWidget(REContacts);
    layout->addWidget(BtnOK, 0, Qt::AlignRight);
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(REContacts, &QTextBrowser::anchorClicked, this,
            [](const QUrl& url) { OpenLink(QUrl::fromUserInput(url.toString())); });
    ShowVersionInfo();
    FillContacts();
    setFixedSize(420, 360);
    MakeFixedDialog(this);
}

void TDiAbout::ShowVersionInfo() {
    LblProduct->setText(QString::fromStdString(engine::AppFileDescription));
    LblVersion->setText(QString::fromStdString(engine::AppVersion));
    LblLegal->setText(QString::fromStdString(engine::AppLegalNotice));
}

void TDiAbout::FillContacts() {
    QStringList lines;
    // Entry 01 decides for the whole block: if it is untranslated, the other entries are not asked
    // for.
    if (Translate("_ Contact Line 01").startsWith('_')) {
        for (const char* line : kBuiltInContacts)
            lines << (line ? LinkLine(QString::fromUtf8(line)) : QString(23, '_'));
    } else {
        // Numbers are padded to two digits, 01 to 12. Untranslated entries are dropped, but one
        // translated to empty text stays as a blank line.
        for (int i = 1; i <= 12; ++i) {
            const QString text = Translate(QString("_ Contact Line %1").arg(i, 2, 10, QChar('0')));
            if (!text.startsWith('_')) lines << LinkLine(text);
        }
    }
    REContacts->setHtml(lines.join("<br>"));
}

void ShowAboutDialog(QWidget* parent) {
    TDiAbout dlg(parent);
    dlg.exec();
}

}  // namespace ui
