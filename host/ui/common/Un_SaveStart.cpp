/*
 * Builds the path a save dialog opens with and turns free text into a file name; both functions
 * replace empty input with a usable default.
 */
#include "host/ui/common/Un_SaveStart.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace ui {

QString SaveStartPath(const QString& folder, const QString& name) {
    if (!name.isEmpty() && QFileInfo(name).isAbsolute()) return name;
    const QString start =
        folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : folder;
    return name.isEmpty() ? start : QDir(start).filePath(name);
}

QString FileNameFromCaption(const QString& caption, const QString& fallback) {
    QString name = caption;
    for (QChar& c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|' || c.category() == QChar::Other_Control)
            c = ' ';
    name = name.simplified();
    return name.isEmpty() ? fallback : name;
}

}  // namespace ui
