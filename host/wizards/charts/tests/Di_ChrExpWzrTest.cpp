// The chart and export-set wizard over a fixture database made by the
// engine: the quick definitions, editing stored ones through the registered
// entry points with the modal wizard driven as a user would, and the save's
// rules (members only when changed, CNDINDEX without gaps, cuts, rollback).
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>

#include "host/engine/export/Un_ChrExpSetup.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/tests/UiTestSupport.h"
#include "host/wizards/charts/Di_ChrExpWzr.h"

using namespace engine;
using namespace wizards;

namespace {

// ID_CND of the counters A, B and C that SetUp inserts. D has id 13 and appears only inside the
// expected strings.
constexpr int kA = 10, kB = 11, kC = 12;

// Stands in for the main form and keeps each posted message in order, so a test can compare the
// full list. The mutex covers posts from other threads as well as the reading in Posts().
struct TRecordingNotifier : IMainFormNotifier {
    std::mutex m;
    std::vector<TPostHold::TPost> posts;
    void PostMessage(std::uint32_t msg, std::intptr_t w, std::intptr_t l) override {
        std::lock_guard<std::mutex> lock(m);
        posts.push_back({msg, w, l});
    }
    // Does nothing on purpose: a message once recorded stays in the list, so a doubled
    // announcement shows up as two entries.
    void RemovePendingMessages(TWindowHandle, std::uint32_t) override {}
};

using TEdit = int(const std::string&, int);
using TQuick = int(const std::string&, int, const std::vector<std::int32_t>&, bool);

// Each test gets its own folder with a new database. The tests write and check rows through db,
// while the wizard is given only the folder. Members are destroyed in reverse order, so db goes
// before the folder it lies in.
struct ChrExpWzr : ::testing::Test {
    uitest::TApp app;
    uitest::TempDir dir;
    TRecordingNotifier notifier;
    std::unique_ptr<SQLite::Database> db;

    void SetUp() override {
        ASSERT_TRUE(CreateDatabaseStructure(dir.path));
        AppRegistry = std::make_unique<TRovRegCurrentUser>(dir.path / "settings.ini");
        SetMainFormNotifier(&notifier);
        // Without OPEN_CREATE a missing AMR.db raises here instead of yielding an empty database
        // that fails later and less clearly.
        db = std::make_unique<SQLite::Database>((dir.path / "AMR.db").string(), SQLite::OPEN_READWRITE);
        Exec("INSERT INTO AMRMDM (ID_MDM, NAME, ID_VALTYPE, SYSCHANGED) VALUES (1, 'Heat', 0, 'x')");
        Exec(
            "INSERT INTO AMRCND (ID_CND, ID_MDM, CODE, NAME, FLAG, SYCHANGED, UNT) VALUES "
            "(10, 1, 'A', 'Energy', 0, 'x', 'kWh'), (11, 1, 'B', 'Volume', 0, 'x', 'm3'), "
            "(12, 1, 'C', 'Flow', 100, 'x', 'm3/h'), (13, 1, 'D', 'Power', 7, 'x', 'kW')");
        Exec(
            "INSERT INTO AMRCHN (ID_CHN, NAME, ACTIVE, SYSCHANGED) VALUES (1, 'North', 1, 'x'), "
            "(2, 'South', 1, 'x')");
        // Point 4 is hidden, point 5 has no site, point 6 only an old meter.
        Exec(
            "INSERT INTO AMRMST (ID_MST, SITE, ID_CHN, RMTVISIBLE, ACTIVE, SYSCHANGED) VALUES "
            "(1, 'P1', 1, 1, 1, 'x'), (2, 'P2', 1, 1, 1, 'x'), (3, 'P3', 2, 1, 1, 'x'), "
            "(4, 'P4', 2, 0, 1, 'x'), (5, NULL, 2, 1, 1, 'x'), (6, 'P6', 2, 1, 1, 'x')");
        // ID_MSTMTP equals ID_MST for all six points, so the meter and counter rows below can be
        // read by point number.
        Exec(
            "INSERT INTO AMRMSTMTP (ID_MSTMTP, ID_MST, ID_MTP, SYSCHANGED) VALUES "
            "(1, 1, 1, 'x'), (2, 2, 1, 'x'), (3, 3, 1, 'x'), (4, 4, 1, 'x'), (5, 5, 1, 'x'), (6, 6, 1, 'x')");
        // Only M6 has an end date, which makes it the old meter of point 6.
        Exec(
            "INSERT INTO AMRMTR (ID_MSTMTP, RE_MTR, DT_END, SYSCHANGED) VALUES (1, 'M1', NULL, 'x'), "
            "(2, 'M2', NULL, 'x'), (3, 'M3', NULL, 'x'), (4, 'M4', NULL, 'x'), (5, 'M5', NULL, 'x'), "
            "(6, 'M6', '2020-01-01 00:00:00.000', 'x')");
        // Point 1 has A, B, C in the orders 1, 2, 3; point 2 has only A; point 3 has D and an
        // inactive C. Points 4 and 5 have B, point 6 has C. With main counters only, points 1 to 3
        // therefore give A and D; with all active ones they give A, B, C and D.
        Exec(
            "INSERT INTO AMRCNT (ID_CND, ID_MSTMTP, CNTORD, ACTIVE, SYSCHANGED) VALUES "
            "(10, 1, 1, 1, 'x'), (11, 1, 2, 1, 'x'), (12, 1, 3, 1, 'x'), (10, 2, 1, 1, 'x'), "
            "(13, 3, 1, 1, 'x'), (12, 3, 2, 0, 'x'), (11, 4, 1, 1, 'x'), (11, 5, 1, 1, 'x'), (12, 6, 1, 1, "
            "'x')");
        Exec("INSERT INTO AMRGRP (ID_GRP, NAME, SYSCHANGED) VALUES (1, 'East', 'x')");
        // The grouping has id 1 but holds point 3, so a mix-up of object id and point id would
        // show in the counters.
        Exec("INSERT INTO AMRGRPMST (ID_GRP, ID_MST, SYSCHANGED) VALUES (1, 3, 'x')");
    }
    void TearDown() override {
        // The connection is closed before the folder is removed, and the notifier is unregistered
        // before the member it points to is destroyed.
        db.reset();
        SetMainFormNotifier(nullptr);
        AppRegistry.reset();
    }
    std::string Dir() const { return dir.path.string(); }
    void Exec(const std::string& sql) { db->exec(sql); }
    std::string Text(const std::string& sql) {
        SQLite::Statement q(*db, sql);
        if (!q.executeStep()) return "<none>";
        std::string out;
        for (int i = 0; i < q.getColumnCount(); ++i) {
            if (i) out += '|';
            out += q.getColumn(i).isNull() ? "NULL" : q.getColumn(i).getString();
        }
        return out;
    }
    // One line per row of a one-column query, comma-separated.
    std::string List(const std::string& sql) {
        // No rows give an empty string, which is what the tests expect for a definition without
        // objects or counters.
        SQLite::Statement q(*db, sql);
        std::string out;
        while (q.executeStep()) out += (out.empty() ? "" : ",") + q.getColumn(0).getString();
        return out;
    }
    // Shows order and numbering together: the rows (10, 1) and (12, 2) give "10=1,12=2", and a gap
    // would read "10=1,12=3".
    std::string Counters(int id) {
        return List("SELECT ID_CND || '=' || CNDINDEX FROM AMRCHRCND WHERE ID_CHR=" + std::to_string(id) +
                    " ORDER BY CNDINDEX");
    }
    std::string Objects(int id) {
        return List("SELECT ID_OBJ FROM AMRCHROBJ WHERE ID_CHR=" + std::to_string(id) + " ORDER BY ID_OBJ");
    }
    // An export set of points 1, 2 and the since hidden 4, with A and C chosen.
    void StoreExportSet(int id) {
        // KIND 1 is a stored export set, where the quick one gets 3; MODE 1 means chosen points.
        // The tests rely on 'Monthly', 'old' and RANGE_TYPE 3 to see which header fields a save
        // leaves alone.
        Exec(
            "INSERT INTO AMRCHR (ID_CHR, NAME, DESCRIPTION, KIND, RANGE_TYPE, DT_FROM, DT_TO, ONLY_LAST, "
            "INCLUDE_NONREADED, SINGLELINE, RMTVISIBLE, MODE) VALUES (" +
            std::to_string(id) +
            ", 'Monthly', 'old', 1, 3, '2026-01-01 00:00:00.000', '2026-02-01 00:00:00.000', 1, 0, 1, 1, 1)");
        // Point 4 is the probe for rewritten members: it survives as long as the member rows are
        // untouched and disappears once they are written from the points on offer.
        Exec("INSERT INTO AMRCHROBJ VALUES (" + std::to_string(id) + ", 1), (" + std::to_string(id) +
             ", 2), (" + std::to_string(id) + ", 4)");
        Exec("INSERT INTO AMRCHRCND VALUES (" + std::to_string(id) + ", 10, 1), (" + std::to_string(id) +
             ", 12, 2)");
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<TPostHold::TPost> Posts() {
        std::lock_guard<std::mutex> lock(notifier.m);
        return notifier.posts;
    }
    // Runs the entry with the wizard driven by script once it is shown; the
    // wizard is cancelled should the script leave it open.
    int RunModal(const std::function<int()>& entry, const std::function<void(TDiChrExpWzr&)>& script) {
        bool ran = false;
        // Must be queued before entry() is called, because entry() blocks until the wizard closes.
        // The timer fires in the event loop of the modal wizard; if another window or none is
        // modal, ran stays false and the check at the end reports it.
        QTimer::singleShot(0, [&] {
            auto* w = qobject_cast<TDiChrExpWzr*>(QApplication::activeModalWidget());
            if (!w) return;
            ran = true;
            script(*w);
            // A failed ASSERT in a script only returns from the script, so the wizard could still
            // be open here and entry() would never return.
            if (w->isVisible()) w->reject();
        });
        // Last resort against a hanging test: after 10 seconds whatever window is modal then is
        // closed, also one the script did not expect. On a normal run the guard is destroyed first
        // and never fires.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        guard.start(10000);
        const int result = entry();
        EXPECT_TRUE(ran) << "the wizard was not shown";
        return result;
    }
    // A click on a disabled button does nothing, so the state is checked first. The ASSERT leaves
    // only this helper; the calling script runs on. On the last page the same button finishes the
    // wizard.
    static void Next(TDiChrExpWzr& w) {
        ASSERT_TRUE(w.BtnNext->isEnabled()) << "page " << w.Page();
        w.BtnNext->click();
    }
    // The move buttons act on the focused row. It is found by its key, not by row number, because
    // the rows change places.
    static void FocusCounter(TDiChrExpWzr& w, int idCnd) {
        ui::FocusRecordByKey(*w.GrCnd, QVariant(static_cast<qlonglong>(idCnd)));
    }
};

// The arguments are the database folder and the definition's id, with -1 for a new one. The result
// is the saved id, or -1 on cancel.
std::function<TEdit> Entry(const char* name) { return ui::TEntryPoints::Instance().Get<TEdit>(name); }
// The arguments are the folder, the kind of object (0 points, 1 channels, 2 groupings), the ids,
// and whether only main counters are taken.
std::function<TQuick> Quick(const char* name) { return ui::TEntryPoints::Instance().Get<TQuick>(name); }

}  // namespace

// Only asks whether a function is registered under each name with the expected signature; nothing
// is called.
TEST_F(ChrExpWzr, RegistersItsFourEntries) {
    for (const char* n : {ui::ep::kEditChart, ui::ep::kEditExportSet}) EXPECT_TRUE(Entry(n)) << n;
    for (const char* n : {ui::ep::kCreateQuickChart, ui::ep::kCreateQuickExportSet})
        EXPECT_TRUE(Quick(n)) << n;
}

TEST_F(ChrExpWzr, QuickDefinitionsStoreTheirObjectsAndCounters) {
    const struct {
        const char* name;
        const char* entry;
        // The stored MODE is one higher than this value: points 0 become mode 1, channels 1 mode
        // 2, groupings 2 mode 3.
        int kind;
        std::vector<std::int32_t> ids;
        bool onlyMain;
        const char* row;  // KIND|MODE|RANGE_TYPE|ONLY_LAST|INCLUDE_NONREADED|SINGLELINE|RMTVISIBLE
        // The ids as they were passed, not the points behind them: the grouping case stores object
        // 1 although its counter comes from point 3.
        const char* objects;
        // A counter shared by several points is stored once: points 1 and 2 of channel 1 both have
        // A as main counter and give the single row "10=1".
        const char* counters;
        const char* prefix;
    } cases[] = {
        // Channel 1's points 1 and 2: the active counters whose lowest order is 1.
        {"export set of channels",
         ui::ep::kCreateQuickExportSet,
         1,
         {1},
         true,
         "3|2|1|0|1|0|1",
         "1",
         "10=1",
         "Export set_"},
        // The editor's chart of one point: every active counter up to order 7, in order.
        {"chart of a point",
         ui::ep::kCreateQuickChart,
         0,
         {1},
         false,
         "2|1|NULL|NULL|NULL|NULL|1",
         "1",
         "10=1,11=2,12=3",
         "Chart_"},
        // Quick definitions offer every point, also hidden ones.
        {"chart of a hidden point",
         ui::ep::kCreateQuickChart,
         0,
         {4},
         true,
         "2|1|NULL|NULL|NULL|NULL|1",
         "4",
         "11=1",
         "Chart_"},
        // The grouping's point 3: its inactive C stays out.
        {"export set of a grouping",
         ui::ep::kCreateQuickExportSet,
         2,
         {1},
         false,
         "3|3|1|0|1|0|1",
         "1",
         "13=1",
         "Export set_"},
        // Nothing chosen: no objects, no counters, no error.
        {"export set of nothing",
         ui::ep::kCreateQuickExportSet,
         0,
         {},
         true,
         "3|1|1|0|1|0|1",
         "",
         "",
         "Export set_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = Quick(c.entry)(Dir(), c.kind, c.ids, c.onlyMain);
        // Ends the whole test, not just this case, as the queries below need a valid id.
        ASSERT_GT(id, 0);
        const std::string where = " FROM AMRCHR WHERE ID_CHR=" + std::to_string(id);
        EXPECT_EQ(Text("SELECT KIND, MODE, RANGE_TYPE, ONLY_LAST, INCLUDE_NONREADED, SINGLELINE, RMTVISIBLE" +
                       where),
                  c.row);
        EXPECT_EQ(Objects(id), c.objects);
        EXPECT_EQ(Counters(id), c.counters);
        const std::string name = Text("SELECT NAME" + where);
        EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
        // The part after the prefix has a fixed length of 15 characters, so a chart's name has 6 +
        // 15 = 21.
        EXPECT_EQ(name.size(), std::string(c.prefix).size() + 15) << name;
    }
    EXPECT_TRUE(Posts().empty()) << "temporary definitions are not announced";
}

TEST_F(ChrExpWzr, EditsThroughTheShownWizard) {
    // In bytes the name is 62 + 2 + 4 = 68 long. The expected cut at 64 bytes falls right behind
    // the two-byte character, so 63 characters remain; a cut at 64 characters would keep 65 bytes.
    const std::string longName =
        std::string(62, 'n') + "\xC3\xA4" + "tail";  // 67 characters, one of two bytes
    const std::string longDescr(130, 'd');
    const struct {
        const char* name;
        const char* entry;
        // True edits the set written by StoreExportSet; false starts a new definition with id -1.
        bool storeFirst;
        std::function<void(TDiChrExpWzr&)> script;
        bool saved;
        // An empty string marks the case with the long texts, whose columns are compared one by
        // one below.
        const char* row;  // NAME|DESCRIPTION|MODE|RANGE_TYPE
        const char* objects;
        const char* counters;
        // The first parameter expected in the posted message; the second is the definition's id.
        std::intptr_t kind;
    } cases[] = {
        {"description only keeps mode and members", ui::ep::kEditExportSet, true,
         [](TDiChrExpWzr& w) {
             // Only the header changes here, so the member rows are not rewritten and hidden point
             // 4 stays in the set.
             w.EdDescr->setText("new words");
             for (int i = 0; i < 4; ++i) Next(w);  // name, selection, meters, counters
             EXPECT_EQ(w.Page(), TDiChrExpWzr::pgDate);
             EXPECT_EQ(w.BtnNext->text(), "&Finish");
             Next(w);
         },
         true, "Monthly|new words|1|3", "1,2,4", "10=1,12=2", okExportSets},
        {"moving C above A renumbers; the hidden point drops out", ui::ep::kEditExportSet, true,
         [](TDiChrExpWzr& w) {
             for (int i = 0; i < 3; ++i) Next(w);
             ASSERT_EQ(w.Page(), TDiChrExpWzr::pgCounter);
             // The stored A, C first, then the unchosen B of the selection.
             EXPECT_EQ(w.CounterIds.GetCommaText(), "10,12,11");
             // C moves from second to first place. B is not chosen, so the save writes C as 1 and
             // A as 2. Since the members are rewritten, only the offered points 1 and 2 remain.
             FocusCounter(w, kC);
             w.BtnMoveUp->click();
             EXPECT_EQ(w.CounterIds.GetCommaText(), "12,10,11");
             Next(w);
             Next(w);
         },
         true, "Monthly|old|1|3", "1,2", "12=1,10=2", okExportSets},
        {"an unchosen counter between leaves no gap", ui::ep::kEditExportSet, true,
         [](TDiChrExpWzr& w) {
             // B lands between A and C but is not chosen. The index counts chosen counters only,
             // so C is stored as 2, not 3. The objects "1,2" show that the move alone had the
             // members rewritten.
             for (int i = 0; i < 3; ++i) Next(w);
             FocusCounter(w, kB);
             w.BtnMoveUp->click();
             EXPECT_EQ(w.CounterIds.GetCommaText(), "10,11,12");
             Next(w);
             Next(w);
         },
         true, "Monthly|old|1|3", "1,2", "10=1,12=2", okExportSets},
        {"cancel writes nothing", ui::ep::kEditChart, false,
         [](TDiChrExpWzr& w) {
             // Cancels from the second page, so values already entered and passed with Next must
             // not reach the database either.
             Next(w);
             w.BtnCancel->click();
         },
         false, "<none>", "", "", 0},
        {"name and description are cut to the columns", ui::ep::kEditChart, false,
         [&](TDiChrExpWzr& w) {
             EXPECT_EQ(w.windowTitle(), "Chart wizard");
             EXPECT_TRUE(w.BtnMoveUp->isHidden());
             w.EdName->setText(QString::fromStdString(longName));
             w.EdDescr->setText(QString::fromStdString(longDescr));
             // The selection page is left at its default, all meters, which stores no objects.
             // Main counters are preselected, so points 1 and 2 give A and point 3 gives D, hence
             // "10=1,13=2".
             Next(w);
             Next(w);  // all meters: straight to the counters, the chart's last page
             EXPECT_EQ(w.BtnNext->text(), "&Finish");
             Next(w);
         },
         true, "", "", "10=1,13=2", okCharts},
    };
    // Each stored set gets an id of its own, 20, 21 and 22, and with it a layout file name of its
    // own.
    int nextId = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts without definitions, so the count of 0 after a cancel and the single
        // expected message belong to this case alone.
        Exec("DELETE FROM AMRCHR; DELETE FROM AMRCHROBJ; DELETE FROM AMRCHRCND");
        notifier.posts.clear();
        const int stored = c.storeFirst && std::string(c.entry) == ui::ep::kEditExportSet ? nextId++ : -1;
        if (stored > 0) StoreExportSet(stored);
        const std::filesystem::path layout = GetExportSetLayoutFileName(dir.path, stored);
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // on disk before the wizard runs.
        if (stored > 0) std::ofstream(layout) << "[ViewSettings]\n";
        const int id = RunModal([&] { return Entry(c.entry)(Dir(), stored); }, c.script);
        if (!c.saved) {
            EXPECT_EQ(id, -1);
            EXPECT_EQ(Text("SELECT COUNT(*) FROM AMRCHR"), "0");
            EXPECT_TRUE(Posts().empty());
            continue;
        }
        ASSERT_GT(id, 0);
        if (stored > 0) {
            EXPECT_EQ(id, stored);
            // Holds for each saved edit of a stored set, also for the one that changes only the
            // description.
            EXPECT_FALSE(std::filesystem::exists(layout)) << "the layout of the new columns starts afresh";
        }
        const std::string where = " FROM AMRCHR WHERE ID_CHR=" + std::to_string(id);
        if (*c.row) {
            EXPECT_EQ(Text("SELECT NAME, DESCRIPTION, MODE, RANGE_TYPE" + where), c.row);
        } else {
            EXPECT_EQ(Text("SELECT NAME" + where), longName.substr(0, 64));
            EXPECT_EQ(Text("SELECT DESCRIPTION" + where), longDescr.substr(0, 127));
            // A new chart from the editor has KIND 0, where a quick one has 2. MODE 0 stands for
            // all meters, and a chart has no range type.
            EXPECT_EQ(Text("SELECT KIND, MODE, RANGE_TYPE" + where), "0|0|NULL");
        }
        EXPECT_EQ(Objects(id), c.objects);
        EXPECT_EQ(Counters(id), c.counters);
        // Compares the whole list, so a save must post exactly one message, carrying the kind and
        // the saved id.
        EXPECT_EQ(Posts(), (std::vector<TPostHold::TPost>{{WM_AMR_DATACHANGED, c.kind, id}}));
    }
}

TEST_F(ChrExpWzr, AGoneDefinitionRaisesAndTheSaveRollsBack) {
    // Called without RunModal: the error has to come before the wizard is shown, otherwise the
    // call would wait for a user.
    EXPECT_THROW(Entry(ui::ep::kEditExportSet)(Dir(), 99), EChrExpWzrError);

    StoreExportSet(7);
    // From here the wizard is set up by hand and never shown, so the test can change the database
    // between loading and saving.
    TDiChrExpWzr w(nullptr, false, Dir());
    w.PrepareForExportSet();
    w.IsExportSet = true;
    w.LoadDefinition(7);
    w.LastPage = TDiChrExpWzr::pgDate;
    w.EdDescr->setText("changed");
    w.SelectObjects(0, {2}, true);  // points 1 and 2 by point 2 alone: A only
    // Both flags must be set, so that the save has a header and members to write and the rollback
    // has something to undo.
    ASSERT_TRUE(w.HeaderChanged && w.MembersChanged);
    // Removes only the header row, through the test's own connection. The member rows stay and
    // show afterwards whether the save touched them.
    Exec("DELETE FROM AMRCHR WHERE ID_CHR=7");
    EXPECT_THROW(w.SaveDefinition(false), EChrExpWzrError);
    EXPECT_EQ(Objects(7), "1,2,4") << "the members' deletion was rolled back";
    EXPECT_EQ(Counters(7), "10=1,12=2");
    EXPECT_EQ(Text("SELECT COUNT(*) FROM AMRCHR"), "0") << "no row appears in its place";
    // The flags are cleared only by a successful save, so the changes still count as unsaved.
    EXPECT_TRUE(w.HeaderChanged && w.MembersChanged);
    EXPECT_TRUE(Posts().empty());
}

TEST_F(ChrExpWzr, ObjectPagesCountOnlyShownRows) {
    TDiChrExpWzr w(nullptr, false, Dir());
    w.PrepareForExportSet();
    w.IsExportSet = true;
    w.LastPage = TDiChrExpWzr::pgDate;
    w.EdName->clear();
    EXPECT_FALSE(w.AcNext->isEnabled()) << "a definition needs a name";
    w.EdName->setText("Points");
    EXPECT_TRUE(w.AcNext->isEnabled());
    w.AcNextExecute();
    // Index 1 chooses single points, which puts the meter page next; with the default the wizard
    // goes straight to the counters.
    w.SetSelectIndex(1);
    w.AcNextExecute();
    ASSERT_EQ(w.Page(), TDiChrExpWzr::pgMeter);
    EXPECT_FALSE(w.AcNext->isEnabled()) << "no point chosen yet";
    // Hidden point 4, the siteless 5 and the one with only an old meter are not offered.
    EXPECT_EQ(w.GrMst->GridModel()->rowCount(), 3);
    ui::TDbGridModel* model = w.GrMst->GridModel();
    // The filter hides P2 in the grid, leaving points 1 and 3 as the rows the selection commands
    // may touch. It is set inside Reset so that the model reads its rows again.
    model->Reset([&] { model->Query().SetFilter({{"SITE", TFilterOp::NotEqual, std::string("P2")}}); });
    w.CheckAll();
    EXPECT_EQ(w.SelectedObjectIds(1), (std::vector<std::int32_t>{1, 3}));
    EXPECT_TRUE(w.AcNext->isEnabled());
    // Both shown rows were selected, so reversing leaves nothing. Were the hidden P2 included, it
    // would now be selected.
    w.ReverseSelection();
    EXPECT_TRUE(w.SelectedObjectIds(1).empty());
    w.GrMst->selectRow(0);
    EXPECT_EQ(w.SelectedObjectIds(1), (std::vector<std::int32_t>{1}));
    w.AcNextExecute();
    ASSERT_EQ(w.Page(), TDiChrExpWzr::pgCounter);
    EXPECT_EQ(w.CounterIds.GetCommaText(), "10,11,12");
    // Adds the three flags as bits 1, 2 and 4: only A selected gives 1, while A and C would give
    // 5.
    EXPECT_EQ(w.CounterSelected.Items(0) + w.CounterSelected.Items(1) * 2 + w.CounterSelected.Items(2) * 4, 1)
        << "only the main counter is preselected";
    // The option narrows the list itself, not just the selection: B and C of point 1 disappear and
    // A stays.
    w.ChBCntMain->click();
    EXPECT_EQ(w.CounterIds.GetCommaText(), "10");
    w.AcPrevExecute();
    EXPECT_EQ(w.Page(), TDiChrExpWzr::pgMeter);
    w.AcPrevExecute();
    EXPECT_EQ(w.Page(), TDiChrExpWzr::pgSelect);
}

TEST_F(ChrExpWzr, DatePageEnablesItsControlsByTheChosenRange) {
    TDiChrExpWzr w(nullptr, false, Dir());
    w.PrepareForExportSet();
    const auto state = [&] {
        return std::string(w.CBStandard->isEnabled() ? "L" : "-") + (w.DTDateFrom->isEnabled() ? "E" : "-") +
               (w.LblRangeDash->isEnabled() ? "D" : "-") + (w.GBRecord->isEnabled() ? "R" : "-") +
               (w.ChBIncludeNonReaded->isEnabled() ? "I" : "-");
    };
    EXPECT_EQ(state(), "L--R-") << "at start";
    const struct {
        QAbstractButton* button;
        const char* state;
    } steps[] = {{w.RBCurrentReadoutOnePerMeter, "-----"},
                 {w.RBStandard, "L--RI"},
                 {w.RBUser, "-EDRI"},
                 {w.RBAllRecords, "-EDR-"},
                 {w.RBLastRecord, "-EDRI"}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.button->text().toStdString());
        // Cleared before each click, so every button has to mark the header as changed by itself.
        w.HeaderChanged = false;
        s.button->click();
        EXPECT_EQ(state(), s.state);
        EXPECT_TRUE(w.HeaderChanged);
    }
}

TEST_F(ChrExpWzr, DraggingACounterMovesItToTheDropRow) {
    TDiChrExpWzr w(nullptr, false, Dir());
    w.PrepareForExportSet();
    w.IsExportSet = true;
    w.SelectObjects(0, {1}, false);
    ASSERT_EQ(w.CounterIds.GetCommaText(), "10,11,12");
    // Choosing the objects has already set the flag; it is cleared so that the check below proves
    // the drop sets it.
    w.MembersChanged = false;
    FocusCounter(w, kA);
    // Starts the drag on the focused row: A is first, so DragIndex becomes 0, and the drop takes
    // the row to move from there.
    w.CounterDragOver();
    EXPECT_EQ(w.DragIndex, 0);
    // The row is taken out and put in at the drop row, the others closing up: 10,11,12 becomes
    // 11,12,10. A swap would give 12,11,10.
    w.CounterDrop(2);
    EXPECT_EQ(w.CounterIds.GetCommaText(), "11,12,10");
    EXPECT_TRUE(w.MembersChanged);
    FocusCounter(w, kA);
    w.MoveCounterDown();
    EXPECT_EQ(w.CounterIds.GetCommaText(), "11,12,10") << "the last one stays";
    FocusCounter(w, kB);
    w.MoveCounterUp();
    EXPECT_EQ(w.CounterIds.GetCommaText(), "11,12,10") << "the first one stays";
    // The check box of a row, as the view edits it.
    ui::TDbGridModel* m = w.GrCnd->GridModel();
    // Row by key and column by name, as A's move has shifted the rows. C is now second, which is
    // why its flag is read at index 1 below.
    const QModelIndex box =
        m->index(m->FindKey(QVariant(static_cast<qlonglong>(kC))), m->ColumnByName("cxColCndSelected"));
    ASSERT_TRUE(m->flags(box) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(m->data(box, Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(m->setData(box, Qt::Unchecked, Qt::CheckStateRole));
    // The change may reach the wizard's list only through the event loop, so the test waits for it
    // instead of checking at once.
    EXPECT_TRUE(uitest::ProcessUntil([&] { return !w.CounterSelected.Items(1); }));
    // The index is looked up anew because the grid may have rebuilt its rows since box was taken.
    const QModelIndex after = m->index(m->FindKey(QVariant(static_cast<qlonglong>(kC))), box.column());
    EXPECT_EQ(m->data(after, Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

TEST_F(ChrExpWzr, TextsFollowTheKind) {
    const struct {
        bool exportSet;
        const char *caption, *intro, *name, *counters;
        bool moveButtons;
    } cases[] = {
        {false, "Chart wizard", "Here you can name a new chart.", "New Chart",
         "Choose which counters to include in chart. You can select or unselect the items by clicking on "
         "them or "
         "using the Shift or Ctrl keys.",
         false},
        {true, "Export set wizard", "Here you can name a new export set.", "New Export set",
         "Choose which counters to include in export set. You can select or unselect the items by clicking "
         "on them "
         "or using the Shift or Ctrl keys.",
         true},
    };
    // Used only by the picture branch, which loads definition 3 so that the pages show real
    // content.
    StoreExportSet(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        TDiChrExpWzr w(nullptr, false, Dir());
        if (c.exportSet)
            w.PrepareForExportSet();
        else
            w.PrepareForChart();
        EXPECT_EQ(w.windowTitle(), c.caption);
        EXPECT_EQ(w.LblNewDescription->text(), c.intro);
        EXPECT_EQ(w.EdName->text(), c.name);
        EXPECT_EQ(w.LblCounter->text(), c.counters);
        EXPECT_EQ(w.RGSelect->title(), "Meter Selection");
        // isHidden() tells whether the button itself was hidden. isVisible() would be false for
        // both kinds, as the wizard is not shown at this point.
        EXPECT_EQ(!w.BtnMoveUp->isHidden(), c.moveButtons);
        EXPECT_EQ(!w.BtnMoveDown->isHidden(), c.moveButtons);
        EXPECT_EQ(w.BtnNext->text(), "&Next >");
        EXPECT_FALSE(w.BtnPrev->isEnabled());
        // Pictures of every page when VTR_UI_PICTURES names a folder.
        if (const char* pictures = std::getenv("VTR_UI_PICTURES"); pictures && c.exportSet) {
            w.IsExportSet = true;
            w.LoadDefinition(3);
            w.LastPage = TDiChrExpWzr::pgDate;
            w.show();
            // The page numbers must ascend, since the loop below only moves forward. With the
            // set's chosen points the walk goes through the meter page.
            for (int page : {0, 1, 2, 5, 6}) {
                // At most 7 steps per page, so a page that cannot be reached does not loop
                // forever.
                for (int i = 0; i < 7 && w.Page() != page; ++i) w.AcNextExecute();
                uitest::Drain();
                w.grab().save(QString("%1/chrexpwzr-%2.png").arg(pictures).arg(page));
            }
        }
    }
}
