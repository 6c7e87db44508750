// The data of one occurrence list: its paged query over the current table or
// an archived month, the grid model over it, and the fields each view kind
// shows (the origin's own columns come with the view kind's statement).
// Main thread only.
#pragma once

#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/frames/Un_DbGrid.h"

#include <QObject>

#include <string>
#include <vector>

namespace engine {
class TDbConnection;
}

namespace ui {

// A field of the list: a query column or a value calculated from the row.
struct TEvnField {
    std::string name;
    QString label;
    int size = 0;  // display width in characters; 0 for numbers, times and flags
    bool visible = true;
    bool offered = true;  // false: hidden from the column customisation (tag 1)
    bool calculated = false;
};

// A child of its list frame: freed after the frame's base has stored the
// grid layout, as the grid still shows its model until then.
class TDmEvn : public QObject {
public:
    TDmEvn(engine::TDbConnection& db, QObject* parent);
    ~TDmEvn() override;

    engine::TDbConnection& DbMain;
    engine::TPagedQuery QuEvn;
    TDbGridModel DSEvn;

    // The fields in list order; the origin fields follow the first eight.
    const std::vector<TEvnField>& Fields() const { return fields_; }
    // Replaces the origin fields of the old view kind with those of the new one.
    void SetOriginFields(int viewKind);
    // One grid column per offered field, named prefix + field name.
    std::vector<TDbGridColumn> BuildColumns(const std::string& prefix) const;

private:
    std::vector<TEvnField> fields_;
};

// The origin fields of a view kind (0 all .. 5 receiver), in list order.
std::vector<TEvnField> OriginFields(int viewKind);

// Local time text of a stored UTC time in the default date-time format.
QString LocalDateTimeText(double utc);

}  // namespace ui
