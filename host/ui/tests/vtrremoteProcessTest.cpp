// The main program as a process of its own on an X server of its own (Xvfb):
// a lost display, a second start on the same display, and a copy under
// another name on a folder that the first instance holds. Skipped where no
// Xvfb is installed. Every program gets its own home, settings, data and
// runtime folders, so that no other instance on the machine is met.
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/settings/Unit_PlxUtils.h"
#include "host/ui/common/Di_Welcome.h"
#include "host/ui/tests/UiTestSupport.h"
#include "platform/Pl_Library.h"
#include "platform/Pl_File.h"
#include "platform/Pl_Process.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace uitest;
namespace fs = std::filesystem;

namespace {

// Waits in steps of 100 ms, at most timeoutMs.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 100) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

class TXServer {
public:
    bool Start() {
        const fs::path xvfb = platform::FindExecutable("Xvfb");
        if (xvfb.empty()) return false;
        // -displayfd 1: the server picks a free display and writes its number.
        process_.start(QString::fromStdString(xvfb.string()),
                       {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (!process_.waitForStarted(5000)) return false;
        QByteArray out;
        for (int i = 0; i < 100 && !out.contains('\n'); ++i) {
            process_.waitForReadyRead(100);
            out += process_.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok) return false;
        display_ = ":" + QString::number(number);
        return true;
    }
    void Stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(5000);
    }
    ~TXServer() { Stop(); }
    const QString& Display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};

class ProgramProcess : public ::testing::Test {
protected:
    TempDir dir;
    fs::path home = dir.path / "home", config = dir.path / "config", data = dir.path / "data",
             runtime = dir.path / "run";
    TXServer x;
    std::vector<std::unique_ptr<QProcess>> programs;

    void SetUp() override {
        App();
        if (!x.Start()) GTEST_SKIP() << "no Xvfb to run the program on";
        for (const fs::path& f : {home, config, data}) fs::create_directories(f);
        platform::CreatePrivateDirectory(runtime);
        // The welcome dialog stays away, as after a first start.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        engine::InitApplicationInfo(platform::ExecutablePath());
        engine::TRovRegCurrentUser(config / "vantor" / "vtrremote.ini").WriteBool("", ui::kDontShowWelcome, true);
    }
    void TearDown() override {
        for (auto& p : programs) {
            if (p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(5000);
        }
    }

    fs::path DatabaseFolder() const { return data / "Vantor 1" / "data"; }

    QProcess& Start(const fs::path& program) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("WAYLAND_DISPLAY");
        env.insert("DISPLAY", x.Display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", QString::fromStdString(home.string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString(data.string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        auto& p = *programs.emplace_back(std::make_unique<QProcess>());
        p.setProcessEnvironment(env);
        p.start(QString::fromStdString(program.string()), {});
        EXPECT_TRUE(p.waitForStarted(5000));
        return p;
    }

    // The system occurrences of program starts (code 0) or ends (code 1).
    int Occurrences(int code) const {
        try {
            SQLite::Database db((DatabaseFolder() / "AMR.db").string(), SQLite::OPEN_READONLY);
            SQLite::Statement q(db, "SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=0 AND CODE=?");
            q.bind(1, code);
            return q.executeStep() ? q.getColumn(0).getInt() : 0;
        } catch (const std::exception&) {
            return 0;  // not made yet
        }
    }

    // Files the process has open in the database folder.
    std::vector<std::string> OpenFilesInDatabase(qint64 pid) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code e;
            const std::string target = fs::read_symlink(it->path(), e).string();
            if (!e && target.rfind(DatabaseFolder().string() + "/", 0) == 0) out.push_back(target);
        }
        return out;
    }
};

const fs::path kProgram = fs::path(VTR_TEST_BIN_DIR) / "vtrremote";

TEST_F(ProgramProcess, ALostDisplayEndsTheProgramLikeAClosedWindowWithStatusZero) {
    QProcess& program = Start(kProgram);
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(0) == 1; }, 30000)) << program.readAllStandardError().data();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the splash has gone, the scheduler runs
    x.Stop();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAllStandardError().data();
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().data();
    EXPECT_EQ(Occurrences(1), 1);  // the stop was written and the database closed
}

TEST_F(ProgramProcess, OneInstanceHoldsTheDisplayAndTheDatabaseFolder) {
    QProcess& first = Start(kProgram);
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(0) == 1; }, 30000)) << first.readAllStandardError().data();

    // The same program again on this display: the first comes forward, the
    // second ends at once.
    QProcess& again = Start(kProgram);
    ASSERT_TRUE(again.waitForFinished(15000));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(Occurrences(0), 1);

    // A copy under another name is no second instance, but the folder is held.
    const fs::path copyFolder = dir.path / "copy";
    fs::create_directories(copyFolder);
    fs::copy_file(kProgram, copyFolder / "vtrother");
    for (const auto& entry : fs::directory_iterator(VTR_TEST_BIN_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".so") || name.ends_with(".rof")) fs::create_symlink(entry.path(), copyFolder / name);
    }
    QProcess& copy = Start(copyFolder / "vtrother");
    QByteArray said;
    ASSERT_TRUE(WaitUntil(
        [&] {
            copy.waitForReadyRead(10);
            said += copy.readAllStandardError();
            return said.contains("is in use");
        },
        20000))
        << said.data();
    EXPECT_NE(said.indexOf(QByteArray::fromStdString(DatabaseFolder().string())), -1) << said.data();
    EXPECT_NE(said.indexOf("process " + QByteArray::number(first.processId())), -1) << said.data();
    EXPECT_EQ(OpenFilesInDatabase(copy.processId()), std::vector<std::string>{});  // its box is up, nothing open
    copy.kill();
    copy.waitForFinished(5000);

    // The holder killed outright: the next start opens the folder.
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    first.waitForFinished(5000);
    QProcess& next = Start(kProgram);
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(0) == 2; }, 30000)) << next.readAllStandardError().data();
    next.terminate();  // closes the views as the user would
    ASSERT_TRUE(next.waitForFinished(30000));
    EXPECT_EQ(next.exitCode(), 0);
}

}  // namespace
