// Where a save dialog starts: the folder last used (else the user's
// documents folder) with a proposed file name, so that the user can accept
// it at once.
#pragma once

#include <QString>

namespace ui {

// folder/name; an empty folder means the user's documents folder. A name
// that already carries a folder is kept as it is.
QString SaveStartPath(const QString& folder, const QString& name);

// A window caption made a file name: characters that cannot stand in a
// file name become spaces; fallback when nothing is left.
QString FileNameFromCaption(const QString& caption, const QString& fallback);

}  // namespace ui
