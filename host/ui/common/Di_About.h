// The about dialog of the main program: product name, version, legal
// notice and the supplier's contact lines with clickable links.
#pragma once

#include <QDialog>

#include <QString>
#include <functional>

class QLabel;
class QPushButton;
class QTextBrowser;
class QUrl;

namespace ui {

class TDiAbout : public QDialog {
    Q_OBJECT
public:
    explicit TDiAbout(QWidget* parent = nullptr);

    QLabel* LblProduct;
    QLabel* LblVersion;
    QLabel* LblLegal;
    QTextBrowser* REContacts;
    QPushButton* BtnOK;

    void ShowVersionInfo();
    void FillContacts();

    // The translated text of a string-table entry; untranslated entries
    // are their own names, so they begin with "_".
    static std::function<QString(const QString& id)> Translate;
    // Opens a clicked link (default: ShellExecuteInFolder).
    static std::function<void(const QUrl&)> OpenLink;
};

void ShowAboutDialog(QWidget* parent = nullptr);

}  // namespace ui
