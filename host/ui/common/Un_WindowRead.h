// How the windows meet a database read that fails.
//
// A read of a list, pane or page never ends the program: it is never left
// to a destructor or to the view's painting, and the window shows its empty
// state. A damaged file (SQLITE_CORRUPT, SQLITE_NOTADB) takes the engine's
// path: the connection's folder is marked, and the program then tells the
// user once, pointing to the database check, and writes one system
// occurrence; no window adds a message of its own.
#pragma once

#include "host/engine/database/Un_DbConnection.h"

#include <exception>

namespace ui {

// True when e is the damage of the database (a damaged file, or a change
// refused because of one); a damaged file marks db's folder.
bool NoteReadDamage(engine::TDbConnection& db, const std::exception& e);

// For reads that cannot pass an error on (painting, destructors): damage as
// above, anything else goes to the program's exception log.
void HandleReadFailure(engine::TDbConnection& db, const std::exception& e);

}  // namespace ui
