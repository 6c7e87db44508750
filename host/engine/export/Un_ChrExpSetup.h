// Charts and export sets: one stored kind of definition, a row of AMRCHR with
// its chosen objects (AMRCHROBJ) and its ordered counters (AMRCHRCND). This
// unit holds the codes of the columns, the two in-memory copies of a
// definition (TChrSetup for a chart frame, TExpSetup for an export runner),
// the reading of a definition and the deletion of one, and the path of an
// export set's grid layout file.
//
// Reading a definition: a NULL column reads as 0, empty or false, and a
// missing row reads as all of these (kind 0). Dates come back in local time.
// Objects are read only when MODE is not 0, so stale object rows of a set
// that selects all points are ignored; counters come in CNDINDEX order.
//
// Every function works on the caller's connection, on its thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/engine/base/Un_Collections.h"

namespace engine {

class TDbConnection;

// KIND of AMRCHR.
enum TChrExpKind : std::uint8_t {
    ckChart = 0,
    ckExportSet = 1,
    ckTempChart = 2,      // made by a quick chart; deleted with its chart frame
    ckTempExportSet = 3,  // made by a quick export set; deleted with its export runner
};

// RANGE_TYPE of AMRCHR; 1 to 8 are the items of the standard-range list.
enum TExportRangeType : std::uint8_t {
    erUser = 0,
    erToday = 1,
    erThisWeek = 2,
    erThisMonth = 3,
    erThisYear = 4,
    erLastHour = 5,
    erLast6Hours = 6,
    erLast12Hours = 7,
    erLast24Hours = 8,
    erCurrentReadouts = 9,  // the newest readout of each point, no time range
};

// The texts of the standard-range list, codes 1 to 8 in order.
extern const char* const kStandardRangeNames[8];

// MODE of AMRCHR has the codes of TObjectSelectionMode (Un_TaskSetup.h):
// 0 all metering points, 1 points, 2 channels, 3 groupings.

struct TChrSetup {
    std::string Name;
    std::string Description;
    std::uint8_t Kind = 0;
    std::uint8_t Mode = 0;
    std::string ObjectIds;   // "12,15,20"; empty for MODE 0
    std::string CounterIds;  // in CNDINDEX order
};

struct TExpSetup {
    std::string Name;
    std::string Description;
    std::uint8_t Kind = 0;
    std::uint8_t Mode = 0;
    std::uint8_t RangeType = 0;
    double DateFrom = 0;  // local time
    double DateTo = 0;    // local time
    bool SingleLine = false;
    bool IncludeNonReaded = false;
    bool OnlyLast = false;
    std::string ObjectIds;    // "12,15,20"; empty for MODE 0
    TIntegerList CounterIds;  // in CNDINDEX order
};

// One AMRCHR row as stored, NULLs read as 0, empty or false; DT_FROM and
// DT_TO are still UTC (a NULL one is 0).
struct TChrExpRow {
    bool found = false;
    std::string name;
    std::string description;
    std::uint8_t kind = 0;
    std::uint8_t mode = 0;
    std::uint8_t rangeType = 0;
    double dtFrom = 0;
    double dtTo = 0;
    bool onlyLast = false;
    bool includeNonReaded = false;
    bool singleLine = false;
};

TChrExpRow ReadChrExpRow(TDbConnection& db, std::int32_t id);
// The AMRCHROBJ ids of the definition as a comma list, in ID_OBJ order.
std::string ReadChrExpObjectIds(TDbConnection& db, std::int32_t id);
// The AMRCHRCND counter ids in CNDINDEX order.
std::vector<std::int32_t> ReadChrExpCounterIds(TDbConnection& db, std::int32_t id);

// Copies the row into the setup: names, codes, dates through UTCToLocalTime,
// flags. Objects and counters are not touched.
void CopyChrExpRow(const TChrExpRow& row, TExpSetup& setup);
// Objects (only for MODE 1 to 3, else empty) and counters (cleared first).
void LoadChrExpLists(TDbConnection& db, std::int32_t id, TExpSetup& setup);

// A chart definition: the row, then objects and counters. Raises nothing for
// a row that is missing or not a chart; the chart frame checks Kind.
void LoadChrSetup(TDbConnection& db, std::int32_t id, TChrSetup& setup);

// Deletes the definition's AMRCHROBJ, AMRCHRCND and AMRCHR rows, in this
// order, in one nested transaction on db; an error rolls back and is raised.
void DeleteChrExpDefinition(TDbConnection& db, std::int32_t id);

// DatabaseDir/expset/setting<id>.exs, the grid layout file of an export set.
// Creates DatabaseDir/expset (with missing parents) when it does not exist,
// also when the caller only means to delete the file; raises nothing.
std::filesystem::path GetExportSetLayoutFileName(const std::filesystem::path& databaseDir,
                                                 std::int32_t exportSetId);

// The decimal ids of a comma list, in order; anything that is not a plain
// decimal number is left out, so the result can go into SQL text.
std::vector<std::int32_t> ParseIdList(const std::string& commaText);

}  // namespace engine
