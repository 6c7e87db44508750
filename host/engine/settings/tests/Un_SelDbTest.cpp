/*
 * Runs the select-database dialog without a window. A scripted UI plays back queued answers and
 * records the lists and errors it was shown, while the dialog itself validates folders, calls the
 * create callback and keeps the list of recent folders in the registry. Most tests queue steps,
 * call Run and compare the returned folder, the errors and the stored list. The last one drives
 * the model directly.
 */
#include "host/engine/settings/Un_SelDb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <stdexcept>

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/settings/Un_Registry.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

// One answer of the window: OK or Cancel with a choice, and, when the choice
// opens the folder dialog, what that returns.
struct Step {
    bool ok;
    bool createNew;
    int selected;
    bool browses;
    std::optional<fs::path> browse;
};
// Index 0 is the entry "Other folders...", so recent folders start at 1.
Step Pick(int index) {
    return {true, false, index, false, std::nullopt};
}
// No folder stands for a cancelled folder dialog.
Step Browse(std::optional<fs::path> folder, bool createNew = false) {
    return {true, createNew, 0, true, std::move(folder)};
}

struct FakeUi : ISelectDatabaseUi {
    std::deque<Step> steps;
    std::vector<std::string> errors;
    std::vector<std::vector<std::string>> shownLists;
    bool createEnabled = true;
    bool ShowModal(TDiSelDbModel& m) override {
        shownLists.push_back(m.Items());
        createEnabled = m.CreateEnabled();
        // An exhausted script answers Cancel, so a dialog that is shown again after an error ends
        // instead of looping.
        if (steps.empty()) return false;
        const Step s = steps.front();
        // A browsing step stays queued because BrowseForFolder still needs its folder and removes
        // it then. A step made by Browse must therefore lead to that call, or it would be played
        // again.
        if (!s.browses) steps.pop_front();
        m.SetCreateNew(s.createNew);
        m.SetSelectedIndex(s.selected);
        return s.ok;
    }
    std::optional<fs::path> BrowseForFolder(const fs::path&, bool) override {
        auto r = steps.front().browse;
        steps.pop_front();
        return r;
    }
    void ShowError(const std::string& m) override { errors.push_back(m); }
};

class SelDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "seldbXXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        registry = std::make_unique<TRovRegIniFile>(root / "user.ini", "\\Software\\Test\\1.0");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path Dir(const std::string& name) {
        fs::create_directories(root / name);
        return root / name;
    }
    fs::path Run(FakeUi& ui, bool allowCreate = true, TCreateDatabaseCallback create = CreateDatabaseInFolder) {
        // A database connection whose folder is gone: no initial folder.
        TDbConnection db("SeMain", "DbMain", root / "missing");
        return ShowSelectDatabaseDialog(ui, db, allowCreate, std::move(create), *registry);
    }
    // The default text tells a list that was never stored from one stored empty.
    std::string Stored() { return registry->ReadString("TDiSelDb", "Databases", "<none>"); }

    fs::path root;
    std::unique_ptr<TRovRegIniFile> registry;
};

}  // namespace

TEST_F(SelDbTest, ADeletedRecentFolderIsRefusedAndLeavesTheList) {
    const fs::path kept = Dir("kept db"), gone = Dir("gone");
    // The stored form is a comma-separated list; quotes keep a path with a blank, such as "kept
    // db", in one piece.
    registry->WriteString("TDiSelDb", "Databases", "\"" + gone.string() + "\"," + "\"" + kept.string() + "\"");
    fs::remove(gone);
    FakeUi ui;
    // The same index is picked twice. The first time it is the deleted folder, which is then
    // removed, so the second time index 1 is the one that still exists.
    ui.steps = {Pick(1), Pick(1)};
    EXPECT_EQ(Run(ui), kept);
    EXPECT_EQ(ui.errors, (std::vector<std::string>{InvalidDatabasePathText(gone.string())}));
    EXPECT_EQ(ui.shownLists[1], (std::vector<std::string>{"Other folders...", kept.string()}));
    EXPECT_EQ(Stored(), "\"" + kept.string() + "\"");
}

TEST_F(SelDbTest, BrowsedFoldersMustHoldADatabase) {
    const fs::path plain = Dir("plain"), database = root / "db";
    ASSERT_TRUE(CreateDatabaseStructure(database));
    FakeUi ui;
    // The first folder exists but holds no database and is refused; the dialog then asks again and
    // takes the second.
    ui.steps = {Browse(plain), Browse(database)};
    EXPECT_EQ(Run(ui), database);
    EXPECT_EQ(ui.errors, (std::vector<std::string>{"Database path  is invalid. Please select another path."}));
    EXPECT_EQ(Stored(), database.string());
}

TEST_F(SelDbTest, CreatingANewDatabase) {
    const fs::path fresh = Dir("fresh");
    FakeUi ui;
    int calls = 0;
    ui.steps = {Browse(fresh, true), Browse(fresh, true)};
    // The first call counts to 1 and returns false without touching the folder; the second counts
    // to 2 and creates the database. One refusal gives one error and another round.
    const auto refuseFirst = [&](const fs::path& f) { return ++calls > 1 && CreateDatabaseStructure(f); };
    EXPECT_EQ(Run(ui, true, refuseFirst), fresh);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ui.errors.size(), 1u);
    EXPECT_TRUE(IsDatabaseFolder(fresh));

    FakeUi noCreate;
    // Asks for a new database although Run is told not to allow it.
    noCreate.steps = {Browse(std::nullopt, true)};
    EXPECT_EQ(Run(noCreate, false), fs::path());  // the choice is off: browsing for an existing one, cancelled
    EXPECT_FALSE(noCreate.createEnabled);
}

TEST_F(SelDbTest, AFailingCallbackIsShownAndGivesNothing) {
    const fs::path fresh = Dir("fresh");
    FakeUi ui;
    ui.steps = {Browse(fresh, true)};
    // The return type has to be written out: a body that only throws would be deduced as void and
    // wouldn't fit the callback.
    EXPECT_EQ(Run(ui, true, [](const fs::path&) -> bool { throw std::runtime_error("disk full"); }), fs::path());
    EXPECT_EQ(ui.errors, (std::vector<std::string>{"disk full"}));
}

TEST_F(SelDbTest, RecentListKeepsNineAndTheInitialFolderIsListedFirst) {
    {
        TDiSelDbModel m(*registry, {}, true, CreateDatabaseInFolder);
        // New folders go to the front and nine are kept, so db 0 falls off the end. With "Other
        // folders..." at 0, db N stands at index 10 - N: db 9 at 1, db 5 at 5, db 1 at 9.
        for (int i = 0; i < 10; ++i) m.AddToMru(root / ("db " + std::to_string(i)));
        m.AddToMru(root / "db 5");  // listed already: keeps its place
        // Fatal, because the lines below index into the list.
        ASSERT_EQ(m.Items().size(), 10u);
        EXPECT_EQ(m.Items()[1], (root / "db 9").string());
        EXPECT_EQ(m.Items()[5], (root / "db 5").string());
        EXPECT_EQ(m.Items()[9], (root / "db 1").string());
        m.Save();
    }
    const fs::path initial = Dir("current");
    TDiSelDbModel m(*registry, initial, true, CreateDatabaseInFolder);
    EXPECT_EQ(m.Items()[9], (root / "db 1").string());  // read back, blanks and all
    m.PrepareShow();
    EXPECT_EQ(m.SelectedIndex(), 1);
    // The initial folder enters at the front and is selected. The list was full, so the oldest
    // entry drops out and the size stays 10.
    EXPECT_EQ(m.Items()[1], initial.string());
    EXPECT_EQ(m.Items().size(), 10u);

    TDiSelDbModel none(*registry, {}, true, CreateDatabaseInFolder);
    none.PrepareShow();
    // Without an initial folder nothing is preselected, even though the stored list has entries.
    EXPECT_EQ(none.SelectedIndex(), -1);
}
