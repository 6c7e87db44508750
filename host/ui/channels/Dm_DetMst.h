// The metering points of one grouping (mode 0) or one channel (mode 1), with
// each point's last value in its counter's display unit and its state: the
// rows of the meters pane under the groupings and channels lists, and of the
// channel editor's Meters page. A channel's points without a Site ID are not
// listed. Main thread of the connection.
#pragma once

#include <QObject>
#include <cstdint>
#include <vector>

#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/frames/Un_DbGrid.h"

namespace engine {
class TDbConnection;
}

namespace ui {

inline constexpr int kDetMstGrouping = 0;
inline constexpr int kDetMstChannel = 1;

// The statement of the mode for one grouping or channel id.
engine::TPagedSql DetMstSql(int mode, std::int64_t id);
// The pane's columns (captions, hidden ones, the calculated date, value and status).
std::vector<TDbGridColumn> DetMstColumns();
// A point's last readout, as the point rows show it: the local date, the value
// in its counter's unit, the unit and the point's state under statusCaption.
std::vector<TDbGridColumn> PointLastReadoutColumns(const QString& statusCaption);
// The meter row style of a data row.
const TcxStyle* DetMstRowStyle(const TDbGridModel& model, int row);

class TDmDetMst : public QObject {
    Q_OBJECT
public:
    TDmDetMst(engine::TDbConnection& db, int mode, QObject* parent = nullptr);
    const int Mode;
    engine::TPagedQuery QuDetMst;
    TDbGridModel DSDetMst;
    // Closes the query and opens it for the id (-1: no rows).
    void Load(std::int64_t id);
};

}  // namespace ui
