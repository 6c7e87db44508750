/*
 * Pins down the error log of TExceptionHandling: how messages are joined and shortened, the exact
 * entry format, the trimming of a large file, the configuration id and the logging of uncaught
 * exceptions. The tests write through a handler in a directory of their own and read the file back
 * as raw bytes or as decoded lines. Expected texts are compared literally or by regular
 * expression, so a change of format has to be made here too.
 */
#include "host/engine/logs/Un_ExceptionUtils.h"

#include "host/engine/settings/Unit_PlxUtils.h"
#include "platform/Pl_IniFile.h"
#include "platform/Pl_Utf.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace engine;

namespace {

// Creates a unique directory and removes it with its contents. Declare it before the handler that
// logs into it, so that the handler is destroyed first.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "excXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string ReadBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The log as UTF-8 lines (without their CR LF).
std::vector<std::string> LogLines(const fs::path& p) {
    const std::string b = ReadBytes(p);
    std::u16string u;
    // Joins byte pairs into UTF-16 units, low byte first.
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        u += static_cast<char16_t>(static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8));
    const std::string text = platform::Utf16ToUtf8(u);
    std::vector<std::string> lines;
    std::size_t start = 0, crlf;
    // For "a\r\nb\r\n" start moves from 0 to 3 to 6, which equals the size. Text after the last CR
    // LF is not returned and makes the check below fail.
    while ((crlf = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, crlf - start));
        start = crlf + 2;
    }
    EXPECT_EQ(start, text.size()) << "the log ends with CR LF";
    return lines;
}

// Group 1 is the configuration id and group 2 the text. The milliseconds follow the seconds after
// a colon, not a point.
const std::regex kEntry(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} - (-?\d+): (.*))");

// Returns the text of an entry without its time and id. A line of another form fails the test but
// yields an empty string, so the caller's remaining checks still run.
std::string TextOf(const std::string& line) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kEntry)) << line;
    return m.size() > 2 ? m[2].str() : "";
}

[[noreturn]] __attribute__((noinline)) void RaiseUncaught() {
    throw std::runtime_error("worker failed");
}

}  // namespace

// A break after punctuation becomes a blank, any other becomes "; ", and a final one is kept as CR
// LF. In "a,\nb;\nc\rd" the comma and the semicolon each take a blank, while the bare c takes ";
// ".
TEST(ExceptionUtils, LinesAreJoinedByTheirPunctuation) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"First line.\nsecond", "First line. second"},
        {"first\r\nsecond", "first; second"},
        {"a,\nb;\nc\rd", "a, b; c; d"},
        {"ends with a break\n", "ends with a break\r\n"},
        {"one line", "one line"},
    };
    for (const auto& c : cases) EXPECT_EQ(OneLine(c.in), c.out) << c.in;
}

TEST(ExceptionUtils, EntriesHaveTheExactFormat) {
    TempDir dir;
    TExceptionHandling h(dir.path / "vtrremote");
    EXPECT_EQ(h.LogFileName(), dir.path / "vtrremote.err");
    EXPECT_EQ(h.ConfigurationId(), 1);

    h.HandleException(std::runtime_error("Disk full.\nRetry later"));
    h.HandleException(std::out_of_range("ends\n"));
    // The capture is made by hand because this overload gets a class name and a message instead of
    // an exception object.
    TStackCapture capture = CaptureStack();
    h.HandleException("EMrapiError", "with stack", &capture);

    const std::string bytes = ReadBytes(h.LogFileName());
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_NE(bytes.substr(0, 2), "\xFF\xFE") << "no byte-order mark";
    // The entry starts with an ASCII digit, whose high byte is zero and comes second in little
    // endian.
    EXPECT_EQ(bytes[1], '\0') << "UTF-16 little endian";

    const auto lines = LogLines(h.LogFileName());
    // Six lines are the minimum: two plain entries, the empty line left by "ends\n", the third
    // entry, its address and its first stack line.
    ASSERT_GE(lines.size(), 6u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kEntry));
    EXPECT_EQ(m[1].str(), "1");
    EXPECT_EQ(TextOf(lines[0]), "runtime_error - Disk full. Retry later");
    EXPECT_EQ(TextOf(lines[1]), "out_of_range - ends");
    EXPECT_EQ(lines[2], "") << "a final line break is kept";
    EXPECT_EQ(TextOf(lines[3]), "EMrapiError - with stack");
    EXPECT_TRUE(std::regex_match(TextOf(lines[4]), std::regex(R"(   Address: [0-9A-F]{8,}  \S+:  .+)")))
        << lines[4];
    EXPECT_TRUE(std::regex_match(TextOf(lines[5]), std::regex(R"(     Stack: [0-9A-F]{8,}.*)"))) << lines[5];
    // Further stack lines appear only when the captured stack is deep enough, so they are checked
    // only if present.
    if (lines.size() > 6) {
        EXPECT_TRUE(std::regex_match(TextOf(lines[6]), std::regex(R"( {12}[0-9A-F]{8,}.*)")));
    }

    // Validation errors are shown, not logged.
    std::string shown;
    h.ShowError = [&](const std::string& m) { shown = m; };
    h.HandleException(EValidateErrorFound("Name cannot be empty. Correct it, please."));
    EXPECT_EQ(shown, "Name cannot be empty. Correct it, please.");
    // The number of lines is unchanged, so the validation error left no trace in the file.
    EXPECT_EQ(LogLines(h.LogFileName()).size(), lines.size());
}

// The limit counts what is kept, without the dots: 400 characters pass whole, 401 become 400 plus
// "...".
TEST(ExceptionUtils, LongErrorTextsAreCutForTheLogAndTheBox) {
    EXPECT_EQ(ShortenErrorText("short"), "short");
    EXPECT_EQ(ShortenErrorText(std::string(400, 'a')), std::string(400, 'a'));
    EXPECT_EQ(ShortenErrorText(std::string(401, 'a')), std::string(400, 'a') + "...");
    // Characters, not bytes: a multi-byte character is never split.
    std::string umlauts;
    for (int i = 0; i < 10; ++i) umlauts += "\xC3\xBC";
    // Four characters of two bytes each are kept, so the cut falls after byte 8 and not after byte
    // 4.
    EXPECT_EQ(ShortenErrorText(umlauts, 4), "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC...");

    TempDir dir;
    TExceptionHandling h(dir.path / "vtrremote");
    // The first 400 characters are "Unit " and 395 times U. The text is pure ASCII, so substr by
    // bytes gives the same cut as one by characters.
    const std::string huge = "Unit " + std::string(3'000'000, 'U') + " is bad";
    h.HandleException(std::runtime_error(huge));
    std::string shown;
    h.ShowError = [&](const std::string& m) { shown = m; };
    h.HandleException(EValidateErrorFound(huge));
    const auto lines = LogLines(h.LogFileName());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0]), "runtime_error - " + huge.substr(0, 400) + "...");
    EXPECT_EQ(shown, huge.substr(0, 400) + "...");
}

TEST(ExceptionUtils, SymbolTextNamesModuleAndSymbol) {
    // The address is the very start of abort, hence the offset of eight zeros. The expected module
    // name is that of glibc.
    const std::string text = SymbolizeAddress(reinterpret_cast<const void*>(&std::abort));
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(  libc\.so\.6:  abort \+ 00000000)"))) << text;
    EXPECT_EQ(SymbolizeAddress(nullptr), "");
}

TEST(ExceptionUtils, ALogPastTheLimitLosesItsOldest400000Bytes) {
    TempDir dir;
    TExceptionHandling h(dir.path / "vtrremote");
    // Ten bytes short of two million; the 64-byte entry written below takes the file to 2,000,054.
    std::string old(1'999'990, '\0');
    // The repeating alphabet exposes a cut at a wrong offset: byte 400,000 is 'q', because 400,000
    // leaves 16 when divided by 26.
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('a' + i % 26);
    { std::ofstream(h.LogFileName(), std::ios::binary) << old; }

    h.WriteToLog("x");
    const std::string now = ReadBytes(h.LogFileName());
    // What remains of the old content is 1,599,990 bytes; the rest of the file is the new entry.
    const std::size_t entryBytes = now.size() - (old.size() - 400'000);
    EXPECT_EQ(now.substr(0, old.size() - 400'000), old.substr(400'000));
    EXPECT_EQ(entryBytes, 2 * (23 + 3 + 1 + 2 + 1 + 2));  // time, " - ", id, ": ", text, CR LF
    EXPECT_FALSE(fs::exists(dir.path / "vtrremote.err2"));

    // Below the limit nothing is dropped.
    h.WriteToLog("y");
    // "y" is as long as "x" and the id is still one digit, so the file grows by the same 64 bytes.
    EXPECT_EQ(ReadBytes(h.LogFileName()).size(), now.size() + entryBytes);
}

// Each handler here is a temporary, so the id has to survive in the .awv file between them. An
// unchanged configuration keeps its id; a new language or program version takes the next one.
TEST(ExceptionUtils, ConfigurationIdChangesWithTheLanguageAndTheVersion) {
    TempDir dir;
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    const std::int32_t first = TExceptionHandling(dir.path / "vtrremote").ConfigurationId();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(TExceptionHandling(dir.path / "vtrremote").ConfigurationId(), 1);
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    EXPECT_EQ(TExceptionHandling(dir.path / "vtrremote").ConfigurationId(), 2);
    // A new program version.
    AppFileVersion = {(7u << 16) | 1u, 0};
    EXPECT_EQ(TExceptionHandling(dir.path / "vtrremote").ConfigurationId(), 3);
    // The version and LC_ALL belong to the whole process and are reset so that later tests do not
    // inherit them.
    AppFileVersion = {};
    unsetenv("LC_ALL");

    const platform::TIniFile awv = platform::TIniFile::Load(dir.path / "vtrremote.awv");
    EXPECT_EQ(awv.ReadInteger("Actual Configuration", "Actual id", 0), 3);
    EXPECT_EQ(awv.ReadString("Windows and Application Configuration 1", "Language", ""), "de_DE.UTF-8");
    EXPECT_EQ(awv.ReadInteger("Windows and Application Configuration 2", "Configuration id", 0), 2);
    EXPECT_TRUE(awv.HasKey("Windows and Application Configuration 2", "App version MS"));
}

// Runs in a forked child because the uncaught exception ends the process. The parent then reads
// the log the child left behind.
TEST(ExceptionUtils, AnUncaughtExceptionIsLoggedWithTheStackOfItsRaise) {
    TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Off the test framework's own catch: a thread's uncaught exception terminates.
        TExceptionHandling h(dir.path / "vtrremote");
        std::thread(RaiseUncaught).join();
        // Reached only if the process survived the exception; the normal exit then fails the
        // SIGABRT check in the parent.
        _exit(0);
    }
    int status = 0;
    // Waiting for the child also ensures that it has finished writing before the log is read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    const auto lines = LogLines(dir.path / "vtrremote.err");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(TextOf(lines[0]), "runtime_error - worker failed");
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(TextOf(lines[1]).rfind("   Address: ", 0), 0u);
    EXPECT_EQ(TextOf(lines[2]).rfind("     Stack: ", 0), 0u);
}
