// The queries of the chart and export-set wizard, on the wizard's own
// session ("SeChrExp"/"DbChrExp") of the database folder it was given.
//
// The object lists (points, channels, groupings) and the counter view are
// paged queries that the wizard's grids show; the counter query, the
// definition's rows and their members are read and written here. Every value
// from outside is bound; an empty id list selects nothing (the single id -1).
// The module refers to the wizard's two counter lists, which the wizard owns.
// One module exists at a time (DmChrExpWzr), on the main thread; SQLite's
// exceptions pass through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/engine/base/Un_Collections.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/lists/Un_PagedQuery.h"

namespace wizards {

// The definition the wizard edits is not (or no longer) in the database.
class EChrExpWzrError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One counter row of the counter query: the definition and the lowest
// counter order it has among the chosen points.
struct TCounterOrder {
    std::int32_t idCnd = 0;
    int cntOrd = 0;
};

// The header columns of AMRCHR that the wizard writes; dates are UTC.
struct TChrHeader {
    std::string name;
    std::string description;
    int kind = 0;
    int mode = 0;
    std::optional<int> rangeType;  // export sets only
    double dtFrom = 0, dtTo = 0;
    bool onlyLast = false, includeNonReaded = false, singleLine = false;
};

class TDmChrExpWzr {
public:
    TDmChrExpWzr(const std::filesystem::path& databaseDir, bool allPoints, engine::TIntegerList& counterIds,
                 engine::TBooleanList& counterSelected);
    ~TDmChrExpWzr();
    TDmChrExpWzr(const TDmChrExpWzr&) = delete;
    TDmChrExpWzr& operator=(const TDmChrExpWzr&) = delete;

    engine::TDbConnection DbChrExp;
    const bool AllPoints;
    engine::TIntegerList& CounterIds;
    engine::TBooleanList& CounterSelected;

    engine::TPagedQuery QuMst;
    engine::TPagedQuery QuChn;
    engine::TPagedQuery QuGrp;
    engine::TPagedQuery QuCndShow;

    // The statements of the three object lists; the points only with a
    // current meter and a site, and only visible ones unless AllPoints.
    engine::TPagedSql MstSql() const;
    static engine::TPagedSql ChnSql();
    static engine::TPagedSql GrpSql();

    // ID_CND and the lowest CNTORD of the counters of the chosen objects'
    // current meters (mode 0: every point), in that order.
    engine::TPagedSql BuildCounterQuery(int mode, const std::vector<std::int32_t>& ids, bool onlyActive,
                                        bool onlyMain) const;
    std::vector<TCounterOrder> ReadCounters(const engine::TPagedSql& query);

    // The counter view over CounterIds: CNTORDER is the index in the list,
    // SELECTED the choice of that entry.
    engine::TPagedSql CounterViewSql() const;
    void OpenCounterView();

    // The stored definition; nullopt when the row is not there.
    std::optional<TChrHeader> ReadDefinition(std::int32_t id);
    std::vector<std::int32_t> ReadObjectIds(std::int32_t id);
    // In CNDINDEX order.
    std::vector<std::int32_t> ReadCounterIds(std::int32_t id);

    // Deletes the definition's counter and object rows; nothing for -1.
    void DeleteMembers(std::int32_t id);
    // Appends a definition and returns its ID_CHR (RMTVISIBLE TRUE).
    std::int32_t InsertDefinition(const TChrHeader& header);
    // Rewrites the header (when given) and MODE (when given) of a stored
    // definition, RMTVISIBLE TRUE; raises EChrExpWzrError when it is gone.
    void UpdateDefinition(std::int32_t id, const TChrHeader* header, std::optional<int> mode);
    void InsertObject(std::int32_t id, std::int32_t objectId);
    void InsertCounter(std::int32_t id, std::int32_t counterId, int index);
};

// The module of the wizard that exists now, or nullptr.
extern TDmChrExpWzr* DmChrExpWzr;

}  // namespace wizards
