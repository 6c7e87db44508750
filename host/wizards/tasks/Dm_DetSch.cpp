/*
 * Builds the statement and grid columns for one task's metering points and runs the query behind a
 * rate limit. ReloadTaskMeters compares the clock with a shared stamp, then either goes straight
 * to Reload or remembers the request and arms a single-shot timer. The timer's handler calls
 * ReloadTaskMeters again, so a deferred request passes the same check. CloseTaskMeters cancels
 * what is waiting and closes the query.
 */
#include "host/wizards/tasks/Dm_DetSch.h"

#include <QTimer>
#include <algorithm>

#include "framework/Un_MrapiTexts.h"
#include "host/ui/channels/Dm_DetMst.h"
#include "host/ui/frames/Un_GridUtils.h"

namespace wizards {

using engine::TDbValue;
using ui::HiddenColumn;
using ui::JoinColumns;
using ui::MakeColumn;
using ui::SiteColumns;
using ui::TDbGridColumn;
using ui::TDbGridModel;

namespace {

// RE_VALF is converted as (stored - SHIFT) / SCALE: a stored 250 with SHIFT 50 and SCALE 2 shows
// as 100. AMRCND is outer joined, so a point without such a row stays in the list, and the
// COALESCE defaults 0 and 1 leave its value unchanged. AMRCHN is inner joined, so a point without
// a channel row drops out. The channel's ST_ERROR is renamed because MST already supplies a column
// of that name.
constexpr const char* kDetSchSelect =
    "SELECT MST.ID_MST, MST.SITE, MST.SITENO, MST.STREET, MST.STREETNO1, MST.STREETNO2, MST.SITEMTR, "
    "MST.SITECST, MST.CSTNAM, MST.CSTADD, MST.SITELCT, MST.SITERMK, MST.ACTIVE, MST.ST_ERROR, MST.RE_MTR, "
    "MST.RE_CST, MST.RE_DT, MST.TOURVISIBLE, MST.RMTVISIBLE, MST.TOURORD, MST.MTR_INFO, "
    "(MST.RE_VALF - COALESCE(CND.SHIFT, 0))/COALESCE(CND.SCALE, 1) RE_VALF, CND.UNT, CHN.ST_ERROR CHN_ERROR, CHN.NAME, CHN.DRIVER, "
    "TSKMST.RDT_STATUS FROM AMRMST MST INNER JOIN AMRTSKMST TSKMST ON (MST.ID_MST=TSKMST.ID_MST) "
    "INNER JOIN AMRCHN CHN ON (MST.ID_CHN=CHN.ID_CHN) LEFT OUTER JOIN AMRCND CND ON (MST.ID_CND=CND.ID_CND) "
    "WHERE TSKMST.ID_TSK=?1";

// One static shared by all TDmDetSch instances, which is what makes the limit program-wide. It
// starts at the clock's epoch, so the first reload isn't held back.
TDmDetSch::Clock::time_point& Stamp() {
    static TDmDetSch::Clock::time_point stamp{};
    return stamp;
}

}  // namespace

engine::TPagedSql DetSchSql(std::int64_t taskId) {
    engine::TPagedSql out;
    out.sql = kDetSchSelect;
    out.params.emplace_back(taskId);
    return out;
}

std::vector<TDbGridColumn> DetSchColumns() {
    TDbGridColumn readout = MakeColumn("cxColRdtStatusDesc", "RDT_STATUS", "Readout status");
    // A null status gives an empty cell instead of being turned into 0 and shown as a state.
    readout.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        const QVariant v = m.FieldValue(row, "RDT_STATUS");
        if (!v.isValid() || v.isNull()) return {};
        return QString::fromStdString(mrapi::MeterStateToStr(static_cast<std::uint8_t>(v.toInt())));
    };
    return JoinColumns({{HiddenColumn(MakeColumn("cxColTourOrd", "TOURORD", "Order", true)),
                         HiddenColumn(MakeColumn("cxColIdMst", "ID_MST", "Id", true))},
                        SiteColumns(),
                        {MakeColumn("cxColMtrInfo", "MTR_INFO", "Setup"),
                         HiddenColumn(MakeColumn("cxColActive", "ACTIVE", "Active")),
                         HiddenColumn(MakeColumn("cxColStError", "ST_ERROR", "Error")),
                         HiddenColumn(MakeColumn("cxColChnError", "CHN_ERROR", "Channel Error")),
                         HiddenColumn(MakeColumn("cxColReMtr", "RE_MTR", "Meter ID")),
                         HiddenColumn(MakeColumn("cxColReCst", "RE_CST", "Fabrication Number")),
                         HiddenColumn(MakeColumn("cxColTourVisible", "TOURVISIBLE", "Stationary Visible")),
                         HiddenColumn(MakeColumn("cxColRmtVisible", "RMTVISIBLE", "Mobile Visible"))},
                        ui::PointLastReadoutColumns("Meter Status"),
                        {readout, MakeColumn("cxColChnName", "NAME", "Channel"),
                         MakeColumn("cxColDriver", "DRIVER", "Driver"),
                         HiddenColumn(MakeColumn("cxColRdtStatus", "RDT_STATUS", "RDT_STATUS", true))}});
}

// DSMstSts is built on QuMstSts, so the header must keep declaring the query before the model. The
// statement is set for task -1 here but not opened; Reload does that.
TDmDetSch::TDmDetSch(engine::TDbConnection& db, QObject* parent)
    : QObject(parent), QuMstSts(db, "ID_MST"), DSMstSts(QuMstSts) {
    DSMstSts.SetColumns(DetSchColumns());
    DSMstSts.RowStyle = ui::DetMstRowStyle;
    QuMstSts.SetSort({{"SITE"}});
    QuMstSts.SetSql(DetSchSql(-1));
    deferred_ = new QTimer(this);
    deferred_->setSingleShot(true);
    connect(deferred_, &QTimer::timeout, this, [this] {
        // pendingView_ is a QPointer and turns null when the view is destroyed, so a late timeout
        // then does nothing.
        if (pendingView_) ReloadTaskMeters(pendingTaskId_, *pendingView_);
    });
}

TDmDetSch::Clock::time_point TDmDetSch::ThrottleStamp() { return Stamp(); }

void TDmDetSch::ResetThrottle() { Stamp() = {}; }

void TDmDetSch::CloseTaskMeters() {
    // The timer stops first; a waiting reload would otherwise reopen the query after it was
    // closed.
    deferred_->stop();
    pendingView_ = nullptr;
    if (QuMstSts.Active()) DSMstSts.Reset([this] { QuMstSts.Close(); });
}

bool TDmDetSch::ReloadPending() const { return deferred_->isActive(); }

void TDmDetSch::ReloadTaskMeters(std::int64_t taskId, ui::TDbGridView& view) {
    if (taskId == -1) return;
    const auto now = Clock::now();
    // Example: with the stamp at 10.0 s and a call at 10.4 s, the timer is set to 600 ms. A
    // further call at 10.7 s replaces the task and view but leaves the running timer alone, so
    // repeated notices can't keep pushing the reload back.
    if (now < Stamp()) {
        pendingTaskId_ = taskId;
        pendingView_ = &view;
        // Rounded up, so 0.3 ms left becomes 1 ms; rounding down could fire the timer before the
        // stamp is reached.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(Stamp() - now);
        if (!deferred_->isActive()) deferred_->start(static_cast<int>(std::max<std::int64_t>(1, wait.count())));
        return;
    }
    // This reload replaces a waiting one, which would otherwise run the query a second time.
    deferred_->stop();
    pendingView_ = nullptr;
    Stamp() = now + std::chrono::seconds(1);
    Reload(taskId, view);
}

void TDmDetSch::Reload(std::int64_t taskId, ui::TDbGridView& view) {
    QVariant key;
    const int row = view.FocusedRow();
    // The key is read before the reset, while the row number still refers to the old rows. A group
    // row has no record of its own, so the key stays empty for it.
    if (!view.KeyFieldNames.empty() && row >= 0 && !DSMstSts.IsGroupRow(row)) key = DSMstSts.Key(row);
    view.BeginUpdate();
    DSMstSts.Reset([&] {
        QuMstSts.Close();
        QuMstSts.SetSql(DetSchSql(taskId));
        QuMstSts.Open();
    });
    taskId_ = taskId;
    view.EndUpdate();
    ui::FocusRecordByKey(view, key);
}

}  // namespace wizards
