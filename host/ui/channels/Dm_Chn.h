// The data of the channels list: its paged query on the main connection
// (statement by BuildChannelQuery) and the grid model over it. Main thread.
#pragma once

#include <QObject>
#include <vector>

#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/frames/Un_DbGrid.h"

namespace engine {
class TDbConnection;
}

namespace ui {

// The choices of additional columns.
inline constexpr const char* kSqlChnGridCnf = "SELECT DISTINCT PARAMNAME FROM AMRCHNCNF";

// The list's own columns, without additional ones.
std::vector<TDbGridColumn> ChannelListColumns();
// cxStyleChannelsError, else cxStyleChannelsActive or cxStyleChannelsInactive.
const TcxStyle* ChannelRowStyle(const TDbGridModel& model, int row);

class TDmChn : public QObject {
    Q_OBJECT
public:
    explicit TDmChn(engine::TDbConnection& db, QObject* parent = nullptr);
    engine::TDbConnection& Db;
    engine::TPagedQuery QuChn;
    TDbGridModel DSChn;
};

}  // namespace ui
