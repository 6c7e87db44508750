// The readouts list's data: the readout headers of the current table or of
// one archive month (the statement comes from the readings archive manager),
// newest first, and the connection the read marking runs on.
// Main thread only.
#pragma once

#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/frames/Un_DbGrid.h"

#include <memory>

namespace ui {

class TDmRdt {
public:
    explicit TDmRdt(engine::TDbConnection& db);
    ~TDmRdt();

    engine::TPagedQuery& QuRdt() { return query_; }
    TDbGridModel* Model() const { return model_.get(); }
    // The marking statements run on the list's own connection.
    engine::TDbConnection& QuReadedUse() { return db_; }

private:
    engine::TDbConnection& db_;
    engine::TPagedQuery query_;
    std::unique_ptr<TDbGridModel> model_;
};

}  // namespace ui
