/*
 * Tests the registry replacement that keeps key paths and values in an INI file. The fixture
 * points the configuration folder at a temporary directory and sets the application globals from
 * which the default file name and root key are built. Tests write through one object and read
 * through another, or through the plain INI reader, to show what really reached the file. They
 * also cover objects sharing a file, erasing of keys, names that are refused and a file that can't
 * be written.
 */
#include "host/engine/settings/Un_Registry.h"

#include "host/engine/settings/Unit_PlxUtils.h"
#include "platform/Pl_IniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace engine;

namespace {

// Owns a fresh folder and deletes it with its contents at the end of its life. As a fixture member
// it exists before SetUp runs.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "regXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

struct RegistryFixture : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        // Must be set before a TRovRegCurrentUser is made, since its file name is expected below
        // this folder.
        setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
        AppExeName = "vtrremote";
        AppFileDescription = "Vantor";
        AppVersionShort = "1.0";
    }
};

}  // namespace

TEST_F(RegistryFixture, ValuesOfEveryKindRoundTripUnderTheirKeyPaths) {
    const mrapi::TDateTime when = mrapi::EncodeDateTime({2026, 12, 21, 11, 5, 9, 7});
    {
        // The inner block destroys this object, so the reads below can't be answered from its
        // memory.
        TRovRegCurrentUser reg;
        EXPECT_EQ(RegistryRootKey, "\\Software\\Vantor\\1.0");
        // The folder is the description in lower case, the file name is AppExeName with ".ini".
        EXPECT_EQ(reg.FileName(), dir.path / "vantor" / "vtrremote.ini");
        reg.WriteString("Options\\General", "Start folder name", "Meters");
        reg.WriteInteger("Options\\Tasks", "Max count of parallel readings", -7);
        reg.WriteBool("Options\\General", "Show system occurrences", true);
        reg.WriteDateTime("Form Storage\\TFoView", "Saved", when);
        reg.WriteString("", "ActualDb", "/data/db 1");
        // Line breaks and a line that looks like a section header would split the file if written
        // raw. The value must come back as one text, and no section "Evil" may appear.
        reg.WriteString("Texts", "Multi", "line one\n[Evil]\nkey=value");
        reg.WriteString("Texts", "Padded", "  blanks  ");
        reg.WriteString("Texts", "Quoted", "\"q\"");
    }
    TRovRegCurrentUser reg;  // a fresh object reads the saved file
    EXPECT_EQ(reg.ReadString("Options\\General", "Start folder name", ""), "Meters");
    // Key and value names are matched without regard to case.
    EXPECT_EQ(reg.ReadString("options\\general", "START FOLDER NAME", ""), "Meters");
    EXPECT_EQ(reg.ReadInteger("Options\\Tasks", "Max count of parallel readings", 0), -7);
    EXPECT_TRUE(reg.ReadBool("Options\\General", "Show system occurrences", false));
    // Compared in whole milliseconds, because a date-time is a floating-point number and may lose
    // its last bits on the way through text.
    EXPECT_EQ(mrapi::DateTimeToMilliseconds(reg.ReadDateTime("Form Storage\\TFoView", "Saved", 0)),
              mrapi::DateTimeToMilliseconds(when));
    EXPECT_EQ(reg.ReadString("Texts", "Multi", ""), "line one\n[Evil]\nkey=value");
    EXPECT_EQ(reg.ReadString("Texts", "Padded", ""), "  blanks  ");
    EXPECT_EQ(reg.ReadString("Texts", "Quoted", ""), "\"q\"");
    EXPECT_EQ(reg.ReadString("Texts", "Missing", "def"), "def");
    // Text that is not a number yields the caller's default, as a missing value does.
    EXPECT_EQ(reg.ReadInteger("Texts", "Multi", 5), 5);

    // Sections are key paths below the root; the empty section is the root key itself.
    const platform::TIniFile ini = platform::TIniFile::Load(reg.FileName());
    // In the file the section name drops the leading backslash of the root key.
    EXPECT_EQ(ini.ReadString("Software\\Vantor\\1.0", "ActualDb", ""), "/data/db 1");
    EXPECT_EQ(ini.ReadString("Software\\Vantor\\1.0\\Options\\Tasks", "Max count of parallel readings", ""), "-7");
    EXPECT_FALSE(ini.HasSection("Evil"));
}

TEST_F(RegistryFixture, TwoObjectsOnOneFileKeepEachOthersValues) {
    TRovRegCurrentUser app;
    // Both objects stay open on the same file, the second rooted at a subkey of the first. The
    // writes alternate on purpose: saving "Height" from a stale copy would wipe out the "ActualDb"
    // written just before.
    auto frame = std::make_unique<TRovRegIniFile>(app.FileName(), app.RootKeyPath() + "\\Frames\\TFrMst");
    frame->WriteInteger("Grid", "Width", 640);
    app.WriteString("", "ActualDb", "/db");
    frame->WriteInteger("Grid", "Height", 480);
    frame.reset();
    TRovRegCurrentUser again;
    EXPECT_EQ(again.ReadString("", "ActualDb", ""), "/db");
    EXPECT_EQ(again.ReadInteger("Frames\\TFrMst\\Grid", "Width", 0), 640);
    EXPECT_EQ(again.ReadInteger("Frames\\TFrMst\\Grid", "Height", 0), 480);
    const platform::TIniFile saved = platform::TIniFile::Load(app.FileName());
    EXPECT_EQ(saved.ReadString("Software\\Vantor\\1.0", "ActualDb", ""), "/db");
    EXPECT_EQ(saved.ReadInteger("Software\\Vantor\\1.0\\Frames\\TFrMst\\Grid", "Width", 0), 640);
}

TEST_F(RegistryFixture, EraseSectionTakesSubkeysAndNothingElse) {
    TRovRegCurrentUser reg;
    reg.WriteInteger("Grid", "Width", 1);
    reg.WriteInteger("Grid\\Columns", "Count", 2);
    // "Grids" merely begins with the same letters as "Grid". A plain prefix comparison would erase
    // it too; only the key itself and paths continuing with a backslash may go.
    reg.WriteInteger("Grids", "Width", 3);
    EXPECT_TRUE(reg.KeyExists("Grid"));
    EXPECT_FALSE(reg.KeyExists("Gri"));
    reg.EraseSection("Grid");
    EXPECT_FALSE(reg.KeyExists("Grid"));
    EXPECT_FALSE(reg.KeyExists("Grid\\Columns"));
    EXPECT_EQ(reg.ReadInteger("Grids", "Width", 0), 3);
    reg.DeleteKey("Grids", "Width");
    EXPECT_FALSE(reg.ValueExists("Grids", "Width"));
}

TEST_F(RegistryFixture, RootWithEmptyDescriptionAndBadNames) {
    // Changed for this test only; SetUp assigns the value again before each test. The empty part
    // leaves two backslashes in a row in the root key.
    AppFileDescription = "";
    TRovRegCurrentUser reg;
    EXPECT_EQ(RegistryRootKey, "\\Software\\\\1.0");
    // An equals sign in a name, a closing bracket in a section or an empty name could not be read
    // back from INI lines, so each is refused.
    EXPECT_THROW(reg.WriteString("Options", "a=b", "x"), ERegistryError);
    EXPECT_THROW(reg.WriteString("Options]", "a", "x"), ERegistryError);
    EXPECT_THROW(reg.WriteString("Options", "", "x"), ERegistryError);
}

TEST_F(RegistryFixture, AnUnwritableFileGivesAClearError) {
    fs::create_directories(dir.path / "ro");
    TRovRegCurrentUser reg(dir.path / "ro" / "settings.ini");
    // The folder, not the file, loses write permission; the file doesn't exist yet, and creating
    // the object must still succeed.
    fs::permissions(dir.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    // Users such as root can write regardless of the mode, and the expected error would then never
    // come.
    if (access((dir.path / "ro").c_str(), W_OK) == 0) GTEST_SKIP() << "running with permission to write anyway";
    EXPECT_THROW(reg.WriteString("A", "B", "C"), ERegistryError);
    // Gives the permission back so that TempDir can delete the folder's contents.
    fs::permissions(dir.path / "ro", fs::perms::owner_all);
}
