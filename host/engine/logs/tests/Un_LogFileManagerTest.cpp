/*
 * Exercises TLogFileManager, and once TLogMemFile directly, against real files in a temporary
 * directory. Lines go in through handles and are checked through the view calls or by reading the
 * file after a close or an idle flush. Time is passed to FlushIdleFiles as an argument, so the
 * idle rule is tested without sleeping.
 */
#include "host/engine/logs/Un_LogFileManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace engine;
using namespace std::chrono_literals;

namespace {

// Gives each test an empty directory and deletes it afterwards with whatever the test left there.
class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array is needed because mkdtemp fills in the X characters in place.
        char tmpl[] = "/tmp/vtrlogXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A file that cannot be opened reads as an empty string, so tests that care about existence
    // check it separately.
    std::string ReadFile(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
};

}  // namespace

TEST_F(LogFiles, OpeningAPathTwiceSharesOneHandleAndHandlesAreNeverReused) {
    TLogFileManager m(1000);
    // The test does not create the "log" folder; the file found there later shows that the manager
    // does.
    const auto path = dir_ / "log" / "AMRTSKLOG7.log";
    const int h = m.OpenLog(path, false);
    EXPECT_EQ(m.OpenLog(path, false), h);
    m.CloseLog(h);
    m.WriteLine(h, lsBasic, 0, "still open");  // first close keeps it
    // Two opens need two closes: this one frees the log, and the handle is invalid from here on.
    m.CloseLog(h);
    EXPECT_THROW(m.WriteLine(h, lsBasic, 0, "closed"), ELogFilesException);
    EXPECT_TRUE(std::filesystem::exists(path));  // written out when freed
    const int next = m.OpenLog(dir_ / "other.log", false);
    EXPECT_NE(next, h);
    // A plain try is used instead of EXPECT_THROW because the message text is checked as well.
    try {
        m.CloseLog(12345);
        FAIL();
    } catch (const ELogFilesException& e) {
        EXPECT_STREQ(e.what(), "Invalid log file handle");
    }
}

TEST_F(LogFiles, TheCapKeepsTheNewestLinesAndTheGlobalLogKeepsThreeTimesAsMany) {
    TLogFileManager m(1000);
    const int task = m.OpenLog(dir_ / TaskLogName(1), false);
    const int global = m.OpenLog(dir_ / kGlobalLogName, false);
    for (int i = 1; i <= 3500; ++i) {
        m.WriteLine(task, lsBasic, 0, "line " + std::to_string(i));
        m.WriteLine(global, lsBasic, 0, "line " + std::to_string(i));
    }
    EXPECT_EQ(m.GetViewLineCount(task, lsBasic), 1000);
    // Of 3500 lines the newest 1000 stay, which are 2501 to 3500. The global log keeps 3 x 1000
    // and so starts at 501.
    EXPECT_EQ(m.ReadViewLine(task, lsBasic, 0).text, "line 2501");
    EXPECT_EQ(m.ReadViewLine(task, lsBasic, 999).text, "line 3500");
    // An index just past the end gives an empty line, not an exception.
    EXPECT_EQ(m.ReadViewLine(task, lsBasic, 1000).text, "");
    EXPECT_EQ(m.GetViewLineCount(global, lsBasic), 3000);
    EXPECT_EQ(m.ReadViewLine(global, lsBasic, 0).text, "line 501");
}

TEST_F(LogFiles, FileFormatAndLoading) {
    const auto path = dir_ / "a.log";
    {
        TLogFileManager m(1000);
        const int h = m.OpenLog(path, false);
        m.WriteLine(h, lsBasic, 0, "Readout done");
        m.WriteLine(h, lsBasic, 0x00FF00AB, "second");
        m.WriteLine(h, lsDetail, 0x12, "trace =$ inside");
        m.CloseLog(h);
    }
    EXPECT_EQ(ReadFile(path),
              "[Basic]\r\nReadout done=$00000000\r\nsecond=$00FF00AB\r\n\r\n"
              "[Detail]\r\ntrace =$ inside=$00000012\r\n\r\n");

    // Loading drops the line before the first section, the comment and the empty lines, and trims
    // blanks around the rest. A line without a colour gets 0, and a colour may have fewer than
    // eight digits.
    std::ofstream(path, std::ios::binary) << "stray line\r\n[Basic]\r\n; comment\r\n  no colour  \r\n"
                                             "  x=$0000FF  \r\n\r\n[Detail]\r\ntrace =$ inside=$00000012\r\n";
    TLogFileManager m(1000);
    const int h = m.OpenLog(path, true);  // restore view: all lines visible
    ASSERT_EQ(m.GetViewLineCount(h, lsBasic), 2);
    EXPECT_EQ(m.ReadViewLine(h, lsBasic, 0), (TLogLine{"no colour", 0}));
    EXPECT_EQ(m.ReadViewLine(h, lsBasic, 1), (TLogLine{"x", 0xFF}));
    // The text itself contains "=$", so the colour has to be split off at the last one. The
    // remaining text is 15 characters long.
    EXPECT_EQ(m.ReadViewLine(h, lsDetail, 0), (TLogLine{"trace =$ inside", 0x12}));
    EXPECT_EQ(m.GetViewMaxLineLength(h, lsDetail), 15);
}

TEST_F(LogFiles, APausedSectionGrowsAndIsTrimmedOnRelease) {
    TLogFileManager m(100);
    const int h = m.OpenLog(dir_ / "p.log", false);
    for (int i = 0; i < 100; ++i) m.WriteLine(h, lsBasic, 0, "before");
    m.SetPaused(h, lsBasic, true);
    EXPECT_TRUE(m.GetPaused(h, lsBasic));
    for (int i = 0; i < 200; ++i) m.WriteLine(h, lsBasic, 0, "during " + std::to_string(i));
    // The cap of 100 is suspended while paused: 100 lines from before plus 200 new ones.
    EXPECT_EQ(m.GetViewLineCount(h, lsBasic), 300);
    EXPECT_EQ(m.ReadViewLine(h, lsBasic, 0).text, "before");  // the viewer's first line stays
    m.SetPaused(h, lsBasic, false);
    EXPECT_EQ(m.GetViewLineCount(h, lsBasic), 100);
    // Release keeps the newest 100 of the 300 lines, which are "during 100" to "during 199".
    EXPECT_EQ(m.ReadViewLine(h, lsBasic, 0).text, "during 100");
    m.ClearView(h, lsBasic);
    EXPECT_EQ(m.GetViewLineCount(h, lsBasic), 0);
}

TEST_F(LogFiles, ADirtyLogIsWrittenOnlyAfterASecondOfQuiet) {
    TLogFileManager m(1000);
    const auto path = dir_ / "idle.log";
    const int h = m.OpenLog(path, false);
    m.WriteLine(h, lsBasic, 0, "one");
    m.WriteLine(h, lsBasic, 0, "two");
    // Taken after the last write, so 1100 ms from here is certain to be more than a second of
    // quiet.
    const auto now = std::chrono::steady_clock::now();
    m.FlushIdleFiles(now + 500ms);
    EXPECT_FALSE(std::filesystem::exists(path));
    m.FlushIdleFiles(now + 1100ms);
    EXPECT_EQ(ReadFile(path), "[Basic]\r\none=$00000000\r\ntwo=$00000000\r\n\r\n");
    // DeleteLog sets its argument to -1, so it gets a variable of its own instead of the const
    // handle.
    int del = h;
    m.DeleteLog(del);
    EXPECT_EQ(del, -1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LogFiles, ARewriteNeverTouchesTheOldFileInPlace) {
    const auto path = dir_ / "keep.log";
    {
        TLogFileManager m(1000);
        const int h = m.OpenLog(path, false);
        m.WriteLine(h, lsBasic, 0, "old");
        m.CloseLog(h);
    }
    // A reader holding the old file sees it whole after the rewrite: the new
    // content went to another file that replaced it in one step.
    std::ifstream held(path, std::ios::binary);
    // The constructor loads the existing file, so EnsureSection returns the section that already
    // holds "old" and the new line goes behind it.
    TLogMemFile file(path, 1000);
    file.EnsureSection("Basic").lines.push_back({"new", 0});
    file.UpdateFile();
    std::stringstream old;
    // The stream still refers to the replaced file, which stays readable while it is open even
    // though its name now leads to the new one.
    old << held.rdbuf();
    EXPECT_EQ(old.str(), "[Basic]\r\nold=$00000000\r\n\r\n");
    EXPECT_EQ(ReadFile(path), "[Basic]\r\nold=$00000000\r\nnew=$00000000\r\n\r\n");
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename(), "keep.log");  // no temporary left behind
}

TEST_F(LogFiles, WritersOnManyThreadsLoseNothing) {
    // The cap is far above the 8000 lines written, so a smaller count can only mean lost lines.
    TLogFileManager m(100000);
    const int h = m.OpenLog(dir_ / "mt.log", false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) m.WriteLine(h, lsDetail, 0, "x");
        });
    for (int i = 0; i < 50; ++i) {
        // A time two seconds ahead makes the log look idle, which forces file writes while the
        // threads are still adding lines.
        m.FlushIdleFiles(std::chrono::steady_clock::now() + 2s);
        m.ReadViewLine(h, lsDetail, 0);
    }
    for (auto& t : threads) t.join();
    // Four threads of 2000 lines each, counted only after all have been joined.
    EXPECT_EQ(m.GetViewLineCount(h, lsDetail), 8000);
}
