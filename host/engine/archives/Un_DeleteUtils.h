// Cascade deletes: the only way metering points, channels, groupings, charts,
// export sets, occurrences, readings and the rows of an abandoned task leave
// the database. The schema declares no foreign keys, so each routine removes
// what depends on its objects by hand.
//
// Each routine checks what still refers to its objects, asks the user where
// it may, closes the objects' open windows and runs all its statements in one
// nested transaction on the caller's connection: either all apply or none.
// A failing script is rolled back and gives False; it is not passed on.
// Dependency queries raise normally. Id lists are the values of a
// TIntegerList (Values()). Main thread, caller's connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class TDbConnection;
class TRdtArchiveAdmin;

// What the deletes need of the windows. The defaults answer No, show nothing
// and find no open window, so the engine runs without any.
class IDeleteUi {
public:
    virtual ~IDeleteUi() = default;
    virtual bool Confirm(const std::string& /*text*/) { return false; }  // Yes/No
    virtual void ShowError(const std::string& /*text*/) {}
    virtual void ShowInformation(const std::string& /*text*/) {}
    // Releases the open record editors of these objects (kind -14, -15, -16).
    virtual void ReleaseEditors(int /*kind*/, const std::vector<std::int32_t>& /*ids*/) {}
    // Asks the open chart (-7) or export (-8) window of the object to close;
    // True when it closed or none is open.
    virtual bool CloseObjectWindow(int /*kind*/, std::int32_t /*id*/) { return true; }
    // Deletes the site pictures of a metering point.
    virtual void DeletePictures(std::int32_t /*idMst*/) {}
};

bool DeleteGroupings(const std::vector<std::int32_t>& ids, TDbConnection& db, bool silent, IDeleteUi& ui);
bool DeleteChannels(const std::vector<std::int32_t>& ids, TDbConnection& db, bool silent, IDeleteUi& ui);
// tourVisible is parallel to ids: the point's TOURVISIBLE. Points a mobile
// reader may read are only hidden; in hide mode every point is.
bool DeleteMeters(const std::vector<std::int32_t>& ids, const std::vector<bool>& tourVisible, TDbConnection& db,
                  bool silent, bool hideOnly, IDeleteUi& ui);
bool DeleteExportSets(const std::vector<std::int32_t>& ids, TDbConnection& db, IDeleteUi& ui);
bool DeleteCharts(const std::vector<std::int32_t>& ids, TDbConnection& db, IDeleteUi& ui);
bool DeleteTaskRows(std::int32_t taskId, TDbConnection& db);
bool DeleteOccurrences(const std::vector<std::int32_t>& ids, TDbConnection& db);

// One selected row of a readings list: its header id and reading time (UTC).
struct TSelectedReading {
    std::int32_t idRdh = 0;
    double reDt = 0;
};
// archiveId is the registration of the list's readings archive node: when it
// shows the current table the rows go from AMRRDH/AMRRDT, else from the day
// tables of each row's UTC date.
bool DeleteReadings(const std::vector<TSelectedReading>& rows, const TRdtArchiveAdmin& admin, int archiveId,
                    TDbConnection& db);

}  // namespace engine
