/*
 * Tests the unit editor on a small catalogue of mediums, units and counters in a temporary
 * database. Each test starts from the same rows, drives the editor as a form would (select, edit,
 * then apply or delete) and checks both its state and the counters' stored unit, scale and shift.
 * A notifier registered for the duration of the test counts how often a change of counter units is
 * announced. Apply and Delete return true where counters were changed.
 */
#include "host/engine/definitions/Un_Units.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/base/Un_Messages.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "untXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

struct CountingNotifier : IMainFormNotifier {
    std::mutex lock;
    int unitsChanged = 0;
    // Counts one kind of message and ignores the rest, so the totals in the tests do not depend on
    // other notifications.
    void PostMessage(std::uint32_t m, std::intptr_t, std::intptr_t) override {
        std::lock_guard g(lock);
        if (m == WM_AMR_COUNTERUNITSCHANGED) ++unitsChanged;
    }
    void RemovePendingMessages(TWindowHandle, std::uint32_t) override {}
};

class Units : public ::testing::Test {
protected:
    void SetUp() override {
        // The tables must exist before the inserts below. ASSERT ends SetUp here on failure, and
        // the test body is then not run.
        ASSERT_TRUE(CreateDatabaseStructure(tmp.path));
        SetMainFormNotifier(&notifier);
        const char* t = "'2024-01-01 00:00:00.000'";
        // The inserts name no columns, so they depend on the number and order of columns in each
        // table. Medium 3 has no base unit and should stay hidden; counters 8 and 64 show Wh, and
        // 65 shows kWh as the one that changes to Wh must not reach.
        for (const std::string& s : {
                 std::string("INSERT INTO AMRMDM VALUES (1, 'Electricity', 0, 'kWh', 'energy', ") + t + ")",
                 std::string("INSERT INTO AMRMDM VALUES (2, 'Water', 0, 'm3', '', ") + t + ")",
                 std::string("INSERT INTO AMRMDM VALUES (3, 'Status', 3, '', '', ") + t + ")",
                 std::string("INSERT INTO AMRUNT VALUES (1, 'kWh', 1, 0, ") + t + ")",
                 std::string("INSERT INTO AMRUNT VALUES (1, 'Wh', 0.001, 0, ") + t + ")",
                 std::string("INSERT INTO AMRUNT VALUES (1, 'MWh', 1000, 0, ") + t + ")",
                 std::string("INSERT INTO AMRUNT VALUES (2, 'm3', 1, 0, ") + t + ")",
                 std::string("INSERT INTO AMRCND VALUES (8, 1, 'AET', 'Active Energy Total', NULL, 0, ") + t +
                     ", 'Wh', 0.001, 0)",
                 std::string("INSERT INTO AMRCND VALUES (64, 1, 'AT1', 'Active Energy Tariff 1', NULL, 0, ") + t +
                     ", 'Wh', 0.001, 0)",
                 std::string("INSERT INTO AMRCND VALUES (65, 1, 'AT2', 'Active Energy Tariff 2', NULL, 0, ") + t +
                     ", 'kWh', 1, 0)"})
            conn.Exec(s);
        // Loaded after the inserts so that the editor starts with these rows.
        editor.Load();
    }
    // The notifier is a member registered by address, so it is unregistered before the fixture is
    // destroyed.
    void TearDown() override { SetMainFormNotifier(nullptr); }
    std::string Counter(int id) {
        SQLite::Statement q(conn.Db(), "SELECT UNT || ' ' || SCALE || ' ' || SHIFT FROM AMRCND WHERE ID_CND=?");
        q.bind(1, id);
        q.executeStep();
        return q.getColumn(0).getString();
    }
    // Members are destroyed in reverse order: the editor goes before the connection it uses, and
    // the connection before the folder with its files.
    TempDir tmp;
    TDbConnection conn{"SeMain", "DbMain", tmp.path};
    CountingNotifier notifier;
    TUnitsEditor editor{conn};
};

}  // namespace

TEST_F(Units, MediumsWithABaseUnitAndTheirUnitsAreShown) {
    ASSERT_EQ(editor.Mediums().size(), 2u);
    EXPECT_EQ(editor.Mediums()[0].caption, "Electricity (energy)");
    EXPECT_EQ(editor.Mediums()[1].caption, "Water");
    EXPECT_EQ(editor.BaseUnitCaption(), "kWh");
    ASSERT_EQ(editor.Units().size(), 3u);
    // The base unit is the one selected at the start.
    EXPECT_EQ(editor.Units()[static_cast<std::size_t>(editor.SelectedUnit())].unit, "kWh");
    EXPECT_TRUE(editor.EditEnabled());
    EXPECT_FALSE(editor.ApplyEnabled());

    // The argument is a position in the shown list, not a medium ID; position 1 is Water.
    editor.SelectMedium(1);  // only its base unit
    EXPECT_EQ(editor.EditUnit(), "m3");
    EXPECT_FALSE(editor.EditEnabled());
    // The callback agrees, yet nothing is deleted, because a medium with just its base unit cannot
    // be edited.
    EXPECT_FALSE(editor.Delete([](const std::string&) { return true; }));
    EXPECT_EQ(LoadUnits(conn, 2).size(), 1u);
}

TEST_F(Units, AnUnknownNameIsAddedWithoutTouchingCounters) {
    editor.SetEditUnit("GWh");
    EXPECT_TRUE(editor.ApplyEnabled());
    EXPECT_EQ(editor.ApplyCaption(), "Add unit");
    editor.SetFactor(1e6);
    // A new unit is stored, but the result is false because no counter shows it yet; for the same
    // reason no message is sent.
    EXPECT_FALSE(editor.Apply());
    EXPECT_EQ(editor.Units()[static_cast<std::size_t>(editor.SelectedUnit())].unit, "GWh");
    EXPECT_DOUBLE_EQ(editor.Factor(), 1e6);
    EXPECT_EQ(notifier.unitsChanged, 0);
    EXPECT_EQ(Counter(8), "Wh 0.001 0.0");

    editor.SetEditUnit("kWhours");  // at most 5 characters can be entered
    EXPECT_EQ(editor.EditUnit(), "kWhou");
    // The editor cuts the name to five characters, whereas the storing function refuses a name of
    // six.
    EXPECT_THROW(ApplyUnit(conn, 1, "kWhour", 1, 0), EUnitsError);
}

TEST_F(Units, ChangedFactorsReachEveryCounterShowingTheUnitWithOneMessage) {
    // Typing the name of an existing unit switches the button from adding to applying.
    editor.SetEditUnit("Wh");
    EXPECT_EQ(editor.ApplyCaption(), "Apply");
    editor.SetFactor(0.002);
    editor.SetOffset(5);
    EXPECT_TRUE(editor.Apply());
    EXPECT_EQ(Counter(8), "Wh 0.002 5.0");
    EXPECT_EQ(Counter(64), "Wh 0.002 5.0");
    EXPECT_EQ(Counter(65), "kWh 1.0 0.0");
    // Two counters were rewritten, but the message is sent once per apply and not once per
    // counter.
    EXPECT_EQ(notifier.unitsChanged, 1);
}

TEST_F(Units, DeletingAUsedUnitMovesItsCountersToTheBaseUnit) {
    std::string asked;
    // Both callbacks record the question, which shows what the user was asked, and differ only in
    // the answer.
    auto no = [&](const std::string& q) { asked = q; return false; };
    auto yes = [&](const std::string& q) { asked = q; return true; };

    // The list order differs from the insert order: kWh is 0, MWh is 1 and Wh is 2.
    editor.SelectUnit(1);  // MWh, used by nothing
    EXPECT_FALSE(editor.Delete(no));
    EXPECT_EQ(asked, "Delete this unit?");
    EXPECT_EQ(editor.Units().size(), 3u);

    editor.SelectUnit(2);  // Wh
    ASSERT_EQ(editor.EditUnit(), "Wh");
    EXPECT_TRUE(editor.Delete(yes));
    EXPECT_EQ(asked, "This unit is selected for some counters. Delete it?");
    // The counters take over the base unit's scale 1 and shift 0 along with its name, so no factor
    // of the deleted unit remains.
    EXPECT_EQ(Counter(8), "kWh 1.0 0.0");
    EXPECT_EQ(Counter(64), "kWh 1.0 0.0");
    EXPECT_EQ(notifier.unitsChanged, 1);
    ASSERT_EQ(editor.Units().size(), 2u);
    // Index 2 was selected, but two entries are left, so the selection moves to 1, which is MWh.
    EXPECT_EQ(editor.SelectedUnit(), 1);  // the remembered index, moved to the last entry

    ASSERT_EQ(editor.EditUnit(), "MWh");
    editor.SelectUnit(0);
    ASSERT_EQ(editor.EditUnit(), "kWh");
    try {
        // Even a confirmed deletion is refused for the base unit, this time with an exception,
        // since the medium has another unit and can be edited.
        editor.Delete(yes);
        ADD_FAILURE() << "the base unit was deleted";
    } catch (const EUnitsError& e) {
        EXPECT_STREQ(e.what(), "This unit cannot be deleted. It is a base unit.");
    }
}
