// The window-free extended functions: the framework's list, the tool's
// install folder from the settings, the start of outside programs and test
// mode with a stand-in tester that records how it was started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "framework/Un_ChannelList.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_MeterList.h"
#include "framework/Un_MrapiErrors.h"
#include "platform/Pl_Utf.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Decodes "ok:<name>" as a setup, raises for "bad", and answers nothing else.
class TFakeContract final : public mrapi::TDriverContract {
public:
    std::int32_t DriverNumber() const override { return 9; }
    std::string IdentificationName() const override { return "Fake Driver"; }
    std::string Description() const override { return "A driver for tests."; }
    std::optional<mrapi::TDrvSetup> StrToChannelSetup(std::string_view t) const override { return Decode(t); }
    std::optional<mrapi::TDrvSetup> StrToMeterSetup(std::string_view t) const override { return Decode(t); }
    std::string ChannelSetupToStr(const mrapi::TDrvSetup&) const override { return {}; }
    std::string MeterSetupToStr(const mrapi::TDrvSetup&) const override { return {}; }
    std::string ChannelSetupSummary(const mrapi::TDrvSetup& s) const override {
        // any_cast throws unless the setup holds exactly a std::string, so Decode has to store a
        // std::string and not the string_view it was given.
        return "channel " + std::any_cast<std::string>(s);
    }
    std::string MeterSetupSummary(const mrapi::TDrvSetup& s) const override {
        return "meter " + std::any_cast<std::string>(s);
    }
    std::int32_t MeterTypeOf(const mrapi::TDrvSetup&) const override { return 0; }
    bool IsChannelSetupValid(const mrapi::TDrvSetup&) const override { return true; }
    bool IsMeterSetupValid(const mrapi::TDrvSetup&) const override { return true; }
    std::shared_ptr<mrapi::TChannel> CreateChannel(mrapi::TChannelParams) const override { return nullptr; }
    std::shared_ptr<mrapi::TMeter> CreateMeter(mrapi::TMeterParams) const override { return nullptr; }
    bool DriverInfo(std::uint8_t) const override { return false; }
    bool ChannelInfo(const mrapi::TDrvSetup&, std::uint8_t) const override { return false; }

private:
    // Gives the three outcomes RunTestMode has to handle: "ok:C1" yields the setup C1, "bad"
    // throws, and a text such as "0,1" yields an empty optional without an error.
    static std::optional<mrapi::TDrvSetup> Decode(std::string_view t) {
        if (t == "bad") throw mrapi::EConvertError("'bad' is not a valid integer value");
        if (t.substr(0, 3) == "ok:") return mrapi::TDrvSetup(std::string(t.substr(3)));
        return std::nullopt;
    }
};

// Collects log texts as UTF-8. The callback carries a plain pointer to this object, so the object
// must stay in place for as long as the callback can be used.
struct TLog {
    std::vector<std::string> lines;
    static void Add(void* self, const char16_t* text) {
        static_cast<TLog*>(self)->lines.push_back(platform::Utf16ToUtf8(text));
    }
    TMrapiLogCallback Callback() { return {&TLog::Add, this}; }
};

void WriteFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh folder (with a blank in its name) for settings, temporary files
// and the driver; the environment points there for the test's lifetime.
class ExtendedFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/vtr ext XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "config");
        fs::create_directories(root_ / "tmp dir");
        fs::create_directories(root_ / "driver folder");
        // Set in this process, so the code under test sees the values and started programs can
        // inherit them. VTR_STANDIN_RECORD gives the base name of the record, which WaitForRecord
        // looks for with the ending .done.
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("TMPDIR", (root_ / "tmp dir").c_str(), 1);
        setenv("VTR_STANDIN_RECORD", (root_ / "record").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full rights again first, since a folder that can't be listed or written
        // can't be emptied. The error code keeps the clean-up from throwing.
        fs::permissions(root_ / "tmp dir", fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    // The tester is looked for beside the driver file, so tests that need it must call this before
    // RunTestMode.
    void InstallTester() { fs::copy_file(VTR_STANDIN_PATH, root_ / "driver folder" / "vtr_tstr"); }
    // The stand-in's record as key=value lines, the ini text under "ini".
    std::map<std::string, std::string> WaitForRecord() {
        const fs::path done = root_ / "record.done";
        // The program runs on its own after the start, so its record is polled for, at most 500
        // times 10 ms, about 5 seconds. After a timeout the map holds only an empty "ini", and
        // r.at("argc") then throws and fails the test.
        for (int i = 0; i < 500 && !fs::exists(done); ++i) std::this_thread::sleep_for(10ms);
        std::map<std::string, std::string> r;
        std::istringstream in(ReadFile(done));
        std::string line;
        while (std::getline(in, line) && line != "ini-begin") {
            // Splits at the first equals sign only, so a value such as a path may contain further
            // ones.
            const auto eq = line.find('=');
            if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
        }
        std::string ini;
        while (std::getline(in, line) && line != "ini-end") ini += line + "\n";
        r["ini"] = ini;
        return r;
    }
    fs::path IniPath() const {
        // The folder name contains the numeric user id, so users who share a temporary folder get
        // separate ones.
        return root_ / "tmp dir" / ("vtr-" + std::to_string(::getuid())) / "mrapitst.ini";
    }

    fs::path root_;
    TFakeContract contract_;
    TLog log_;
};

TEST_F(ExtendedFunctions, ListOffersTestModeAndTheToolOnlyWhenInstalled) {
    using TList = std::vector<std::pair<std::string, std::string>>;
    const TList testMode{{"Run driver in test mode", "EXTENDED_TESTMODE"}};
    EXPECT_EQ(mrapi::FrameworkExtendedFunctions(0), testMode);
    EXPECT_EQ(mrapi::FrameworkExtendedFunctions(3), testMode);
    // The test mode entry belongs to groups 0 and 3 only; these groups get an empty list.
    for (std::uint8_t group : {1, 2, 4}) EXPECT_TRUE(mrapi::FrameworkExtendedFunctions(group).empty());

    // Only the setting is written and the tool folder is never created. The tool is offered all
    // the same, so the list goes by the setting and not by what is on disk.
    WriteFile(root_ / "config/vantor/drivers.ini",
              "[Uninstall\\{4D7E2A91-B36C-4E58-A0F2-9C15E8B3D76A}]\nInstallLocation=" +
                  (root_ / "tool").string() + "\n");
    TList both = testMode;
    both.emplace_back("Run tool Tarvelo 3", "EXTENDED_TARVELO");
    EXPECT_EQ(mrapi::FrameworkExtendedFunctions(0), both);
    EXPECT_EQ(mrapi::GetInstallLocation(mrapi::kToolProductCode, {}), root_ / "tool");
}

TEST_F(ExtendedFunctions, UnreadableSettingsAreLoggedAndMeanNotInstalled) {
    fs::create_directories(root_ / "config/vantor/drivers.ini");  // a folder where the file should be
    EXPECT_TRUE(mrapi::GetInstallLocation(mrapi::kToolProductCode, log_.Callback()).empty());
    EXPECT_EQ(log_.lines, std::vector<std::string>{"Error reading file location info from registry."});
}

TEST_F(ExtendedFunctions, ToolStartsFromItsInstallFolderOrIsReportedMissing) {
    // There is no settings file yet, so the tool counts as not installed: the call returns false
    // and logs exactly one line.
    EXPECT_FALSE(mrapi::RunConfigurationTool(0, log_.Callback()));
    EXPECT_EQ(log_.lines, std::vector<std::string>{"Software Tarvelo 3 is not installed."});

    fs::create_directories(root_ / "tool dir");
    fs::copy_file(VTR_STANDIN_PATH, root_ / "tool dir" / "tarvelo3");
    WriteFile(root_ / "config/vantor/drivers.ini",
              "[Uninstall\\{4D7E2A91-B36C-4E58-A0F2-9C15E8B3D76A}]\nInstallLocation=" +
                  (root_ / "tool dir").string() + "\n");
    // Removes the message of the first call, so the check for an empty log at the end covers only
    // the successful start.
    log_.lines.clear();
    EXPECT_TRUE(mrapi::RunConfigurationTool(0, log_.Callback()));
    const auto r = WaitForRecord();
    // Only the program name is passed. The working directory is the install folder, whose blank
    // must survive the start.
    EXPECT_EQ(r.at("argc"), "1");
    EXPECT_EQ(r.at("cwd"), (root_ / "tool dir").string());
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(ExtendedFunctions, FailedStartsGiveTheShellTexts) {
    WriteFile(root_ / "plain", "not a program");
    WriteFile(root_ / "garbage", "\x01\x02\x03\x04 not an executable image");
    // The execute right lets the start get as far as the file's content, which gives the bad
    // format text. The file "plain" lacks that right and is already refused with "Access denied."
    fs::permissions(root_ / "garbage", fs::perms::owner_all);
    // The first two cases differ in the parent: "missing" lies in an existing folder, while the
    // folder of "prog" doesn't exist, and each has its own text.
    const struct {
        fs::path file;
        const char* text;
    } cases[] = {{root_ / "missing", "File not found."},
                 {root_ / "no folder" / "prog", "Path not found."},
                 {root_ / "plain", "Access denied."},
                 {root_ / "garbage", "Bad file format (non-Win32® .exe or error in .exe image)."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        log_.lines.clear();
        EXPECT_FALSE(mrapi::ShellOpenFile(c.file, {}, log_.Callback()));
        EXPECT_EQ(log_.lines, std::vector<std::string>{c.text});
    }
    EXPECT_FALSE(mrapi::ShellOpenFile(root_ / "missing", {}, {}));  // without a log callback
}

TEST_F(ExtendedFunctions, TestModeWritesTheIniAndStartsTheTesterWithItsArguments) {
    InstallTester();
    const fs::path driver = root_ / "driver folder" / "vtr_fake.so";
    // Both setups decode, so the ini gets the raw text and a summary for each: "ok:C1" becomes C1
    // and then "channel C1".
    ASSERT_TRUE(mrapi::RunTestMode(contract_, driver, "ok:C1", "ok:M1", log_.Callback()));
    const auto r = WaitForRecord();
    EXPECT_EQ(r.at("argc"), "4");
    // The driver is passed by file name alone, which works because the tester's working directory
    // is the driver's folder.
    EXPECT_EQ(r.at("argv1"), "vtr_fake.so");
    EXPECT_EQ(r.at("argv2"), "0");
    EXPECT_EQ(r.at("argv3"), IniPath().string());  // blanks and all, as one argument
    EXPECT_EQ(r.at("cwd"), (root_ / "driver folder").string());
    EXPECT_EQ(r.at("ini"),
              "[Fake Driver]\nChannel setup=ok:C1\nChannel setup text=channel C1\nMeter setup=ok:M1\n"
              "Meter setup text=meter M1\n");
    EXPECT_TRUE(log_.lines.empty());

    // Only this user may enter the folder of the file.
    struct stat st {};
    // lstat doesn't follow links, so a link in place of the folder would show its own mode. The
    // mask drops the file type bits and leaves the permissions.
    ASSERT_EQ(::lstat(IniPath().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ExtendedFunctions, SetupsThatDoNotDecodeHaveNoSummaryAndTheTesterStillStarts) {
    InstallTester();
    // A summary left from an earlier run must not describe the new setup.
    WriteFile(IniPath(), "[Fake Driver]\nChannel setup text=stale\n[Other Driver]\nChannel setup=kept\n");
    ::chmod(IniPath().parent_path().c_str(), 0700);
    // "bad" throws while it is decoded and is logged; "0,1" gives no setup and logs nothing, hence
    // the single line below. Neither failure stops the start.
    ASSERT_TRUE(mrapi::RunTestMode(contract_, root_ / "driver folder" / "vtr_fake.so", "bad", "0,1",
                                   log_.Callback()));
    const auto r = WaitForRecord();
    // The raw texts are stored even though they don't decode. The stale summary is gone because no
    // new one replaces it, and the section of the other driver is untouched.
    EXPECT_EQ(r.at("ini"),
              "[Fake Driver]\nChannel setup=bad\nMeter setup=0,1\n[Other Driver]\nChannel setup=kept\n");
    EXPECT_EQ(log_.lines, std::vector<std::string>{"'bad' is not a valid integer value"});
}

TEST_F(ExtendedFunctions, AFolderAnotherUserCouldReachIsNotUsed) {
    InstallTester();
    const fs::path folder = IniPath().parent_path();
    // Two ways the folder can be unsuitable: a real folder with rights for everyone, and a link
    // that leads to a folder elsewhere. Each plant function expects the path to be free.
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {{"open to others",
                  [&] {
                      // The rights are set in a separate step because the umask would reduce those
                      // given at creation.
                      fs::create_directory(folder);
                      ::chmod(folder.c_str(), 0777);
                  }},
                 {"a link", [&] { fs::create_directory_symlink(root_, folder); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.lines.clear();
        // Clears what the previous round planted. For a link this removes the link and not its
        // target, and in the first round there is nothing to remove, which is no error. A folder
        // has to be empty, which holds as long as no ini was written into it.
        fs::remove(folder);
        c.plant();
        mrapi::RunTestMode(contract_, root_ / "driver folder" / "vtr_fake.so", "ok:C", "ok:M",
                           log_.Callback());
        // Both setups decode, so the refused folder is the only reason for a log line.
        ASSERT_EQ(log_.lines.size(), 1u);
        EXPECT_NE(log_.lines[0].find("is not a private folder of this user"), std::string::npos)
            << log_.lines[0];
        // root_ is where the link leads, so a file written through it would appear here.
        EXPECT_FALSE(fs::exists(root_ / "mrapitst.ini"));
        WaitForRecord();  // the tester still starts
        // Without this, the next round would find the old record at once and not wait for its own
        // tester.
        fs::remove(root_ / "record.done");
    }
}

// InstallTester is left out on purpose of the case: the setups decode and the ini can be written,
// so the failed start gives the only message.
TEST_F(ExtendedFunctions, MissingTesterIsFileNotFound) {
    EXPECT_FALSE(mrapi::RunTestMode(contract_, root_ / "driver folder" / "vtr_fake.so", "ok:C", "ok:M",
                                    log_.Callback()));
    EXPECT_EQ(log_.lines, std::vector<std::string>{"File not found."});
}

TEST(MrapiAboutLines, HoldDescriptionCopyrightVersionAndMeterTypes) {
    const auto lines = mrapi::MrapiAboutLines("A driver.", {"Type A", "Type B"});
    // Six fixed lines plus one for each of the two meter types. The separators hold a single blank
    // and are not empty strings.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "A driver.");
    EXPECT_EQ(lines[1], " ");
    // rfind with start position 0 can match only at the beginning, so this tests the prefix and
    // leaves the rest of the line open.
    EXPECT_EQ(lines[2].rfind("Copyright ", 0), 0u);
    EXPECT_EQ(lines[3], "Driver version " + std::to_string(VTR_VERSION_MAJOR) + "." +
                            std::to_string(VTR_VERSION_MINOR) + "." + std::to_string(VTR_VERSION_PATCH) +
                            ".0");
    EXPECT_EQ(lines[4], " ");
    EXPECT_EQ(lines[5], "Supported meter types:");
    EXPECT_EQ(lines[6], "Type A");
    EXPECT_EQ(lines[7], "Type B");
}

}  // namespace
