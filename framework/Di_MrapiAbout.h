// The driver's about box, and the rules every window of a driver module
// keeps: windows only on the thread of the host's QApplication, parented to
// the host window given to MRAPI_INIT (a QWidget* as an integer, 0 for none).
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace mrapi {

// A fixed-size box "About driver" with a read-only memo and an OK button.
class TDiAbout : public QDialog {
public:
    TDiAbout(QWidget* parent, const std::vector<std::string>& lines);
    QPlainTextEdit* Memo() const { return memo_; }

private:
    QPlainTextEdit* memo_;
    QPushButton* btnOk_;
};

// True when windows may be shown now: a QApplication exists and this is its
// thread. Otherwise writes why (with what the caller wanted) to stderr and
// answers false.
bool CanShowDriverWindow(const char* what);
// The owner of a driver window: the host's window the user works in (its
// active modal window or active window, e.g. the editor whose button opened
// a setup dialog), else the host window given to MRAPI_INIT while it
// exists; nullptr when there is none.
QWidget* HostWidget(std::intptr_t hostWindow);

// Shows the about box modally (nothing when windows cannot be shown).
void ShowMrapiAbout(std::intptr_t hostWindow, const std::vector<std::string>& lines);
// An error message box with an OK button.
void ShowMrapiError(std::intptr_t hostWindow, const std::string& text);

// Fills the framework's window hooks (about box, error box).
void RegisterMrapiWindows();

}  // namespace mrapi
