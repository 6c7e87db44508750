/*
 * Passes a path or an address to one replaceable handler, the desktop's opener by default. The
 * handler is a function-local static without a lock, shared by every open and swap.
 */
#include "host/ui/common/Un_ShellExecute.h"

#include <QDesktopServices>
#include <QDir>
#include <QRegularExpression>
#include <QUrl>

namespace ui {

namespace {

// A scheme of two letters or more: "C:" style drive letters are no scheme.
bool HasScheme(const QString& text) {
    // The plus demands a second character before the colon: "mailto:x" matches, "C:/a" does not
    // and is opened as a local path.
    static const QRegularExpression scheme("^[A-Za-z][A-Za-z0-9+.-]+:");
    return scheme.match(text).hasMatch();
}

bool DesktopOpen(const std::string& fileOrAddress) {
    const QString text = QString::fromStdString(fileOrAddress).trimmed();
    if (text.isEmpty()) return false;
    const QUrl url = HasScheme(text) ? QUrl(text) : QUrl::fromLocalFile(QDir(text).absolutePath());
    return QDesktopServices::openUrl(url);
}

TShellOpenHandler& Handler() {
    static TShellOpenHandler handler = DesktopOpen;
    return handler;
}

}  // namespace

bool ShellExecuteInFolder(const std::string& fileOrAddress) {
    const TShellOpenHandler& handler = Handler();
    return handler ? handler(fileOrAddress) : false;
}

TShellOpenHandler SetShellOpenHandler(TShellOpenHandler handler) {
    TShellOpenHandler before = std::move(Handler());
    // The stored handler has just been moved from, so it must be assigned again; an empty argument
    // reinstalls DesktopOpen.
    Handler() = handler ? std::move(handler) : TShellOpenHandler(DesktopOpen);
    return before;
}

}  // namespace ui
