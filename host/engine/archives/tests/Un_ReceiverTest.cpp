/*
 * Tests receiver definitions, the list that holds them and the thread that runs them, on a real
 * database folder. The fixture creates the schema with two channels and two points and installs a
 * notifier, a log manager and a setup source, all of them global, which TearDown takes away again.
 * Define saves through an object of its own, so the tests see what was stored and not what was
 * set. The last test runs the thread and follows it from outside, by polling the database and the
 * number of running receivers.
 */
#include "host/engine/archives/Un_Receiver.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <tuple>

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "rcvXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

struct RecordingNotifier : IMainFormNotifier {
    std::mutex lock;
    std::vector<std::tuple<std::uint32_t, std::intptr_t, std::intptr_t>> posted;
    void PostMessage(std::uint32_t m, std::intptr_t w, std::intptr_t l) override {
        // The receiver thread can post while a test searches the list, so both sides take the
        // lock.
        std::lock_guard g(lock);
        posted.emplace_back(m, w, l);
    }
    void RemovePendingMessages(TWindowHandle, std::uint32_t) override {}
    bool Has(std::uint32_t m, std::intptr_t w, std::intptr_t l) {
        std::lock_guard g(lock);
        return std::find(posted.begin(), posted.end(), std::make_tuple(m, w, l)) != posted.end();
    }
};

// Waits (bounded) until the condition holds.
bool WaitFor(const std::function<bool()>& condition) {
    // 500 rounds of 10 ms give about 5 seconds, plus the time the condition itself takes. The
    // check after the loop covers a change during the last sleep.
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class Receivers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDatabaseStructure(tmp.path));
        SetMainFormNotifier(&notifier);
        SetLogFileManager(std::make_shared<TLogFileManager>());
        // Driver 120 is registered by the last test. Driver 4660 is not added by any test here, so
        // starting channel 6 has to fail.
        conn.Exec("INSERT INTO AMRCHN (ID_CHN, NAME, DRIVER_ID, DRIVER, SYSCHANGED) VALUES "
                  "(5, 'Receiving', 120, 'Receiver Fixture', 'x'), (6, 'Other', 4660, 'Missing driver', 'x')");
        conn.Exec("INSERT INTO AMRMST (ID_MST, SITE, CSTNAM, ID_CHN, SYSCHANGED) VALUES (1, 'S1', 'C1', 5, 'x'), "
                  "(2, 'S2', 'C2', 5, 'x')");
        conn.Exec("INSERT INTO AMRMSTMTP VALUES (1, 1, 1, 'x')");
        // The first function reads channelSetup at each call, so a test can change it after SetUp.
        // Point 1 has the same identifier as the channel's default and point 2 another one, so a
        // readout matches one point only.
        SetReceiverSetupSource({[this](TDbConnection&, std::int32_t) { return channelSetup; },
                                [](TDbConnection&, std::int32_t idMst) {
                                    return idMst == 1 ? std::u16string(u"SITE-1") : std::u16string(u"SITE-2");
                                },
                                [](TDbConnection&, std::int32_t) { return std::string(); }});
    }
    // The setup source captures this fixture and the notifier is one of its members, so both must
    // be withdrawn before the fixture is destroyed.
    void TearDown() override {
        SetReceiverSetupSource({});
        SetLogFileManager(nullptr);
        SetMainFormNotifier(nullptr);
    }
    void Define(std::int32_t channel, bool autoStart, bool events, const std::string& logName = {}) {
        TReceiver r;
        r.SetName("R" + std::to_string(channel));
        r.SetChannelId(channel);
        r.SetAutoStart(autoStart);
        r.SetGenerateEvents(events);
        r.SetLogFileName(logName);
        r.Save(conn, true);
    }
    int Count(const std::string& sql) {
        // A connection of its own for each call sees what the receiver thread has committed and
        // leaves conn out of the polling.
        TDbConnection c("SeCount", "DbCount", tmp.path);
        return c.Db().execAndGet(sql).getInt();
    }

    // Must stay before conn, which is built from its path. Destruction runs the other way round,
    // so the connection closes before the folder is removed.
    TempDir tmp;
    TDbConnection conn{"SeMain", "DbMain", tmp.path};
    RecordingNotifier notifier;
    // The setup function reads this without a lock, so change it only while no TReceiverThread
    // exists.
    std::u16string channelSetup = u"SITE-1";
};

}  // namespace

TEST_F(Receivers, DefinitionsAreSavedLoadedAndDeleted) {
    Define(5, true, true);
    EXPECT_TRUE(notifier.Has(WM_AMR_DATACHANGED, okReceivers, 5));
    TReceiver r;
    r.Load(conn, 5);
    EXPECT_EQ(r.Id(), 5);
    EXPECT_EQ(r.Name(), "R5");
    EXPECT_TRUE(r.AutoStart());
    EXPECT_EQ(r.LastReceive(), 0);
    EXPECT_EQ(r.DriverId(), 120);
    EXPECT_EQ(r.DriverName(), "Receiver Fixture");
    // An empty log name gets the receiver's own, written back to the row.
    EXPECT_EQ(r.LogFileName(), "AMRRCVLOG5.log");
    EXPECT_EQ(conn.Db().execAndGet("SELECT LOG_FILENAME FROM AMRRCV WHERE ID_CHN=5").getString(), "AMRRCVLOG5.log");
    EXPECT_GE(r.LogHandle(), 0);

    r.SetLastReceive(45296.5);
    r.SetEnabled(conn, false);
    TReceiver again;
    again.Load(conn, 5);
    EXPECT_FALSE(again.Enabled());
    // The tolerance of 1e-6 days is about 0.09 seconds, which leaves room for rounding in the
    // stored form.
    EXPECT_NEAR(again.LastReceive(), 45296.5, 1e-6);

    r.WriteResultsLog("line", true);
    // A time 5 seconds ahead makes the file count as idle, so it is written without waiting.
    GetLogFileManager()->FlushIdleFiles(TLogFileItem::Clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(fs::exists(tmp.path / "log" / "AMRRCVLOG5.log"));
    // Deleting the definition also closes the log, removes its file and posts a message of its
    // own, apart from the one for changed data.
    r.DeleteFromDatabase(conn);
    EXPECT_EQ(r.LogHandle(), -1);
    EXPECT_FALSE(fs::exists(tmp.path / "log" / "AMRRCVLOG5.log"));
    EXPECT_EQ(conn.Db().execAndGet("SELECT COUNT(*) FROM AMRRCV").getInt(), 0);
    EXPECT_TRUE(notifier.Has(WM_AMR_RECEIVERDELETED, okReceivers, 5));
}

TEST_F(Receivers, MissingRowsAndForeignLogPathsAreRefused) {
    TReceiver r;
    try {
        r.Load(conn, 9);
        // Reached only if Load returns without throwing.
        ADD_FAILURE();
    } catch (const EReceiverException& e) {
        EXPECT_STREQ(e.what(), "Internal error - invalid IdRcv (9)");
    }
    r.SetChannelId(9);
    EXPECT_NO_THROW(r.Save(conn, true));
    // The row vanishes behind the object's back. Both calls below must notice that there is
    // nothing to change and throw, not pass silently.
    conn.Exec("DELETE FROM AMRRCV");
    try {
        r.SetEnabled(conn, true);
        ADD_FAILURE();
    } catch (const EReceiverException& e) {
        EXPECT_STREQ(e.what(), "Receiver with ID 9 does not exist!");
    }
    EXPECT_THROW(r.DeleteFromDatabase(conn), EReceiverException);

    // A log name that climbs out of the log folder is replaced.
    Define(5, false, false, "../../outside.log");
    TReceiver p;
    p.Load(conn, 5);
    EXPECT_EQ(p.LogFileName(), "AMRRCVLOG5.log");
}

TEST_F(Receivers, TheListTakesAutoStartAsEnabled) {
    Define(5, false, false);
    // Makes the row contradict its auto start flag. AddById must then settle on the flag, in the
    // object and in the row.
    conn.Exec("UPDATE AMRRCV SET ENABLED=1");
    TReceiverList list;
    TReceiver& r = list.AddById(conn, 5);
    EXPECT_FALSE(r.Enabled());
    EXPECT_EQ(conn.Db().execAndGet("SELECT ENABLED FROM AMRRCV").getInt(), 0);
    EXPECT_EQ(list.IndexOfId(5), 0);
    EXPECT_EQ(list.FindById(6), nullptr);
    list.DeleteByIndex(conn, 0);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(conn.Db().execAndGet("SELECT COUNT(*) FROM AMRRCV").getInt(), 0);
}

TEST_F(Receivers, ADriverThatCannotBeAcquiredLeavesTheReceiverStopped) {
    Define(6, true, false);
    TReceiver r;
    r.Load(conn, 6);
    EXPECT_THROW(r.StartReceive(tmp.path), std::exception);
    EXPECT_FALSE(r.Running());
    // A failed start must not leave its session counted.
    EXPECT_EQ(TReceiverThread::RunningSessions().load(), 0);
}

TEST_F(Receivers, PushedReadoutsAreStoredForTheMatchingPointOnly) {
    DriverList().Add(TDriverItem{120, "Receiver Fixture", {}, RECEIVER_FIXTURE_DRIVER});
    Define(5, true, true);
    TReceiverList list;
    list.AddById(conn, 5);
    {
        // The block ends the thread before the counts below are taken, so its stop occurrence is
        // already stored.
        TReceiverThread thread(list, tmp.path);
        ASSERT_TRUE(WaitFor([&] { return Count("SELECT COUNT(*) FROM AMRRDH") == 1; }));
        EXPECT_TRUE(WaitFor([&] { return thread.RunReceiverCount() == 1; }));
        EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=4 AND CODE=0 AND ID_OBJ=5"), 1);
        TReceiverThread::PauseReceivers();
        // Checked without waiting: the pause is complete when PauseReceivers returns. Resuming
        // takes effect later, hence the wait below.
        EXPECT_TRUE(thread.Suspended());
        TReceiverThread::ResumeReceivers();
        EXPECT_TRUE(WaitFor([&] { return !thread.Suspended(); }));
        // The thread notices the change by itself and ends the session, so the test has to wait
        // for the count to fall.
        list.GetItem(0).SetEnabled(conn, false);
        EXPECT_TRUE(WaitFor([&] { return thread.RunReceiverCount() == 0; }));
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=4 AND CODE=1 AND ID_OBJ=5"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE CODE=11"), 0);

    // A site identifier that matches no point: nothing stored, one warning.
    channelSetup = u"NOPE";
    list.GetItem(0).SetGenerateEvents(false);
    list.GetItem(0).SetEnabled(conn, true);
    {
        TReceiverThread thread(list, tmp.path);
        // Waits for at least one warning. The exact count is checked after the thread has ended,
        // when a second one would show.
        ASSERT_TRUE(WaitFor([&] { return Count("SELECT COUNT(*) FROM AMREVN WHERE CODE=11") >= 1; }));
        list.GetItem(0).SetEnabled(conn, false);
        EXPECT_TRUE(WaitFor([&] { return thread.RunReceiverCount() == 0; }));
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE CODE=11"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), 1);
    // Without occurrences of its own: no second start or stop, but its log is written.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=4"), 2);
    GetLogFileManager()->FlushIdleFiles(TLogFileItem::Clock::now() + std::chrono::seconds(5));
    std::ifstream log(tmp.path / "log" / "AMRRCVLOG5.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    std::size_t starts = 0;
    for (auto p = text.find("Receive started: R5."); p != std::string::npos; p = text.find("Receive started: R5.", p + 1))
        ++starts;
    // One start from each of the two threads. The second ran without occurrences, so only the log
    // shows it.
    EXPECT_EQ(starts, 2u);
    EXPECT_NE(text.find("Receive done: R5, 0 error(s), 1 warning(s), 0 info(s)."), std::string::npos);
}
