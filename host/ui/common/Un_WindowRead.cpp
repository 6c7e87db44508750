/*
 * Sorts a failed database read into damage, noted against the connection's folder, and other
 * errors, passed to the global exception handler if one is set.
 */
#include "host/ui/common/Un_WindowRead.h"

#include "host/engine/logs/Un_ExceptionUtils.h"

namespace ui {

bool NoteReadDamage(engine::TDbConnection& db, const std::exception& e) {
    // Counts as damage, but this call notes nothing for the folder.
    if (dynamic_cast<const engine::EDbDamagedError*>(&e)) return true;
    const auto* sql = dynamic_cast<const SQLite::Exception*>(&e);
    if (!sql || !engine::IsDamageError(*sql)) return false;
    engine::NoteDatabaseError(db.Directory(), *sql);
    return true;
}

void HandleReadFailure(engine::TDbConnection& db, const std::exception& e) {
    if (NoteReadDamage(db, e)) return;
    if (engine::ExceptionHandling) engine::ExceptionHandling->HandleException(e);
}

}  // namespace ui
