/*
 * Deletes objects together with the rows that depend on them. The routines with dependency rules
 * first sort the ids into those free to go and those still referenced, and some then ask the user
 * once for the whole selection. The remaining ids become a comma list that Fill puts into the
 * statements, and RunScript applies these in one transaction. Side effects outside the database,
 * such as removing files or posting messages, wait until the script has succeeded. For a list of
 * ids, True means that the whole request was met, so False can also follow a partial delete.
 */
#include "host/engine/archives/Un_DeleteUtils.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <filesystem>

#include "framework/Un_MrapiDateTime.h"
#include "host/engine/export/Un_ChrExpSetup.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/archives/Un_TblArchive.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

// PARAMNO of the AMRTSKCNF rows whose PARAMVALUE holds an export set id; DeleteExportSets uses it
// to find tasks that need a set.
constexpr int kParamExportSet = 51;

// Gives "3,7" for the ids 3 and 7. An empty list gives an empty text, so callers leave before they
// build a statement from it.
std::string CommaText(const std::vector<std::int32_t>& ids) {
    std::string out;
    for (auto id : ids) {
        if (!out.empty()) out += ",";
        out += std::to_string(id);
    }
    return out;
}

// Replaces each %s with the same text: "IN (%s)" and "3,7" give "IN (3,7)". A % without a
// following s is copied unchanged. The text goes in unquoted, so it may hold only numbers and
// commas made by the program.
std::string Fill(std::string_view pattern, const std::string& ids) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            out += ids;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// The statements of one routine in one transaction; False (and nothing
// changed) when any of them fails.
bool RunScript(TDbConnection& db, const std::vector<std::string>& script) {
    try {
        // An exception from a statement leaves this block before Commit is reached. Only
        // exceptions count as failure; a statement that matches no rows is a success.
        TNestedTransaction tr(db);
        for (const auto& sql : script) db.Exec(sql);
        tr.Commit();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Dependency counts of one object, in the order of the statements.
std::vector<std::int64_t> Counts(TDbConnection& db, const std::vector<const char*>& statements, std::int32_t id) {
    std::vector<std::int64_t> counts;
    for (const char* sql : statements) {
        // Each statement must have exactly one ? for the object id and return one number. Callers
        // read the results by position, so the order of the statements fixes the meaning of n[0],
        // n[1] and so on.
        SQLite::Statement q(db.Db(), sql);
        q.bind(1, id);
        // A missing row or a NULL counts as no dependency.
        counts.push_back(q.executeStep() && !q.getColumn(0).isNull() ? q.getColumn(0).getInt64() : 0);
    }
    return counts;
}

std::string Box(const std::string& heading, const std::vector<std::string>& lines, const std::string& question) {
    std::string text = heading;
    for (const auto& l : lines) text += "\r\n" + l;
    return text + "\r\n" + question;
}

// Has two kinds of placeholder: Fill sets the MODE once per routine (1 for meters, 2 for channels,
// 3 for groupings), while ? is bound anew for each object. The MODE is needed because ID_OBJ alone
// does not tell which kind of object is meant.
constexpr const char* kTasksUsing = "SELECT COUNT(*) FROM AMRTSKOBJ WHERE ID_OBJ=? AND ID_TSK IN (SELECT ID_TSK FROM AMRTSK WHERE MODE=%s)";
// Charts and export sets share AMRCHR and differ by KIND: 0 and 2 count as charts here, 1 and 3 as
// export sets below. Rows with RMTVISIBLE off do not count as a use.
constexpr const char* kChartsUsing =
    "SELECT COUNT(*) FROM AMRCHROBJ WHERE ID_OBJ=? AND ID_CHR IN "
    "(SELECT ID_CHR FROM AMRCHR WHERE (RMTVISIBLE=TRUE) AND (KIND IN (0,2)) AND (MODE=%s))";
constexpr const char* kExportsUsing =
    "SELECT COUNT(*) FROM AMRCHROBJ WHERE ID_OBJ=? AND ID_CHR IN "
    "(SELECT ID_CHR FROM AMRCHR WHERE (RMTVISIBLE=TRUE) AND (KIND IN (1,3)) AND (MODE=%s))";

}  // namespace

// Groupings that nothing refers to can always go. Referenced ones go only after a Yes; in silent
// mode nobody is asked and they stay.
bool DeleteGroupings(const std::vector<std::int32_t>& ids, TDbConnection& db, bool silent, IDeleteUi& ui) {
    // These strings must live as long as the loop, because Counts receives only pointers into
    // them.
    const std::string t = Fill(kTasksUsing, "3"), c = Fill(kChartsUsing, "3"), e = Fill(kExportsUsing, "3");
    std::vector<std::int32_t> deletable;
    bool task = false, chart = false, exportSet = false;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        const auto n = Counts(db, {t.c_str(), c.c_str(), e.c_str()}, *it);
        if (n[0] == 0 && n[1] == 0 && n[2] == 0) {
            deletable.push_back(*it);
            continue;
        }
        // The flags collect over all ids, so the user gets one question that names each kind of
        // use once.
        task |= n[0] > 0;
        chart |= n[1] > 0;
        exportSet |= n[2] > 0;
    }
    if ((task || chart || exportSet) && !silent) {
        std::vector<std::string> lines;
        if (task) lines.push_back("- task");
        if (chart) lines.push_back("- chart");
        if (exportSet) lines.push_back("- export set");
        // Yes puts the whole selection in place of the list, in the same reverse order. No keeps
        // the unreferenced groupings in it, and these are still deleted.
        if (ui.Confirm(Box("Some of selected meter groupings you want to delete are a member of:", lines,
                           "Are you sure you want to delete them?")))
            deletable.assign(ids.rbegin(), ids.rend());
    }
    // Nothing left to delete is a success only when nothing was asked for.
    if (deletable.empty()) return ids.empty();
    ui.ReleaseEditors(okGroupings, deletable);
    const std::string list = CommaText(deletable);
    // Membership rows go before the groupings themselves. Their subselects limit the delete to
    // MODE 3, so a meter or channel with the same id number keeps its memberships.
    const bool ok = RunScript(
        db, {Fill("DELETE FROM AMRTSKOBJ WHERE ID_TSK IN (SELECT ID_TSK FROM AMRTSK WHERE MODE=3) AND (ID_OBJ IN (%s));", list),
             Fill("DELETE FROM AMRCHROBJ WHERE ID_CHR IN (SELECT ID_CHR FROM AMRCHR WHERE (RMTVISIBLE=TRUE) AND (MODE=3)) "
                  "AND (ID_OBJ IN (%s));",
                  list),
             Fill("DELETE FROM AMRGRPMST WHERE ID_GRP IN (%s);", list),
             Fill("DELETE FROM AMRGRP WHERE ID_GRP IN (%s);", list)});
    // With ids 4 and 5 where only 5 may go, 5 is deleted and the result is still False.
    return ok && deletable.size() == ids.size();
}

// Sorts channels into three groups: used by a receiver or a visible metering point (refused), used
// by tasks, charts or export sets (deleted after a Yes), and free. For example, with 4 refused, 5
// in a chart and 6 free, a silent call deletes only 6 and returns False.
bool DeleteChannels(const std::vector<std::int32_t>& ids, TDbConnection& db, bool silent, IDeleteUi& ui) {
    const std::string t = Fill(kTasksUsing, "2"), c = Fill(kChartsUsing, "2"), e = Fill(kExportsUsing, "2");
    const char* receivers = "SELECT COUNT(*) FROM AMRRCV WHERE ID_CHN=?";
    const char* points = "SELECT COUNT(*) FROM AMRMST WHERE ID_CHN=? AND RMTVISIBLE=TRUE";
    std::vector<std::int32_t> deletable, noted;
    bool refused = false, task = false, chart = false, exportSet = false;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        const auto n = Counts(db, {t.c_str(), c.c_str(), e.c_str(), receivers, points}, *it);
        // Tested first, so a refused channel never reaches the question and no answer can delete
        // it. Its other uses are not named there either.
        if (n[3] > 0 || n[4] > 0) {
            refused = true;
        } else if (n[0] > 0 || n[1] > 0 || n[2] > 0) {
            noted.push_back(*it);
            task |= n[0] > 0;
            chart |= n[1] > 0;
            exportSet |= n[2] > 0;
        } else {
            deletable.push_back(*it);
        }
    }
    if (!noted.empty() && !silent) {
        std::vector<std::string> lines;
        if (task) lines.push_back("- task");
        if (chart) lines.push_back("- chart");
        if (exportSet) lines.push_back("- export set");
        // Yes adds the noted channels to the free ones; the refused ones stay out, unlike in
        // DeleteGroupings, where Yes takes the whole selection.
        if (ui.Confirm(Box("Some of selected channels you want to delete are a member of:", lines,
                           "Are you sure you want to delete them?")))
            deletable.insert(deletable.end(), noted.begin(), noted.end());
    }
    // Stays True when no script runs; the size comparison at the end then decides the result.
    bool ok = true;
    if (!deletable.empty()) {
        ui.ReleaseEditors(okChannels, deletable);
        const std::string list = CommaText(deletable);
        ok = RunScript(
            db,
            {Fill("DELETE FROM AMRTSKOBJ WHERE ID_TSK IN (SELECT ID_TSK FROM AMRTSK WHERE MODE=2) AND (ID_OBJ IN (%s));", list),
             Fill("DELETE FROM AMRCHROBJ WHERE ID_CHR IN (SELECT ID_CHR FROM AMRCHR WHERE (RMTVISIBLE=TRUE) AND (MODE=2)) "
                  "AND (ID_OBJ IN (%s));",
                  list),
             Fill("DELETE FROM AMREVN WHERE (ID_OBJ_TYPE = 2) AND (ID_OBJ IN (%s));", list),
             Fill("DELETE FROM AMRCHNCNF WHERE ID_CHN IN (%s);", list),
             Fill("DELETE FROM AMRCHN WHERE ID_CHN IN (%s);", list)});
        // The script also removes the channels' occurrences, so views of occurrences have to
        // reload.
        if (ok) PostMainFormMessage(WM_AMR_DATACHANGED, okOccurrences, -1);
    }
    if (refused && !silent)
        ui.ShowError("Some channel cannot be deleted because, it is used in some meter or some receiver.");
    return ok && deletable.size() == ids.size();
}

// Works in three steps: find the points that may go, divide them into those to delete and those to
// hide, and run one script for each group. The two scripts are separate transactions, so one group
// can be changed while the other fails.
bool DeleteMeters(const std::vector<std::int32_t>& ids, const std::vector<bool>& tourVisible, TDbConnection& db,
                  bool silent, bool hideOnly, IDeleteUi& ui) {
    const std::string t = Fill(kTasksUsing, "1"), c = Fill(kChartsUsing, "1"), e = Fill(kExportsUsing, "1");
    const char* groupings = "SELECT COUNT(*) FROM AMRGRPMST WHERE ID_MST=?";
    // Flags instead of an id list, because the index is needed later to look up tourVisible for
    // the same point.
    std::vector<bool> candidate(ids.size(), false);
    bool task = false, grouping = false, chart = false, exportSet = false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto n = Counts(db, {t.c_str(), c.c_str(), e.c_str(), groupings}, ids[i]);
        if (n[0] == 0 && n[1] == 0 && n[2] == 0 && n[3] == 0) {
            candidate[i] = true;
            continue;
        }
        task |= n[0] > 0;
        chart |= n[1] > 0;
        exportSet |= n[2] > 0;
        grouping |= n[3] > 0;
    }
    if ((task || grouping || chart || exportSet) && !silent) {
        std::vector<std::string> lines;
        if (task) lines.push_back("- task");
        if (grouping) lines.push_back("- meter grouping");
        if (chart) lines.push_back("- chart");
        if (exportSet) lines.push_back("- export set");
        const bool yes = hideOnly ? ui.Confirm(Box("Meter is a member of:", lines,
                                                   "Are you sure you want to set unreadable and remove these dependencies?"))
                                  : ui.Confirm(Box("Some of selected meters you want to delete are a member of:", lines,
                                                   "Are you sure you want to delete them?"));
        // Yes releases the whole selection. After No, or in silent mode, only points without
        // dependencies go on.
        if (yes) std::fill(candidate.begin(), candidate.end(), true);
    }

    std::vector<std::int32_t> toDelete, toHide;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!candidate[i]) continue;
        // An id that occurs twice in the selection enters the scripts only once.
        if (std::find(toDelete.begin(), toDelete.end(), ids[i]) != toDelete.end() ||
            std::find(toHide.begin(), toHide.end(), ids[i]) != toHide.end())
            continue;
        // A tourVisible list shorter than ids is allowed; points beyond its end count as not
        // mobile and are deleted.
        const bool mobile = i < tourVisible.size() && tourVisible[i];
        (hideOnly || mobile ? toHide : toDelete).push_back(ids[i]);
    }

    // Both groups lose their memberships in tasks, charts, export sets and groupings, so a hidden
    // point is no longer referred to there either.
    auto memberships = [](const std::string& list) {
        return std::vector<std::string>{
            Fill("DELETE FROM AMRTSKMST WHERE ID_MST IN (%s);", list),
            Fill("DELETE FROM AMRTSKOBJ WHERE ID_TSK IN (SELECT ID_TSK FROM AMRTSK WHERE MODE=1) AND (ID_OBJ IN (%s));", list),
            Fill("DELETE FROM AMRCHROBJ WHERE ID_CHR IN (SELECT ID_CHR FROM AMRCHR WHERE (RMTVISIBLE=TRUE) AND (MODE=1)) "
                 "AND (ID_OBJ IN (%s));",
                 list),
            Fill("DELETE FROM AMRGRPMST WHERE ID_MST IN (%s);", list)};
    };

    bool ok = true;
    std::size_t done = 0;
    if (!toDelete.empty()) {
        ui.ReleaseEditors(okMeters, toDelete);
        const std::string list = CommaText(toDelete);
        auto script = memberships(list);
        // Readings hang on a point through two steps: ID_MST leads to ID_MSTMTP in AMRMSTMTP, and
        // that to ID_MTR in AMRMTR. These nested selects are evaluated when each delete runs, not
        // here.
        const std::string mtp = "SELECT ID_MSTMTP FROM AMRMSTMTP WHERE ID_MST IN (" + list + ")";
        const std::string mtr = "SELECT ID_MTR FROM AMRMTR WHERE ID_MSTMTP IN (" + mtp + ")";
        script.push_back(Fill("DELETE FROM AMREVN WHERE (ID_OBJ_TYPE = 1) AND (ID_OBJ IN (%s));", list));
        // From here the order runs from the deepest rows upwards: values, reading headers, meters,
        // then the point's own tables. If AMRMTR or AMRMSTMTP were emptied earlier, the selects
        // would find nothing and the readings would stay behind as orphans.
        script.push_back("DELETE FROM AMRRDT WHERE ID_RDH IN (SELECT ID_RDH FROM AMRRDH WHERE ID_MTR IN (" + mtr + "));");
        script.push_back("DELETE FROM AMRRDH WHERE ID_MTR IN (" + mtr + ");");
        script.push_back("DELETE FROM AMRMTR WHERE ID_MSTMTP IN (" + mtp + ");");
        script.push_back("DELETE FROM AMRCNT WHERE ID_MSTMTP IN (" + mtp + ");");
        for (const char* table : {"AMRMSTMTP", "AMRTH1", "AMRTH2", "AMRMSTINF", "AMRMSTCNF", "AMRPCH", "AMRMST"})
            script.push_back(std::string("DELETE FROM ") + table + " WHERE ID_MST IN (" + list + ");");
        if (RunScript(db, script)) {
            done += toDelete.size();
            // Pictures go only once their rows are gone for good.
            for (auto id : toDelete) ui.DeletePictures(id);
            // Occurrences and readings of the points are both gone, so both kinds of view are
            // told. Hiding posts neither, as it leaves those rows in place.
            PostMainFormMessage(WM_AMR_DATACHANGED, okOccurrences, -1);
            PostMainFormMessage(WM_AMR_DATACHANGED, okReadings, -1);
        } else {
            ok = false;
        }
    }
    if (!toHide.empty()) {
        const std::string list = CommaText(toHide);
        auto script = memberships(list);
        // The point's own row, its readings and its occurrences stay; only the visibility flag
        // changes.
        script.push_back(Fill("UPDATE AMRMST SET RMTVISIBLE=FALSE  WHERE ID_MST IN (%s);", list));
        if (RunScript(db, script))
            done += toHide.size();
        else
            ok = false;
        if (!hideOnly && !silent)
            ui.ShowInformation("Some of deleted meters can be read by another reader therefore wasn't deleted completely.");
    }
    // Compares the points handled by successful scripts with the request, so a point kept back by
    // a No makes the result False even when both scripts succeed.
    return ok && done == ids.size();
}

// A set that a task still uses is skipped without a question or message, and so is one whose
// window stays open. The caller learns of both only through False.
bool DeleteExportSets(const std::vector<std::int32_t>& ids, TDbConnection& db, IDeleteUi& ui) {
    std::vector<std::int32_t> deletable;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        SQLite::Statement q(db.Db(), "SELECT COUNT(*) FROM AMRTSKCNF WHERE (PARAMNO=?) AND (PARAMVALUE=?)");
        q.bind(1, kParamExportSet);
        // PARAMVALUE is compared as text, so the id is bound as a string.
        q.bind(2, std::to_string(*it));
        if (q.executeStep() && q.getColumn(0).getInt64() > 0) continue;
        // Comes after the task test, so the window of a set that cannot be deleted anyway is left
        // open.
        if (!ui.CloseObjectWindow(okExportSets, *it)) continue;
        deletable.push_back(*it);
    }
    if (deletable.empty()) return ids.empty();
    const std::string list = CommaText(deletable);
    if (!RunScript(db, {Fill("DELETE FROM AMRCHROBJ WHERE ID_CHR IN (%s);", list),
                        Fill("DELETE FROM AMRCHRCND WHERE ID_CHR IN (%s);", list),
                        Fill("DELETE FROM AMRCHR WHERE ID_CHR IN (%s);", list)}))
        return false;
    // Layout files go only after the rows are deleted, because a rollback could not bring them
    // back. The error_code overload keeps a missing or locked file from throwing, and such a file
    // does not change the result.
    for (auto id : deletable) {
        std::error_code ec;
        fs::remove(GetExportSetLayoutFileName(db.Directory(), id), ec);
    }
    return deletable.size() == ids.size();
}

// Looks for no references; only a window that refuses to close keeps a chart. The rows lie in the
// same three tables as those of export sets.
bool DeleteCharts(const std::vector<std::int32_t>& ids, TDbConnection& db, IDeleteUi& ui) {
    std::vector<std::int32_t> deletable;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        if (ui.CloseObjectWindow(okCharts, *it)) deletable.push_back(*it);
    if (deletable.empty()) return ids.empty();
    const std::string list = CommaText(deletable);
    const bool ok = RunScript(db, {Fill("DELETE FROM AMRCHROBJ WHERE ID_CHR IN (%s);", list),
                                   Fill("DELETE FROM AMRCHRCND WHERE ID_CHR IN (%s);", list),
                                   Fill("DELETE FROM AMRCHR WHERE ID_CHR IN (%s);", list)});
    return ok && deletable.size() == ids.size();
}

// Gives True also when the task has no rows, since RunScript reports only failing statements.
bool DeleteTaskRows(std::int32_t taskId, TDbConnection& db) {
    const std::string id = std::to_string(taskId);
    return RunScript(db, {"DELETE FROM AMRTSKCNF WHERE ID_TSK=" + id + ";", "DELETE FROM AMRTSKOBJ WHERE ID_TSK=" + id + ";",
                          "DELETE FROM AMRTSK WHERE ID_TSK=" + id + ";"});
}

bool DeleteOccurrences(const std::vector<std::int32_t>& ids, TDbConnection& db) {
    // Leaving here avoids a statement with an empty IN list; nothing to delete counts as done.
    if (ids.empty()) return true;
    return RunScript(db, {Fill("DELETE FROM AMREVN WHERE ID_EVN IN (%s);", CommaText(ids))});
}

// For the current table two statements cover all rows. For an archive each row needs its own pair,
// because the table name depends on the row's date. Either way everything runs as one script, so a
// failure on one day also undoes the others.
bool DeleteReadings(const std::vector<TSelectedReading>& rows, const TRdtArchiveAdmin& admin, int archiveId,
                    TDbConnection& db) {
    if (rows.empty()) return true;
    std::vector<std::string> script;
    if (admin.ShowsCurrentTable(archiveId)) {
        std::vector<std::int32_t> ids;
        for (const auto& r : rows) ids.push_back(r.idRdh);
        // Values are deleted before their headers, both by the same header ids.
        const std::string list = CommaText(ids);
        script = {Fill("DELETE FROM AMRRDT WHERE ID_RDH IN (%s);", list),
                  Fill("DELETE FROM AMRRDH WHERE ID_RDH IN (%s);", list)};
    } else {
        for (const auto& r : rows) {
            // The reading time picks the day table: 5 March 2024 gives "20240305", which is
            // appended to both table paths. The zero padding matters, as without it the name would
            // not match. An idRdh paired with another row's time would look in the wrong table.
            const auto p = mrapi::DecodeDateTime(r.reDt);
            char day[16];
            std::snprintf(day, sizeof day, "%04d%02d%02d", p.year, p.month, p.day);
            const std::string id = std::to_string(r.idRdh);
            script.push_back("DELETE FROM " + admin.GetArchiveTablePath() + day + " WHERE ID_RDH=" + id + ";");
            script.push_back("DELETE FROM " + admin.GetValuesTablePath() + day + " WHERE ID_RDH=" + id + ";");
        }
    }
    return RunScript(db, script);
}

}  // namespace engine
