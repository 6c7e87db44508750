// The message boxes and file choosers of the tool windows, in one place so
// that the window tests answer them instead of a user, and the storage of
// a window's placement and of a grid's column layout in the user's
// settings. Main thread only.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <optional>

class QHeaderView;
class QWidget;

namespace ui {

enum class TBoxKind { Information, Warning, Error, Question };

struct TDialogBoxes {
    // Shows text; a question answers Yes (true) or No (false), the other
    // kinds answer true.
    std::function<bool(QWidget* parent, TBoxKind kind, const QString& text)> Show;
    // An existing file to open, a file name to save to (the extension of
    // the filter's first pattern is added when none is typed), a folder; an empty text when the
    // user cancelled. filter is in Qt's form ("Text (*.txt);;All (*)").
    std::function<QString(QWidget* parent, const QString& title, const QString& start, const QString& filter)>
        OpenFile;
    std::function<QString(QWidget* parent, const QString& title, const QString& start, const QString& filter)>
        SaveFile;
    std::function<QString(QWidget* parent, const QString& title, const QString& start)> Folder;
};

// The boxes in use (default: the desktop's standard dialogs).
TDialogBoxes& DialogBoxes();
// Puts the standard dialogs back.
void ResetDialogBoxes();

inline bool ShowBox(QWidget* parent, TBoxKind kind, const QString& text) {
    return DialogBoxes().Show(parent, kind, text);
}

// A one-line text asked for in a box whose title is shown whole and whose
// field shows the proposed text whole; nothing on Cancel.
std::optional<QString> InputText(QWidget* parent, const QString& title, const QString& prompt, const QString& text);

// An error inside a window's handler that the window does not handle
// itself: to the program's error log when there is one, else in an error box.
void HandleWindowError(QWidget* parent, const std::exception& e);

// Placement under "Form Storage\<className>"; nothing without settings.
void RestoreFormPlacement(QWidget* window, const char* className);
void StoreFormPlacement(QWidget* window, const char* className);
// Column order, widths and sort of a grid under "<className>".
void RestoreGridLayout(QHeaderView* header, const char* className);
void StoreGridLayout(QHeaderView* header, const char* className);

// The filter of the backup file choosers.
inline constexpr const char* kBackupFilter = "Vantor database backup files (*.adbk);;All Files (*)";

}  // namespace ui
