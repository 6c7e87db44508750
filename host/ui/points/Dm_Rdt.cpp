/*
 * Sets up the grid model and sort order for a list of readout headers. It gives the query no
 * statement, so one has to be set through QuRdt before rows can appear. The model refers to the
 * query, which is declared before it and therefore outlives it.
 */
#include "host/ui/points/Dm_Rdt.h"

#include "host/ui/points/Fr_ReadersMst.h"

namespace ui {

using namespace engine;

TDmRdt::TDmRdt(TDbConnection& db) : db_(db), query_(db, "ID_RDH") {
    model_ = std::make_unique<TDbGridModel>(query_);
    // The column name is the field name behind a fixed prefix, so SITE becomes
    // cxGridDBTableViewSITE. RE_DT itself stays hidden because the first column shows the same
    // moment in local time.
    auto col = [](const char* field, const char* caption, bool visible, bool numeric = false) {
        TDbGridColumn c = MakeColumn(std::string("cxGridDBTableView") + field, field, caption, numeric);
        c.visible = visible;
        return c;
    };
    // Shown in local time, sorted, grouped and filtered by the stored time.
    TDbGridColumn local = MakeColumn("cxGridDBTableViewRE_DT_LOCAL", "RE_DT", "Reading date, time");
    local.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& r) -> QVariant {
        const int i = m.Query().ColumnIndex("RE_DT");
        return i < 0 ? QVariant() : QVariant(DbTimeToLocalText(r[static_cast<std::size_t>(i)]));
    };
    model_->SetColumns({
        local,
        col("SITE", "Site ID", true),
        col("SITENO", "Site No", true),
        col("CSTNAM", "Customer", true),
        col("CSTADD", "Customer Address", true),
        col("SITELCT", "Meter Location", true),
        col("RE_MTR", "Meter ID", true),
        col("RE_CST", "Fabrication Number", true),
        NotOffered(col("ID_RDH", "Reading header ID", false, true)),
        NotOffered(col("RE_DT", "Reading date, time", false)),
        NotOffered(col("SYSREAD", "Read", false)),
    });
    query_.SetSort({{"RE_DT", true}});
}

TDmRdt::~TDmRdt() { query_.Close(); }

}  // namespace ui
