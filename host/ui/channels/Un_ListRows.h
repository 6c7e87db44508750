// The rows of a list frame: a paged query over the main connection, keyed by
// one column, and the grid model over it, freed with the frame.
#pragma once

#include <QObject>
#include <string>

#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/frames/Un_DbGrid.h"

namespace ui {

class TListRows : public QObject {
public:
    TListRows(engine::TDbConnection& db, const std::string& keyColumn, QObject* parent);

    engine::TPagedQuery query;
    TDbGridModel model;
};

}  // namespace ui
