// Shared pieces of the channels, groupings and list tests: answers to the
// dialog boxes and editor messages, and a modal dialog driven once it is up.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "host/ui/frames/Fo_AMRDetail.h"
#include "host/ui/common/Un_DialogBoxes.h"

namespace chntest {

// A picture of the window when VTR_UI_PICTURES names a folder.
inline void Picture(QWidget* w, const char* name) {
    if (const char* folder = std::getenv("VTR_UI_PICTURES"))
        w->grab().save(QString("%1/%2.png").arg(folder, name));
}

// Records every box and editor message; questions answer `yes`.
struct TBoxes {
    std::vector<QString> texts;
    bool yes = true;
    TBoxes() {
        ui::DialogBoxes().Show = [this](QWidget*, ui::TBoxKind, const QString& text) {
            texts.push_back(text);
            return yes;
        };
        ui::TFoAMRDetail::ShowMessage = [this](QWidget*, QMessageBox::Icon, const QString& text) {
            texts.push_back(text);
        };
    }
    ~TBoxes() { ui::ResetDialogBoxes(); }
    bool Saw(const QString& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
};

// Runs act on the modal dialog of that object name once it is up (polled for
// at most 2 s), then closes it if act left it open. *shown tells whether it came.
inline void WhenShown(const QString& name, std::function<void(QDialog&)> act, std::shared_ptr<bool> shown) {
    *shown = false;
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [name, act, tries, poll, shown] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != name) {
            if (++*tries < 200) QTimer::singleShot(10, *poll);
            return;
        }
        *shown = true;
        act(*dialog);
        if (dialog->isVisible()) dialog->reject();
    };
    QTimer::singleShot(0, *poll);
}

}  // namespace chntest
