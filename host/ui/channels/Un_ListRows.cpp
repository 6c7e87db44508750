/*
 * Builds the query first, since the model is constructed from it.
 */
#include "host/ui/channels/Un_ListRows.h"

namespace ui {

TListRows::TListRows(engine::TDbConnection& db, const std::string& keyColumn, QObject* parent)
    : QObject(parent), query(db, keyColumn), model(query) {}

}  // namespace ui
