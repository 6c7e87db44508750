/*
 * Tests the INI reader and writer through parsed texts and through real files in a temporary
 * folder that each file test makes for itself. The parsing tests fix how names, duplicates and
 * malformed values are read; the writing tests compare the whole resulting text, so that untouched
 * lines count too. The file tests also cover permission bits, byte order marks and failing paths.
 */
#include "platform/Pl_IniFile.h"

#include "platform/Pl_File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

using namespace platform;

namespace {

// A fresh folder for one test, removed with all its content when the test ends, also after a
// failed ASSERT.
class TTempDir {
public:
    TTempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "vtr_ini_XXXXXX").string();
        // mkdtemp replaces the X characters inside t, so path_ can only be taken from it
        // afterwards.
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        path_ = t;
    }
    ~TTempDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Mixes the awkward cases: CRLF ends, spaces around names and values, a key repeated in other
// case, a line without "=", a commented key, and a section name that returns with other case and
// inner spaces.
const char* const kSample =
    "; leading comment\r\n"
    "[Driver_$0002]\r\n"
    "  Meters = $0001;$0002  \r\n"
    "meters=ignored, the first key wins\r\n"
    "gnr_MaxActiveChannels=16\r\n"
    "\r\n"
    "[Meters]\r\n"
    "$0001=Water meter = cold\r\n"
    "not a key line\r\n"
    ";$0003=commented out\r\n"
    "[ driver_$0002 ]\r\n"
    "Late=second section of the same name is never read\r\n";

}  // namespace

TEST(IniFile, NamesAreCaseInsensitiveAndFirstKeyWins) {
    const TIniFile ini = TIniFile::Parse(kSample);
    EXPECT_EQ(ini.Read("DRIVER_$0002", "METERS"), "$0001;$0002");
    // Only the first "=" separates key and value; the second belongs to the value.
    EXPECT_EQ(ini.ReadString("meters", "$0001", "x"), "Water meter = cold");
    EXPECT_FALSE(ini.HasKey("Meters", ";$0003"));
    EXPECT_FALSE(ini.HasKey("Meters", "not a key line"));
    EXPECT_FALSE(ini.HasKey("Driver_$0002", "Late"));
    // The repeated section is listed once, under its first spelling.
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Driver_$0002", "Meters"}));
    EXPECT_EQ(ini.Keys("driver_$0002"), (std::vector<std::string>{"Meters", "gnr_MaxActiveChannels"}));
    EXPECT_FALSE(ini.HasSection("Missing"));
    EXPECT_EQ(ini.ReadString("Missing", "Meters", "def"), "def");
}

TEST(IniFile, TypedReadsAndTheirDefaults) {
    const TIniFile ini = TIniFile::Parse(
        "[s]\nhex=$1F\nhex2=0x1f\nneg=-12\nbad=12a\nempty=\nbig=99999999999999999999\n"
        "f=2.5\nfc=2,5\nfbad=2.5x\nfnan=nan\nt=True\nf0=0\nf7=7\nfalse=FALSE\nmaybe=maybe\n");
    // The default -1 marks a refused text: trailing characters, an empty value, a number too big
    // for 64 bits and a missing key all give it.
    const struct {
        const char* key;
        std::int64_t want;
    } ints[] = {{"hex", 31}, {"hex2", 31}, {"neg", -12}, {"bad", -1}, {"empty", -1}, {"big", -1}, {"none", -1}};
    for (const auto& c : ints) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.ReadInteger("s", c.key, -1), c.want);
    }
    EXPECT_DOUBLE_EQ(ini.ReadFloat("s", "f", 0), 2.5);
    // A comma is accepted as the decimal sign as well.
    EXPECT_DOUBLE_EQ(ini.ReadFloat("s", "fc", 0), 2.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("s", "fbad", 9), 9);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("s", "fnan", 9), 9);
    EXPECT_TRUE(ini.ReadBool("s", "t", false));
    // The default is the opposite of the expected result here, so falling back to it would be
    // noticed.
    EXPECT_FALSE(ini.ReadBool("s", "f0", true));
    EXPECT_TRUE(ini.ReadBool("s", "f7", false));
    EXPECT_FALSE(ini.ReadBool("s", "false", true));
    // Read with both defaults, to show that an unknown word yields the default and not a fixed
    // value.
    EXPECT_TRUE(ini.ReadBool("s", "maybe", true));
    EXPECT_FALSE(ini.ReadBool("s", "maybe", false));
}

TEST(IniFile, WritesKeepOrderCommentsAndOtherLines) {
    TIniFile ini = TIniFile::Parse("; top\n[A]\nx=1\ny=2\n\n; end of A\n[B]\nz=3\n");
    ini.Write("a", "X", "10");        // replaces in place, keeps the stored name
    ini.Write("A", "w", " spaced ");  // appended after the last key, trimmed
    ini.Write("C", "k", "v");         // new section at the end
    ini.DeleteKey("B", "Z");
    // The new key goes directly after y=2, before the blank line and comment that close the
    // section. [B] keeps its header although its last key is gone.
    EXPECT_EQ(ini.ToText(), "; top\n[A]\nx=10\ny=2\nw=spaced\n\n; end of A\n[B]\n[C]\nk=v\n");
    ini.EraseSection("b");
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(TIniFile::Parse(ini.ToText()).ReadString("A", "w", ""), "spaced");
}

TEST(IniFile, MissingFileIsEmptyAndSaveReplacesAtomically) {
    TTempDir dir;
    const auto file = dir.Path() / "settings.ini";
    EXPECT_TRUE(TIniFile::Load(file).Sections().empty());

    TIniFile ini;
    // Semicolon and quotes inside a value must come back unchanged; a semicolon starts a comment
    // only at the beginning of a line.
    ini.Write("Options\\General", "Name", "a;b \"c\"");
    ini.Save(file);
    ::chmod(file.c_str(), 0600);
    ini.Write("Options\\General", "Other", "2");
    ini.Save(file);

    const TIniFile back = TIniFile::Load(file);
    EXPECT_EQ(back.Read("options\\general", "name"), "a;b \"c\"");
    EXPECT_EQ(back.ReadInteger("Options\\General", "Other", 0), 2);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The second save must carry over the mode set between the saves.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(IniFile, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
    // The two masks give 0644 and 0600 for new files. The kept file gets 0640, which matches
    // neither, so its mode cannot come out right by accident.
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        TTempDir dir;
        // The umask belongs to the whole process, so it is put back before the ASSERT checks
        // below, which may leave the test early.
        const mode_t old = ::umask(mask);
        EXPECT_EQ(NewFileMode(), 0666u & ~mask);
        TIniFile ini;
        ini.Write("S", "K", "1");
        ini.Save(dir.Path() / "new.ini");
        WriteFileAtomic(dir.Path() / "new.log", "line\n");
        ini.Save(dir.Path() / "kept.ini");
        ::chmod((dir.Path() / "kept.ini").c_str(), 0640);
        ini.Save(dir.Path() / "kept.ini");
        ::umask(old);
        struct stat st {};
        for (const char* f : {"new.ini", "new.log"}) {
            ASSERT_EQ(::stat((dir.Path() / f).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << f;
        }
        ASSERT_EQ(::stat((dir.Path() / "kept.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

TEST(IniFile, APrivateFolderIsOnlyTheOwners) {
    TTempDir dir;
    // With no umask bits set, 0700 can only come from the function itself.
    const mode_t old = ::umask(0);
    CreatePrivateDirectory(dir.Path() / "a" / "db");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir.Path() / "a" / "db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A folder that already exists is no error.
    EXPECT_NO_THROW(CreatePrivateDirectory(dir.Path() / "a" / "db"));
}

TEST(IniFile, ByteOrderMarkSelectsEncoding) {
    TTempDir dir;
    const auto u8 = dir.Path() / "u8.rof";
    const auto u16 = dir.Path() / "u16.rof";
    std::ofstream(u8, std::ios::binary) << "\xEF\xBB\xBF[Mediums]\n$0001=W\xC3\xA4rme\n";
    {
        // Written low byte first, so the mark becomes FF FE (UTF-16 little endian). The inner
        // block closes the stream, which puts the bytes in the file before it is loaded.
        std::ofstream f(u16, std::ios::binary);
        const std::u16string text = u"\uFEFF[Mediums]\r\n$0001=W\u00E4rme\r\n";
        for (char16_t c : text) f << static_cast<char>(c & 0xFF) << static_cast<char>(c >> 8);
    }
    // Both encodings must give the same UTF-8 value.
    EXPECT_EQ(TIniFile::Load(u8).ReadString("Mediums", "$0001", ""), "W\xC3\xA4rme");
    EXPECT_EQ(TIniFile::Load(u16).ReadString("Mediums", "$0001", ""), "W\xC3\xA4rme");
}

TEST(IniFile, UnreadableOrUnwritablePathsThrow) {
    TTempDir dir;
    EXPECT_THROW(TIniFile::Load(dir.Path()), EIniFileError);  // a folder cannot be read as a file
    TIniFile ini;
    ini.Write("s", "k", "v");
    // Saving does not create missing parent folders.
    EXPECT_THROW(ini.Save(dir.Path() / "no" / "such" / "folder.ini"), EIniFileError);
}

// Each case would change meaning when parsed again; the value with "[Other]", for example, would
// come back as an extra section. One valid key is written first, so that the final comparison
// shows a refused write leaves the content as it was.
TEST(IniFile, TextsThatWouldReadBackDifferentlyAreRefused) {
    TIniFile ini;
    ini.Write("s", "k", "v");
    const struct {
        const char* name;
        std::string section, key, value;
    } cases[] = {
        {"no key name", "s", "  ", "v"},
        {"value adds a line", "s", "k", "v\n[Other]\nx=1"},
        {"value with a carriage return", "s", "k", "v\rw"},
        {"key with equals", "s", "a=b", "v"},
        {"key read as a comment", "s", ";k", "v"},
        {"key read as a section", "s", "[k", "v"},
        {"section closed early", "a]b", "k", "v"},
        {"section with a line break", "a\nb", "k", "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(ini.Write(c.section, c.key, c.value), EIniFileError);
    }
    EXPECT_EQ(ini.ToText(), "[s]\nk=v\n");
}
