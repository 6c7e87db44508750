// Primary and secondary address scans against emulated slaves on a
// pseudo-terminal, checked in the bus journal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "drivers/mbus/un_cmm_rs232.h"
#include "drivers/mbus/un_mbusp.h"
#include "tools/MBusSlaves.h"

using namespace mbus;
using tools::HexToBytes;

namespace {

using Clock = std::chrono::steady_clock;

// One record: DIF 0C is eight BCD digits, VIF 06 is kWh, and 45 23 01 00 with the low octet first
// reads 00012345. ScanPrimary's report callback relies on there being exactly one.
const std::string kEnergy = HexToBytes("0C 06 45 23 01 00");

// Manufacturer, version and medium are the same for these slaves, so a secondary search can tell
// them apart by the ident digits alone.
tools::TMBusSlaveSetup Slave(std::uint8_t primary, std::uint32_t ident) {
    tools::TMBusSlaveSetup s;
    s.primary = primary;
    s.ident = ident;
    s.manufacturer = 0x0443;
    s.version = 1;
    s.medium = 4;
    s.telegrams = {tools::TMBusTelegram::Records(kEnergy)};
    return s;
}

// The defaulted comparison lets a test compare the whole list of reports, so a wrong order or a
// duplicate fails as well as a missing meter.
struct TFound {
    int address;
    std::uint32_t ident;
    int secondary;
    bool operator==(const TFound&) const = default;
};

// The scan runs in the test's thread and its callbacks fill log, progress, known and found; the
// bus journal, read through Frames(), shows what really went over the line. A test adds its slaves
// first, then scans, then compares both views.
class Scan : public ::testing::Test {
protected:
    static constexpr int kCom = 12;

    Scan() {
        line.ServeOn(meter);
        SetComPortDevice(kCom, meter.DevicePath());
        comm.SetParam("ComNumber", std::to_string(kCom));
        comm.SetParam("Parity", "E");
        comm.ExtraTime = 100;
        comm.Connect();
        // Set only after Connect(), so log.front() is the first line of the scan and not one from
        // opening the port.
        comm.OnLog = [this](const std::string& l) { log.push_back(l); };
        comm.OnAbortQuery = [this] { return abort.load(); };
        master.SetCommunicator(&comm);
    }
    ~Scan() override {
        // Disconnecting here, in the body, happens while log and abort still exist. They are
        // declared after comm and would be gone before its own destructor runs.
        comm.Disconnect();
        SetComPortDevice(kCom, "");
    }

    // The second callback answers "already known?" and records the ident in the same step: the
    // first insert succeeds and gives false, a repeat gives true. Neither known nor found is
    // cleared between scans of one test.
    void ScanPrimary(int from, int to, int attempts, bool probe, bool broadcast) {
        master.ScanPrimaryAddresses(
            from, to,
            [this](const std::string& a, int n) { progress.push_back(a + "/" + std::to_string(n)); },
            [this](std::uint32_t ident) { return !known.insert(ident).second; },
            [this](std::uint8_t a, const TMBusDataHeader& h, int secondary, bool, bool,
                   const TCounterList& r) {
                found.push_back({a, h.IdentNumber, secondary});
                EXPECT_EQ(r.size(), 1u);
            },
            attempts, probe, broadcast);
    }
    void ScanSecondary(int attempts) {
        master.ScanSecondaryAddresses(
            attempts, false,
            [this](const std::string& a, int n) { progress.push_back(a + "/" + std::to_string(n)); },
            [this](std::uint32_t ident) { return !known.insert(ident).second; },
            [this](std::uint8_t a, const TMBusDataHeader& h, int secondary, bool, bool, const TCounterList&) {
                found.push_back({a, h.IdentNumber, secondary});
            });
    }
    // The master's frames as "NKE 5", "REQ 5", "SEL FFFFFFF7".
    std::vector<std::string> Frames() const {
        std::vector<std::string> out;
        for (const auto& f : line.MasterFrames()) {
            // Through unsigned octets, because a plain char may be signed and C fields or idents
            // from 80h up would then compare and print wrongly.
            const auto b = [&f](std::size_t i) { return static_cast<std::uint8_t>(f[i]); };
            if (f.size() == 5 && (b(1) & 0xCF) == 0x40) out.push_back("NKE " + std::to_string(b(2)));
            if (f.size() == 5 && (b(1) & 0xCF) == 0x4B) out.push_back("REQ " + std::to_string(b(2)));
            // A selection is 68 0B 0B 68, C, A, CI 52h, eight address octets, checksum and 16h: 17
            // in total. The ident starts at index 7 with its low octet, hence the printing from 10
            // down to 7.
            if (f.size() == 17 && b(6) == 0x52) {
                char id[16];
                std::snprintf(id, sizeof id, "SEL %02X%02X%02X%02X", b(10), b(9), b(8), b(7));
                out.push_back(id);
            }
        }
        return out;
    }
    long Count(const std::string& text) const { return std::count(log.begin(), log.end(), text); }

    tools::TPtyMeter meter;
    tools::TMBusLine line;
    TSerialCommunicator comm;
    TMbusProtocol master;
    std::atomic<bool> abort{false};
    std::vector<std::string> log;
    std::vector<std::string> progress;
    std::set<std::uint32_t> known;
    std::vector<TFound> found;
};

// The answer to 254 carries the meter's own address, so the report says 5. As that read succeeds,
// no address from 0 to 10 is probed.
TEST_F(Scan, BroadcastWithOneMeterReadsItAtTheTestAddressOnly) {
    line.AddSlave(Slave(5, 0x11111111));
    ScanPrimary(0, 10, 1, true, true);
    EXPECT_EQ(Frames(), (std::vector<std::string>{"NKE 254", "REQ 254"}));
    EXPECT_EQ(found, (std::vector<TFound>{{5, 0x11111111, 0}}));
    EXPECT_EQ(log.front(), "Scanning primary addresses...");
    EXPECT_EQ(log[1], "Scanning address 254, attempt 1...");
    EXPECT_EQ(log.back(), "Meter scan done.");
    EXPECT_EQ(progress, (std::vector<std::string>{"254/1"}));
}

// Both slaves answer the NKE to 254 at once, so no REQ 254 follows and the scan falls back to 1 to
// 5. There a REQ goes only to addresses whose NKE was answered.
TEST_F(Scan, BroadcastCollisionOfTwoMetersScansTheRange) {
    line.AddSlave(Slave(2, 0x11111111));
    line.AddSlave(Slave(4, 0x22222222));
    ScanPrimary(1, 5, 1, true, true);
    EXPECT_EQ(Frames(), (std::vector<std::string>{"NKE 254", "NKE 1", "NKE 2", "REQ 2", "NKE 3", "NKE 4",
                                                  "REQ 4", "NKE 5"}));
    EXPECT_EQ(found, (std::vector<TFound>{{2, 0x11111111, 0}, {4, 0x22222222, 0}}));
    EXPECT_EQ(Count("Primary address collision (254)."), 0);  // only addresses of the range are named
}

TEST_F(Scan, EmptyRangeOnlyLogsStartAndEnd) {
    line.AddSlave(Slave(4, 0x11111111));
    ScanPrimary(5, 3, 1, true, false);
    EXPECT_EQ(log, (std::vector<std::string>{"Scanning primary addresses...", "Meter scan done."}));
    EXPECT_TRUE(line.MasterFrames().empty());
}

// Without probing, the scan sends REQ straight away. The second read brings an ident that known
// already holds, so it is not reported again.
TEST_F(Scan, MeterAtTwoAddressesIsReadTwiceButReportedOnce) {
    line.AddSlave(Slave(1, 0x11111111));
    line.AddSlave(Slave(2, 0x11111111));
    ScanPrimary(1, 2, 1, false, false);
    EXPECT_EQ(Frames(), (std::vector<std::string>{"REQ 1", "REQ 2"}));
    EXPECT_EQ(found, (std::vector<TFound>{{1, 0x11111111, 0}}));
}

// No slave is on the line, so the probes stay unanswered and their number equals the attempts
// made: 2 gives two, while 1, 0 and -3 give one.
TEST_F(Scan, AttemptsRepeatSilentProbesAndFewerThanOneCountsAsOne) {
    const struct {
        int attempts;
        int probes;
    } cases[] = {{2, 2}, {1, 1}, {0, 1}, {-3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempts);
        line.ClearJournal();
        log.clear();
        ScanPrimary(7, 7, c.attempts, true, false);
        EXPECT_EQ(Frames(), std::vector<std::string>(static_cast<std::size_t>(c.probes), "NKE 7"));
        EXPECT_EQ(Count("Scanning address 7, attempt 1..."), 1);
        EXPECT_EQ(Count("Scanning address 7, attempt 2..."), c.probes == 2 ? 1 : 0);
        EXPECT_EQ(Count("Primary address collision (7)."), 0);
    }
}

// Two answers on top of each other at 3 are logged as a collision and not reported. Address 4 has
// no slave and must not be logged that way, and the scan still goes on to 5.
TEST_F(Scan, CollisionIsToldFromSilence) {
    line.AddSlave(Slave(3, 0x11111111));
    line.AddSlave(Slave(3, 0x22222222));
    line.AddSlave(Slave(5, 0x33333333));
    ScanPrimary(3, 5, 1, true, false);
    EXPECT_EQ(Count("Primary address collision (3)."), 1);
    EXPECT_EQ(Count("Primary address collision (4)."), 0);
    EXPECT_EQ(found, (std::vector<TFound>{{5, 0x33333333, 0}}));
}

TEST_F(Scan, EchoingLineFindsEverySlaveOnce) {
    line.SetEcho(true);
    // Address 2 has no slave, so the only octets coming back there are the master's own. Left in,
    // they could pass for a garbled answer, which the zero collision count rules out.
    comm.EchoRemoval = true;
    line.AddSlave(Slave(1, 0x11111111));
    line.AddSlave(Slave(3, 0x33333333));
    ScanPrimary(1, 3, 2, true, false);
    EXPECT_EQ(found, (std::vector<TFound>{{1, 0x11111111, 0}, {3, 0x33333333, 0}}));
    EXPECT_EQ(Count("Primary address collision (2)."), 0);
}

// F is a wildcard digit, and the search varies the last digit first. Only FFFFFFF7 matches
// 12345677; the slave is then read at 253, and the search still tries 8 and 9.
TEST_F(Scan, SecondarySearchFindsANumberEndingInSeven) {
    line.AddSlave(Slave(9, 0x12345677));
    ScanSecondary(1);
    std::vector<std::string> expected;
    for (int v = 0; v <= 9; ++v) {
        expected.push_back("SEL FFFFFFF" + std::to_string(v));
        if (v == 7) expected.push_back("REQ 253");
    }
    EXPECT_EQ(Frames(), expected);
    EXPECT_EQ(found, (std::vector<TFound>{{253, 0x12345677, 1}}));
    // The fixture set 100, so this value was written by the scan and remains after it.
    EXPECT_EQ(comm.ExtraTime, 2300);
    EXPECT_EQ(log.front(), "Scanning secondary addresses...");
    EXPECT_EQ(log[1], "Scanning address FFFFFFF0-FFFF-FF-FF, attempt 1...");
    EXPECT_EQ(log.back(), "Meter scan done.");
    EXPECT_EQ(progress.front(), "FFFFFFF0-FFFF-FF-FF/1");
}

// Both numbers match FFFFFFF3, so the search fixes that 3 and varies the digit before it: FFFFFF03
// and FFFFFF13 each select one slave. It then resumes at FFFFFFF4.
TEST_F(Scan, SecondarySearchDescendsWhereTwoNumbersCollide) {
    line.AddSlave(Slave(1, 0x00000003));
    line.AddSlave(Slave(2, 0x00000013));
    ScanSecondary(1);
    std::vector<std::string> expected;
    for (int v = 0; v <= 9; ++v) {
        expected.push_back("SEL FFFFFFF" + std::to_string(v));
        if (v != 3) continue;
        for (int w = 0; w <= 9; ++w) {
            expected.push_back("SEL FFFFFF" + std::to_string(w) + "3");
            if (w <= 1) expected.push_back("REQ 253");
        }
    }
    EXPECT_EQ(Frames(), expected);
    EXPECT_EQ(found, (std::vector<TFound>{{253, 0x00000003, 1}, {253, 0x00000013, 1}}));
}

// The stop request of a scan ends it within a poll step or two, in a probe,
// a read or a collision pause.
TEST_F(Scan, AbortEndsAScanPromptly) {
    line.AddSlave(Slave(3, 0x11111111));
    line.AddSlave(Slave(3, 0x22222222));
    line.AddSlave(Slave(7, 0x11111117));
    for (const bool secondary : {false, true}) {
        SCOPED_TRACE(secondary);
        // The first round leaves the flag set, which would end the second scan at its start.
        abort = false;
        Clock::time_point stopped;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(secondary ? 3500 : 700));
            stopped = Clock::now();
            abort = true;
        });
        std::string error;
        try {
            if (secondary)
                ScanSecondary(1);
            else
                ScanPrimary(0, 250, 1, true, false);
        } catch (const EComException& e) {
            error = e.what();
        }
        const auto ended = Clock::now();
        // The join must come before stopped is read, since the other thread writes it. A scan that
        // ended by itself is caught by the empty error, not by the time check.
        stopper.join();
        EXPECT_EQ(error, kCommunicationTerminated);
        EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(ended - stopped).count(), 350);
    }
}

}  // namespace
