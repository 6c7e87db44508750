// The metering-point list's data module on the main connection, and the
// builder of the metering-point list statement.
#pragma once

#include "host/engine/database/Dm_ReadersMain.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// Which metering points the list shows.
enum TMeterListFilter : int {
    mlfAll = 0,
    mlfActive = 1,
    mlfInactive = 2,          // inactive or hidden
    mlfActiveWithError = 3,   // meter or channel error
    mlfActiveWithWarning = 4  // no error, but an open meter warning
};

// A statement with the values to bind to ?1, ?2, ...
struct TMeterListSql {
    std::string sql;
    std::vector<TDbValue> params;
};

// The list of metering points with a SITE, with one extra column per driver
// parameter name (named after it). The names are bound as values and quoted
// as identifiers, so any text is safe. Throws EDmError for an unknown filter.
TMeterListSql BuildMeterListSql(const std::vector<std::string>& paramNames, int filter);

// "Channel error", "Meter error" or "No error".
std::string MeterStatusStr(bool channelError, bool meterError);

class TDmMst {
public:
    explicit TDmMst(TDbConnection& dbMain);

    // Reads the list with the given extra columns and filter into QuMst.
    void OpenMeterList(const std::vector<std::string>& paramNames, int filter);
    const TRowSet& QuMst() const { return mst_; }
    // The driver parameter names offered as extra columns.
    std::vector<std::string> GridParamNames();
    // Sets MTR_INFO of a metering point (and its change time).
    void WriteMeterInfo(std::int32_t idMst, const std::string& info);

private:
    TDbConnection& db_;
    TRowSet mst_;
};

}  // namespace engine
