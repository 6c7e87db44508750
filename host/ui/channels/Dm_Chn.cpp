/*
 * Supplies the channels list with its data: a paged query sorted by name, a grid model that turns
 * its rows into columns, and a function that picks a style for each data row. The two flag columns
 * and the row style read their fields through one shared test, so the text in a cell and the look
 * of its row follow the same reading of the flags.
 */
#include "host/ui/channels/Dm_Chn.h"

#include "host/ui/common/Dm_Styles.h"
#include "host/ui/common/Un_ValueToText.h"

namespace ui {

namespace {

// An invalid or NULL value counts as not set, so a channel with neither flag stored is styled as
// inactive.
bool Flag(const TDbGridModel& m, const std::vector<engine::TDbValue>& row, const char* field) {
    const QVariant v = m.FieldValue(row, field);
    return v.isValid() && !v.isNull() && v.toLongLong() != 0;
}

TDbGridColumn BoolColumn(const char* name, const char* field, const char* caption, bool visible) {
    TDbGridColumn c = MakeColumn(name, field, caption);
    c.visible = visible;
    // The lambda outlives this call, so it holds the field name as a string of its own and not the
    // caller's pointer.
    const std::string f = field;
    c.calc = [f](const TDbGridModel& m, const std::vector<engine::TDbValue>& row) -> QVariant {
        return QString::fromStdString(BoolToText(Flag(m, row, f.c_str())));
    };
    return c;
}

}  // namespace

std::vector<TDbGridColumn> ChannelListColumns() {
    TDbGridColumn id = MakeColumn("cxColIdChn", "ID_CHN", "Id", true);
    id.visible = false;
    TDbGridColumn driverId = MakeColumn("cxColDriverId", "DRIVER_ID", "Channel driver ID", true);
    driverId.visible = false;
    return {id,
            MakeColumn("cxColName", "NAME", "Name"),
            MakeColumn("cxColDescription", "DESCRIPTION", "Description"),
            MakeColumn("cxColDriver", "DRIVER", "Channel driver"),
            driverId,
            MakeColumn("cxColChnInfo", "CHN_INFO", "Setup"),
            MakeColumn("cxColTypeStr", "TYPE_STR", "Type"),
            BoolColumn("cxColActive", "ACTIVE", "Active", true),
            BoolColumn("cxColStError", "ST_ERROR", "Error", false)};
}

const TcxStyle* ChannelRowStyle(const TDbGridModel& model, int row) {
    if (!DmStyles || model.IsGroupRow(row)) return nullptr;
    const auto values = model.RowValues(row);
    if (values.empty()) return nullptr;
    // The error is tested first: a channel with ST_ERROR 1 and ACTIVE 1 gets the error style.
    if (Flag(model, values, "ST_ERROR")) return &DmStyles->cxStyleChannelsError;
    return Flag(model, values, "ACTIVE") ? &DmStyles->cxStyleChannelsActive
                                         : &DmStyles->cxStyleChannelsInactive;
}

TDmChn::TDmChn(engine::TDbConnection& db, QObject* parent)
    : QObject(parent), Db(db), QuChn(db, "ID_CHN"), DSChn(QuChn) {
    DSChn.SetColumns(ChannelListColumns());
    DSChn.RowStyle = ChannelRowStyle;
    QuChn.SetSort({{"NAME"}});
}

}  // namespace ui
