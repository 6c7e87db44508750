/*
 * Provides the message boxes, file choosers and text prompt of the windows, and stores window and
 * grid layouts. The boxes are replaceable functions in one shared TDialogBoxes, which Standard
 * fills with Qt's dialogs; callers reach them through DialogBoxes, so a replacement takes effect
 * at the next call. InputText builds its own dialog and does not pass through that table. Layouts
 * travel as Qt's binary state, turned into hex text by WriteHex and back by ReadHex.
 */
#include "host/ui/common/Un_DialogBoxes.h"

#include "host/engine/logs/Un_ExceptionUtils.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/settings/Unit_PlxUtils.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QRegularExpression>

#include <algorithm>

namespace ui {

namespace {

TDialogBoxes Standard() {
    TDialogBoxes b;
    b.Show = [](QWidget* parent, TBoxKind kind, const QString& text) {
        const QString title = QString::fromStdString(engine::AppFileDescription);
        switch (kind) {
            case TBoxKind::Information: QMessageBox::information(parent, title, text); return true;
            case TBoxKind::Warning: QMessageBox::warning(parent, title, text); return true;
            case TBoxKind::Error: QMessageBox::critical(parent, title, text); return true;
            case TBoxKind::Question:
                // No is the default button, so pressing Enter without reading does not confirm;
                // only Yes gives true.
                return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                             QMessageBox::No) == QMessageBox::Yes;
        }
        return true;
    };
    b.OpenFile = [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, start, filter);
    };
    b.SaveFile = [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
        QFileDialog dlg(parent, title, start, filter);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        // The extension of the filter's first pattern ("*.rtf") is added
        // to a name typed without one.
        static const QRegularExpression firstPattern(R"(\*\.(\w+))");
        // "Text (*.txt);;All (*)" yields "txt"; a filter with only "*" does not match, and the
        // name stays as typed.
        const QRegularExpressionMatch m = firstPattern.match(filter);
        if (m.hasMatch()) dlg.setDefaultSuffix(m.captured(1));
        return dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().front()
                                                                                 : QString();
    };
    b.Folder = [](QWidget* parent, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, title, start);
    };
    return b;
}

}  // namespace

TDialogBoxes& DialogBoxes() {
    // Built on first use and returned by reference, so assigning to a member replaces that box for
    // the whole program.
    static TDialogBoxes boxes = Standard();
    return boxes;
}

void ResetDialogBoxes() { DialogBoxes() = Standard(); }

void HandleWindowError(QWidget* parent, const std::exception& e) {
    // With a handler installed no box is shown from here and parent goes unused.
    if (engine::ExceptionHandling) engine::ExceptionHandling->HandleException(e);
    else ShowBox(parent, TBoxKind::Error, QString::fromUtf8(e.what()));
}

namespace {

QByteArray ReadHex(const std::string& section, const char* name) {
    // Without settings the result is empty, the same as for a value never stored; the Restore
    // functions then leave the window or header as it is.
    if (!engine::AppRegistry) return {};
    return QByteArray::fromHex(QByteArray::fromStdString(engine::AppRegistry->ReadString(section, name, "")));
}

void WriteHex(const std::string& section, const char* name, const QByteArray& value) {
    if (!engine::AppRegistry) return;
    try {
        // The state is binary and the setting is text, so each byte becomes two hex digits: 01 D9
        // is written as "01d9". Only registry errors are swallowed; other exceptions reach the
        // caller.
        engine::AppRegistry->WriteString(section, name, value.toHex().toStdString());
    } catch (const engine::ERegistryError&) {
        // A layout that cannot be written is not worth a message: the
        // window only opens in its default layout next time.
        return;
    }
}

}  // namespace

std::optional<QString> InputText(QWidget* parent, const QString& title, const QString& prompt, const QString& text) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextValue(text);
    // The title bar's buttons and margins are not the dialog's to measure:
    // a generous allowance keeps the title whole under any window manager.
    const QFontMetrics fm(dialog.font());
    const int titleWidth = fm.horizontalAdvance(title) + 160;
    // The extra Ms leave room to type beyond the proposed text.
    const int fieldWidth = fm.horizontalAdvance(text + "MMMMMMMM") + 40;
    // The widest need wins, with 360 as the floor: a hint of 250, a title of 300 + 160 and a field
    // of 90 + 40 give 460.
    dialog.resize(std::max({dialog.sizeHint().width(), titleWidth, fieldWidth, 360}), dialog.sizeHint().height());
    // Cancel gives nullopt, while OK on an empty field gives an empty text; callers can tell the
    // two apart.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

void RestoreFormPlacement(QWidget* window, const char* className) {
    // className is part of the storage key, so store and restore must pass the same text, and
    // changing it forgets saved placements.
    const QByteArray g = ReadHex(std::string("Form Storage\\") + className, "Geometry");
    if (!g.isEmpty()) window->restoreGeometry(g);
}

void StoreFormPlacement(QWidget* window, const char* className) {
    WriteHex(std::string("Form Storage\\") + className, "Geometry", window->saveGeometry());
}

void RestoreGridLayout(QHeaderView* header, const char* className) {
    // Grid layouts sit directly under className, without the "Form Storage" prefix that placements
    // use.
    const QByteArray state = ReadHex(className, "GridLayout");
    if (!state.isEmpty()) header->restoreState(state);
}

void StoreGridLayout(QHeaderView* header, const char* className) {
    WriteHex(className, "GridLayout", header->saveState());
}

}  // namespace ui
