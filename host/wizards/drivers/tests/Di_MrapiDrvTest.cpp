// The driver list dialog over a drivers folder of the test's own, with
// fixture drivers whose builds wrote version notes, and the reading of those
// notes from sound and damaged files.
#include "host/wizards/drivers/Di_MrapiDrv.h"

#include "framework/Un_MrapiErrors.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/program/Fo_View.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/tests/ProgramTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

namespace fs = std::filesystem;
using namespace wizards;

namespace {

using uitest::App;

// A picture of the window when VTR_UI_PICTURES names a folder.
void Picture(QWidget* w, const char* name) {
    // getenv gives null when the variable is unset, so an ordinary run grabs no window and writes
    // no file.
    if (const char* folder = std::getenv("VTR_UI_PICTURES")) w->grab().save(QString("%1/%2.png").arg(folder, name));
}

// The value-initialised second iterator marks the end of the stream. A file that can't be opened
// gives an empty vector and no error, so callers that depend on the content check its size.
std::vector<char> ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& file, const std::vector<char>& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a caller reads, renames or loads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Drops the values and keeps the order, so one comparison checks which captions came and in what
// sequence.
std::vector<std::string> Captions(const std::vector<std::pair<std::string, std::string>>& strings) {
    std::vector<std::string> out;
    for (const auto& s : strings) out.push_back(s.first);
    return out;
}

// What the dialog showed: per driver row its name, description and version rows.
struct TShownDriver {
    std::string name, description;
    std::vector<std::pair<std::string, std::string>> versions;
};

// Every test gets a temporary folder of its own that serves as data folder and holds the settings
// and the drivers. The driver list, the registry and the dialog boxes are global to the process,
// so SetUp and TearDown must put each of them back for the next test.
struct DriverList : ::testing::Test {
    fs::path dir, drivers;
    std::vector<QString> boxes;

    void SetUp() override {
        App();
        // mkdtemp overwrites the six X characters in place, so it needs a writable string and not
        // a literal.
        std::string t = (fs::temp_directory_path() / "drvlistXXXXXX").string();
        dir = mkdtemp(t.data());
        drivers = dir / "bin";
        fs::create_directories(drivers);
        engine::AppRegistry = std::make_unique<engine::TRovRegCurrentUser>(dir / "settings.ini");
        engine::SetDriverDataFolder(dir);
        engine::DriverList().Clear();
        SetChannelDriversFolder(drivers);
        uitest::CollectBoxTexts(boxes);
    }
    void TearDown() override {
        // The drivers are unloaded while their list and folder still exist. The folder goes last,
        // after the libraries in it and the settings object are released.
        engine::UnloadAllDrivers();
        engine::DriverList().Clear();
        SetChannelDriversFolder({});
        ui::ResetDialogBoxes();
        engine::AppRegistry.reset();
        fs::remove_all(dir);
    }

    // Opens the dialog; act runs on it once it is up, then it is closed.
    // False when no dialog came.
    bool Open(const std::function<void(TDiMrapiDrv&)>& act) {
        // ShowChannelDriversDialog blocks while the dialog is up, so the poll is queued first and
        // runs from the dialog's own event loop. It retries every 10 ms, at most 200 times, which
        // is about two seconds.
        bool shown = false;
        auto tries = std::make_shared<int>(0);
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [&, tries, poll] {
            // This test has to come first. The lambda refers to shown and act in Open's frame,
            // which may be gone when a late timer fires, while tries is shared and can still be
            // read.
            if (*tries >= 200) return;
            auto* dialog = qobject_cast<TDiMrapiDrv*>(QApplication::activeModalWidget());
            if (!dialog) {
                ++*tries;
                QTimer::singleShot(10, *poll);
                return;
            }
            shown = true;
            act(*dialog);
            // Ends the modal loop, so that ShowChannelDriversDialog returns. A failed ASSERT
            // inside act leaves only act, so the click still happens.
            dialog->BtClose->click();
        };
        QTimer::singleShot(0, *poll);
        // A poll still pending afterwards, also after an error, ends at once.
        struct TStop {
            std::shared_ptr<int> tries;
            // 1000 lies above the limit of 200, so a poll that is still queued returns at its
            // first line.
            ~TStop() { *tries = 1000; }
        } stop{tries};
        ShowChannelDriversDialog();
        return shown;
    }

    // Copies the rows into plain strings while the dialog is up, so that tests can compare them
    // after it has closed. Top-level items are drivers, their children the version rows.
    std::vector<TShownDriver> Shown() {
        std::vector<TShownDriver> out;
        Open([&](TDiMrapiDrv& d) {
            for (int i = 0; i < d.cxgrDrivers->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* row = d.cxgrDrivers->topLevelItem(i);
                TShownDriver s{row->text(0).toStdString(), row->text(1).toStdString(), {}};
                for (int c = 0; c < row->childCount(); ++c)
                    s.versions.emplace_back(row->child(c)->text(0).toStdString(), row->child(c)->text(1).toStdString());
                out.push_back(std::move(s));
            }
        });
        return out;
    }

    // The result points into the vector passed in, so it holds only while that vector lives and is
    // not reassigned. Null means no driver of that name was listed.
    const TShownDriver* Find(const std::vector<TShownDriver>& shown, const std::string& name) {
        for (const auto& s : shown)
            if (s.name == name) return &s;
        return nullptr;
    }
};

// The order matters: the tests compare whole caption lists against this one, and the indexes used
// on an eight-string result follow it, for example 1 for the file description and 7 for the
// product version.
const std::vector<std::string> kEight = {"Company name",       "File description", "File version",
                                         "Internal name",      "Legal copyright",  "Original file name",
                                         "Product name",       "Product version"};

}  // namespace

TEST(VersionStrings, ComeFromTheNoteInTheirOrderAndOnlyWhenPresent) {
    const auto eight = ReadDriverVersionStrings(NOTES8_DRIVER);
    EXPECT_EQ(Captions(eight), kEight);
    EXPECT_EQ(eight[1].second, "Notes fixture");
    EXPECT_EQ(eight[2].second, "2.1.0.7");
    EXPECT_EQ(eight[3].second, "vtr_notes8");
    EXPECT_EQ(eight[5].second, "vtr_notes8.so");
    EXPECT_EQ(eight[7].second, VTR_VERSION_STRING);

    const auto ten = ReadDriverVersionStrings(NOTES10_DRIVER);
    // An ASSERT, because the indexes 5 and 9 below would run past the end of a shorter result.
    ASSERT_EQ(ten.size(), 10u);
    // With ten strings index 5 holds the trademarks, where the eight-string driver has its
    // original file name. An added string therefore takes its own place in the order and is not
    // put at the end.
    EXPECT_EQ(ten[5], std::make_pair(std::string("Legal trademarks"), std::string("None")));
    EXPECT_EQ(ten[9], std::make_pair(std::string("Comments"), std::string("Says \"all\" ten")));

    // The shipped drivers carry theirs.
    const auto sml = ReadDriverVersionStrings(SIMULATION_DRIVER);
    ASSERT_EQ(sml.size(), 8u);
    EXPECT_EQ(sml[1].second, "Channel Driver Simulation");
}

// Takes one good library and spoils a single thing per case. Each case must give an empty list,
// without an exception or a read outside the file.
TEST(VersionStrings, DamagedOrForeignFilesGiveNone) {
    std::string t = (fs::temp_directory_path() / "drvnoteXXXXXX").string();
    const fs::path dir = mkdtemp(t.data());
    const std::vector<char> good = ReadAll(NOTES8_DRIVER);
    // Leaves room for the header patches and the cuts below, which index the bytes without a check
    // of their own.
    ASSERT_GT(good.size(), 4096u);
    // Where the note's owner name sits: its size field is 12 bytes before it.
    const std::string owner("Vantor\0", 7);
    const auto at = std::search(good.begin(), good.end(), owner.begin(), owner.end());
    ASSERT_NE(at, good.end());
    // An ELF note starts with three 4-byte words, the owner size, the description size and the
    // type, and the owner name follows. A name found at 700 thus puts the note at 688, its
    // description size at 692 and its type at 696.
    const std::size_t note = static_cast<std::size_t>(at - good.begin()) - 12;
    // Byte 4 of an ELF file is its class, 2 for 64-bit. The header fields patched below lie at
    // other offsets in a 32-bit file.
    const bool wide = good[4] == 2;
    const std::size_t shoffAt = wide ? 0x28 : 0x20, shnumAt = wide ? 0x3C : 0x30, shentAt = wide ? 0x3A : 0x2E;

    // Works on a copy, so the cases don't add up. The offset plus the number of bytes must stay
    // inside the file.
    auto patched = [&](std::size_t offset, std::vector<unsigned char> bytes) {
        std::vector<char> f = good;
        for (std::size_t i = 0; i < bytes.size(); ++i) f[offset + i] = static_cast<char>(bytes[i]);
        return f;
    };
    // The offsets above are the note's: the same bytes written back still read.
    WriteAll(dir / "vtr_same.so", patched(note + 8, {1}));
    ASSERT_EQ(ReadDriverVersionStrings(dir / "vtr_same.so").size(), 8u);
    auto cut = [&](std::size_t size) { return std::vector<char>(good.begin(), good.begin() + size); };
    // 16 bytes are the ELF identification alone, and 40 fall short of both the 52-byte and the
    // 64-byte header. A section count of 0 means that the real count stands in section 0. The
    // description size 0xFFFFFFF0 is chosen to wrap: with the 12-byte header and an 8-byte padded
    // name a 32-bit sum comes to 4, which would pass a careless bounds check.
    const struct {
        const char* name;
        std::vector<char> bytes;
    } cases[] = {
        {"empty", {}},
        {"not ELF", {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"ident only", cut(16)},
        {"half a header", cut(40)},
        {"cut before the section table", cut(good.size() / 2)},
        {"cut inside the section table", cut(good.size() - 10)},
        {"section table past the end", patched(shoffAt, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
        {"most sections", patched(shnumAt, {0xFF, 0xFF})},
        {"no section count, none in section 0", patched(shnumAt, {0, 0})},
        {"entries too small", patched(shentAt, {4, 0})},
        {"unknown class", patched(4, {7})},
        {"owner size past the section", patched(note, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"desc size past the section", patched(note + 4, {0xF0, 0xFF, 0xFF, 0xFF})},
        {"other note type", patched(note + 8, {2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same path. WriteAll truncates, so a short case keeps no tail of the
        // one before.
        const fs::path file = dir / "vtr_case.so";
        WriteAll(file, c.bytes);
        EXPECT_TRUE(ReadDriverVersionStrings(file).empty());
    }
    EXPECT_TRUE(ReadDriverVersionStrings(dir / "missing.so").empty());
    EXPECT_TRUE(ReadDriverVersionStrings(dir).empty()) << "a folder";
    fs::remove_all(dir);
}

TEST_F(DriverList, EmptyFolderSaysNoDriverIsInstalled) {
    // Open gives false because a message box comes in place of the dialog. The box text is
    // collected and not shown, so nothing blocks the test.
    EXPECT_FALSE(Open([](TDiMrapiDrv&) {}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "No Channel driver is installed.");
}

TEST_F(DriverList, ListsEachDriverWithItsVersionRowsAndFindsNewLibraries) {
    fs::copy_file(NOTES8_DRIVER, drivers / "vtr_notes8.so");
    auto shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].name, "Channel Driver Notes");
    EXPECT_EQ(shown[0].description, "A driver with version strings.");
    EXPECT_EQ(Captions(shown[0].versions), kEight);

    // Copied in while the program runs: listed at the next opening.
    fs::copy_file(NOTES10_DRIVER, drivers / "vtr_notes10.so");
    shown = Shown();
    ASSERT_EQ(shown.size(), 2u);
    // Looked up by name, as the test does not fix the order in which the folder's libraries are
    // listed.
    const TShownDriver* full = Find(shown, "Channel Driver Full Notes");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->versions.size(), 10u);
    ASSERT_NE(Find(shown, "Channel Driver Notes"), nullptr);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DriverList, AboutFollowsTheFocusedDriverRow) {
    fs::copy_file(NOTES8_DRIVER, drivers / "vtr_notes8.so");
    Open([](TDiMrapiDrv& d) {
        EXPECT_EQ(d.windowTitle(), "Channel drivers");
        EXPECT_FALSE(d.BtAboutDriver->isEnabled()) << "disabled at start";
        EXPECT_EQ(d.BtAboutDriver->text(), "&About driver");
        EXPECT_TRUE(d.BtClose->isDefault());
        EXPECT_TRUE(d.cxgrDrivers->isColumnHidden(2));
        // The driver row has version rows as children. Focusing one of those must leave the button
        // disabled, and focusing the driver row itself must enable it.
        QTreeWidgetItem* row = d.cxgrDrivers->topLevelItem(0);
        d.cxgrDrivers->setCurrentItem(row->child(0));
        EXPECT_FALSE(d.BtAboutDriver->isEnabled()) << "a version row";
        d.cxgrDrivers->setCurrentItem(row);
        ASSERT_TRUE(d.BtAboutDriver->isEnabled());
        EXPECT_EQ(d.FocusedDriverId(), 0x51);
        d.cxgrDrivers->expandAll();
        Picture(&d, "channel_drivers");
        d.BtAboutDriver->click();
    });
    // The fixture driver appends its name to about.txt in its data root, which is this test's
    // folder. If the click did not reach the driver, the file is missing, line stays empty and the
    // comparison fails.
    std::ifstream about(dir / "about.txt");
    std::string line;
    std::getline(about, line);
    EXPECT_EQ(line, "Channel Driver Notes");
}

TEST_F(DriverList, LibraryDamagedOnDiskShowsNoVersionRows) {
    const fs::path file = drivers / "vtr_notes8.so";
    fs::copy_file(NOTES8_DRIVER, file);
    ASSERT_EQ(Shown().at(0).versions.size(), 8u);
    // Replaced by a cut copy while loaded: the loaded library keeps working,
    // the file gives nothing.
    const std::vector<char> good = ReadAll(file);
    // Written beside the target and then renamed over it. The rename swaps the directory entry
    // only, so the loaded library keeps its old content, while writing into the mapped file itself
    // could crash it.
    WriteAll(dir / "cut.so", std::vector<char>(good.begin(), good.begin() + good.size() / 3));
    fs::rename(dir / "cut.so", file);
    const auto shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    // The name still comes from the loaded driver, the version rows from the file on disk, which
    // is why only the rows disappear.
    EXPECT_EQ(shown[0].name, "Channel Driver Notes");
    EXPECT_TRUE(shown[0].versions.empty());
}

TEST_F(DriverList, ADriverThatCannotStartStopsTheOpening) {
    fs::copy_file(FAILING_DRIVER, drivers / "vtr_hostfake.so");
    // An empty marker file in the data folder. It has to exist before the dialog is opened,
    // because the driver is started during the opening.
    std::ofstream(dir / "fail-init") << "";
    bool shown = false;
    try {
        shown = Open([](TDiMrapiDrv&) {});
        ADD_FAILURE() << "no error";
    } catch (const mrapi::EMrapiError& e) {
        EXPECT_STREQ(e.what(), "Driver with id $0077 is not completely installed. Contact driver supplier.");
    }
    // The exception leaves Open before it can return, so the assignment never takes place and
    // shown keeps its first value.
    EXPECT_FALSE(shown);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DriverList, TheViewCommandsEntryIsRegistered) {
    EXPECT_TRUE(ui::TEntryPoints::Instance().Has(ui::ep::kChannelDriversDialog));
    // Has proves only that the name is registered. Fetching it with the signature void() proves
    // that something callable is behind it.
    EXPECT_TRUE(static_cast<bool>(ui::TEntryPoints::Instance().Get<void()>(ui::ep::kChannelDriversDialog)));
}

namespace {
// Runs the started program with its own drivers, in contrast to the private folder of DriverList.
struct ViewCommand : ::testing::Test, uitest::TProgramFixture {};
}  // namespace

TEST_F(ViewCommand, ChannelDriversListsTheProgramsDrivers) {
    std::vector<QString> boxes;
    // Collects the texts and answers each box with true. The handler refers to the local boxes,
    // hence the reset at the end of the test.
    ui::DialogBoxes().Show = [&](QWidget*, ui::TBoxKind, const QString& text) {
        boxes.push_back(text);
        return true;
    };
    ASSERT_TRUE(StartAndWait());
    QAction* command = ui::CurrentView->Action("AcToolsChannelDrivers");
    ASSERT_NE(command, nullptr);
    ASSERT_TRUE(command->isEnabled());
    std::map<std::string, int> rows;
    bool shown = false;
    // Queued before the trigger, because trigger returns only after the modal dialog has closed.
    // If no dialog comes, shown stays false and the ASSERT below reports it.
    QTimer::singleShot(0, [&] {
        uitest::ProcessUntil([] { return qobject_cast<TDiMrapiDrv*>(QApplication::activeModalWidget()) != nullptr; });
        auto* d = qobject_cast<TDiMrapiDrv*>(QApplication::activeModalWidget());
        if (!d) return;
        shown = true;
        for (int i = 0; i < d->cxgrDrivers->topLevelItemCount(); ++i)
            rows[d->cxgrDrivers->topLevelItem(i)->text(0).toStdString()] = d->cxgrDrivers->topLevelItem(i)->childCount();
        d->BtClose->click();
    });
    command->trigger();
    ASSERT_TRUE(shown);
    // operator[] yields 0 for a driver that was not listed, so a missing driver fails here as well
    // as one without version rows.
    EXPECT_EQ(rows["Channel Driver Simulation"], 8);
    EXPECT_EQ(rows["Channel Driver MBus"], 8);
    EXPECT_TRUE(boxes.empty());
    ui::ResetDialogBoxes();
}
