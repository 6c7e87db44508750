// Read marking of readings and occurrences: the column SYSREAD (seen by the
// user) of AMRRDH and AMREVN, set or cleared for chosen rows or a whole
// table, and the unseen counts for the captions of the navigation tree.
//
// Tables and key columns come from the program's own lists (the current
// tables and their day tables); any other name is refused with
// std::invalid_argument before a statement is built. Main thread, on the
// caller's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace engine {

class TDbConnection;
class TIntegerList;

using TRefreshCallback = std::function<void()>;

// True when the statement changed at least one row; then refresh is called
// (when given). An empty key list changes nothing and gives False.
bool MarkKeysBrowsed(TDbConnection& db, const std::string& table, const std::string& keyColumn,
                     const TIntegerList& keys, bool flag, const TRefreshCallback& refresh = {});
// The keys of the selected data rows of a list (group rows already left out).
bool MarkSelectedRowsBrowsed(TDbConnection& db, const std::string& table, const std::string& keyColumn,
                             const TIntegerList& selectedKeys, bool flag, const TRefreshCallback& refresh = {});
bool MarkAllRowsBrowsed(TDbConnection& db, const std::string& table, bool flag, const TRefreshCallback& refresh = {});

// Unseen rows of AMRRDH or AMREVN; for AMREVN system occurrences are left out
// when the per-user setting "Show system occurrences" is off.
std::int64_t CountUnbrowsed(TDbConnection& db, const std::string& table);

// The per-user setting "Show system occurrences" (section "Options\General",
// default True); True when no settings store is open.
bool ShowSystemOccurrences();

}  // namespace engine
