// Support of the dialog tests: acting on a modal dialog once it is up, the
// texts of the medium error box instead of the box, and their fixture.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/mbus/fr_serialset.h"

namespace dialogtest {

// Runs act on the modal dialog of that name once it is up (looking every
// 10 ms, tries times at most), then makes sure it is gone so that a failed
// check never leaves the test waiting. Sets *shown, when given, before act.
inline void WhenModalShown(const QString& name, std::function<void(QDialog&)> act, int tries,
                           bool* shown = nullptr) {
    auto tried = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [name, act, tries, shown, tried, poll] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != name) {
            if (++*tried < tries) QTimer::singleShot(10, *poll);
            return;
        }
        if (shown != nullptr) *shown = true;
        act(*dialog);
        if (dialog->isVisible()) dialog->reject();
    };
    QTimer::singleShot(0, *poll);
}

// While it lives, the medium error box adds its texts to errors instead.
class TMediumErrorLog {
public:
    explicit TMediumErrorLog(std::vector<std::string>& errors) {
        SetMediumErrorHandler(
            [&errors](QWidget*, const QString& text) { errors.push_back(text.toStdString()); });
    }
    ~TMediumErrorLog() { SetMediumErrorHandler({}); }
    TMediumErrorLog(const TMediumErrorLog&) = delete;
    TMediumErrorLog& operator=(const TMediumErrorLog&) = delete;
};

// The application, the error box log and the modal dialog poll of a dialog
// test; shown_ tells whether the polled dialog came up.
class TDialogTest : public ::testing::Test {
public:
    // Dialogs opened from inside act are met by the next WhenShown queued there.
    void WhenShown(const QString& name, std::function<void(QDialog&)> act) {
        WhenModalShown(name, std::move(act), 300, &shown_);
    }

protected:
    TDialogTest(int& argc, char** argv) : app_(argc, argv) {}

    QApplication app_;
    std::vector<std::string> errors_;
    TMediumErrorLog errorLog_{errors_};
    bool shown_ = false;
};

}  // namespace dialogtest
