/*
 * Lists the metering points of a grouping or a channel with their last readout and state. The mode
 * picks the filter added to one common SELECT, and the columns and row style then work on the
 * field names that this SELECT yields. Date, value and status are calculated for each row from the
 * raw fields, so a renamed field must be changed in the statement and in the column functions
 * alike. The channel editor uses the same statement, columns and style with a query of its own.
 */
#include "host/ui/channels/Dm_DetMst.h"

#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/common/Un_ValueToText.h"

namespace ui {

using engine::TDbValue;

namespace {

// RE_VALF is converted to the display unit as (stored value - SHIFT) / SCALE: 1500 with SHIFT 100
// and SCALE 10 gives 140. The outer join keeps points without a counter row, whose value passes
// unchanged through shift 0 and scale 1. The inner join drops points without a channel. The
// closing space is needed because the WHERE part is appended directly.
constexpr const char* kDetMstSelect =
    "SELECT MST.ID_MST, MST.SITE, MST.SITENO, MST.STREET, MST.STREETNO1, MST.STREETNO2, MST.SITEMTR, "
    "MST.SITECST, "
    "MST.CSTNAM, MST.CSTADD, MST.SITELCT, MST.SITERMK, MST.ACTIVE, MST.ST_ERROR, MST.RE_MTR, MST.RE_CST, "
    "MST.RE_DT, "
    "MST.TOURVISIBLE, MST.RMTVISIBLE, MST.TOURORD, MST.MTR_INFO, (MST.RE_VALF - COALESCE(CND.SHIFT, 0))/COALESCE(CND.SCALE, 1) "
    "RE_VALF, "
    "CND.UNT, CHN.ST_ERROR CHN_ERROR FROM AMRMST MST INNER JOIN AMRCHN CHN ON (MST.ID_CHN=CHN.ID_CHN) "
    "LEFT OUTER JOIN AMRCND CND ON (MST.ID_CND=CND.ID_CND) ";

// The caller names the result for an invalid or NULL value in neutral.
bool Flag(const TDbGridModel& m, const std::vector<TDbValue>& row, const char* field, bool neutral) {
    const QVariant v = m.FieldValue(row, field);
    return v.isValid() && !v.isNull() ? v.toLongLong() != 0 : neutral;
}

}  // namespace

// Any mode other than kDetMstGrouping selects by channel. Both filters take the id as ?1, so one
// parameter serves either.
engine::TPagedSql DetMstSql(int mode, std::int64_t id) {
    engine::TPagedSql out;
    out.sql = kDetMstSelect;
    out.sql += mode == kDetMstGrouping ? "WHERE MST.ID_MST IN (SELECT ID_MST FROM AMRGRPMST WHERE ID_GRP=?1)"
                                       : "WHERE (MST.ID_CHN=?1) AND (MST.SITE IS NOT NULL)";
    out.params.emplace_back(id);
    return out;
}

std::vector<TDbGridColumn> PointLastReadoutColumns(const QString& statusCaption) {
    TDbGridColumn date = MakeColumn("cxColReDtLocal", "RE_DT", "Date, time");
    date.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        const QVariant v = m.FieldValue(row, "RE_DT");
        if (!v.isValid() || v.isNull() || v.toString().isEmpty()) return {};
        try {
            const double local = mrapi::UTCToLocalTime(engine::DbTextToTime(v.toString().toStdString()));
            return QString::fromStdString(ValueToText(4, "", local));
        } catch (const std::exception&) {
            // A date that cannot be converted is shown as stored.
            return v;
        }
    };
    TDbGridColumn value = MakeColumn("cxColReValfCalc", "RE_VALF", "Value", true);
    value.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        const QVariant v = m.FieldValue(row, "RE_VALF");
        // A point without a readout gets an empty cell, not a zero.
        if (!v.isValid() || v.isNull()) return {};
        return QString::fromStdString(ValueToText(0, "", v.toDouble()));
    };
    TDbGridColumn status = MakeColumn("cxColStatus", "", statusCaption);
    status.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        // A channel error hides the meter's own error: with both flags set the text is "Channel
        // error".
        if (Flag(m, row, "CHN_ERROR", false)) return QStringLiteral("Channel error");
        if (Flag(m, row, "ST_ERROR", false)) return QStringLiteral("Meter error");
        return QStringLiteral("No error");
    };
    return {date, value, MakeColumn("cxColUnt", "UNT", "Unit"), status};
}

std::vector<TDbGridColumn> DetMstColumns() {
    return JoinColumns({{NotOffered(MakeColumn("cxColTourOrd", "TOURORD", "Order", true)),
                         HiddenColumn(MakeColumn("cxColIdMst", "ID_MST", "Id", true))},
                        SiteColumns(),
                        {MakeColumn("cxColMtrInfo", "MTR_INFO", "Setup"),
                         HiddenColumn(MakeColumn("cxColActive", "ACTIVE", "Active")),
                         HiddenColumn(MakeColumn("cxColReMtr", "RE_MTR", "Meter ID")),
                         HiddenColumn(MakeColumn("cxColReCst", "RE_CST", "Fabrication Number"))},
                        PointLastReadoutColumns("Status")});
}

const TcxStyle* DetMstRowStyle(const TDbGridModel& model, int row) {
    if (!DmStyles || model.IsGroupRow(row)) return nullptr;
    const auto values = model.RowValues(row);
    if (values.empty()) return nullptr;
    // ACTIVE and RMTVISIBLE count as set when they have no value, the two error flags as not set,
    // so a row lacking these fields is styled as an ordinary point.
    return DmStyles->GetMeterRowStyle(
        Flag(model, values, "ACTIVE", true), Flag(model, values, "CHN_ERROR", false),
        Flag(model, values, "ST_ERROR", false), Flag(model, values, "RMTVISIBLE", true));
}

TDmDetMst::TDmDetMst(engine::TDbConnection& db, int mode, QObject* parent)
    : QObject(parent), Mode(mode), QuDetMst(db, "ID_MST"), DSDetMst(QuDetMst) {
    DSDetMst.SetColumns(DetMstColumns());
    DSDetMst.RowStyle = DetMstRowStyle;
    QuDetMst.SetSort({{"SITE"}});
}

void TDmDetMst::Load(std::int64_t id) {
    // The statement is exchanged inside the model's Reset and while the query is closed; the new
    // id takes effect with Open.
    DSDetMst.Reset([&] {
        QuDetMst.Close();
        QuDetMst.SetSql(DetMstSql(Mode, id));
        QuDetMst.Open();
    });
}

}  // namespace ui
