// The M-Bus master against emulated slaves on a pseudo-terminal and on a
// loopback TCP port, and against the loopback data concentrator.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "drivers/mbus/un_cmm_http.h"
#include "drivers/mbus/un_cmm_modem.h"
#include "drivers/mbus/un_cmm_rs232.h"
#include "drivers/mbus/un_cmm_tcp.h"
#include "drivers/mbus/un_mbusp.h"
#include "tools/ConcentratorServer.h"
#include "tools/FakeModem.h"
#include "tools/MBusSlaves.h"

using namespace mbus;
using tools::HexToBytes;

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot upset the time limits;
// fractions of a millisecond are cut off.
long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Energy 12345 kWh (BCD), volume 10000 l, and the two closing DIFs.
const std::string kEnergy = HexToBytes("0C 06 45 23 01 00");
// DIF 04 is a 32-bit binary integer and VIF 13 is litres; 10 27 00 00 with the low octet first is
// 2710h, which is 10000.
const std::string kVolume = HexToBytes("04 13 10 27 00 00");
// A DIF of 1F says that more records follow in the next telegram, so a read without a limit asks
// again. The 0F in kEnd closes the records without that announcement; 01 02 after it are
// manufacturer data and give no record.
const std::string kMore = HexToBytes("1F");
const std::string kEnd = HexToBytes("0F 01 02");

constexpr std::uint32_t kIdent = 0x12345678;
// Three letters of five bits each, A being 1: 1 * 1024 + 2 * 32 + 3 = 1091 = 0443h.
constexpr std::uint16_t kMan = 0x0443;  // "ABC"

// Without an ident the slave gets kIdent, so a second slave that must be told apart by secondary
// address needs one of its own.
tools::TMBusSlaveSetup Slave(std::uint8_t primary, std::vector<tools::TMBusTelegram> telegrams,
                             std::uint32_t ident = kIdent) {
    tools::TMBusSlaveSetup s;
    s.primary = primary;
    s.ident = ident;
    s.manufacturer = kMan;
    s.version = 1;
    s.medium = 4;
    s.telegrams = std::move(telegrams);
    return s;
}

// Returns the message of the exception, or "no error" when the call succeeds, so an unexpected
// success shows up as a plain text mismatch in the comparison.
std::string Fails(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Chooses the peer and the communicator that the fixture builds; the tests of the suite run once
// for each value.
enum class TMedium { Pty, Tcp };

// A master over one medium to an emulated bus; the bus is declared after the
// peer and the communicator last, so they stop in the right order.
class MasterOverMedium : public ::testing::TestWithParam<TMedium> {
protected:
    static constexpr int kCom = 11;

    MasterOverMedium() {
        if (GetParam() == TMedium::Pty) {
            pty = std::make_unique<tools::TPtyMeter>();
            line = std::make_unique<tools::TMBusLine>();
            line->ServeOn(*pty);
            SetComPortDevice(kCom, pty->DevicePath());
            auto serial = std::make_unique<TSerialCommunicator>();
            serial->SetParam("ComNumber", std::to_string(kCom));
            serial->SetParam("Parity", "E");
            comm = std::move(serial);
        } else {
            tcp = std::make_unique<tools::TTcpMeter>();
            line = std::make_unique<tools::TMBusLine>();
            line->ServeOn(*tcp);
            auto net = std::make_unique<TTCPCommunicator>();
            net->SetParam("Host", "127.0.0.1");
            net->SetParam("Port", std::to_string(tcp->Port()));
            comm = std::move(net);
        }
        comm->ExtraTime = 100;
        comm->OnLog = [this](const std::string& l) { log.push_back(l); };
        comm->Connect();
        // The log callback is in place while connecting, so those lines are dropped here;
        // log.front() is then the first line of the operation under test.
        log.clear();
        master.SetCommunicator(comm.get());
    }
    ~MasterOverMedium() override {
        // The communicator goes first, while log still exists and the port mapping still stands.
        // For TCP the next line clears a number that was never mapped.
        comm.reset();
        SetComPortDevice(kCom, "");
    }

    // The C fields of the master's REQ_UD2 frames.
    std::vector<int> ReqUd2Cs() const {
        // Kept in sending order, so the list shows how the FCB moves: 7Bh has it set, 5Bh has it
        // clear. The mask CFh ignores the FCB and FCV bits when picking the requests.
        std::vector<int> cs;
        for (const auto& f : line->MasterFrames())
            if (f.size() == 5 && (static_cast<std::uint8_t>(f[1]) & 0xCF) == 0x4B)
                cs.push_back(static_cast<std::uint8_t>(f[1]));
        return cs;
    }
    // Looks for a whole line, not for a part of one.
    bool Logged(const std::string& text) const {
        return std::find(log.begin(), log.end(), text) != log.end();
    }

    std::unique_ptr<tools::TPtyMeter> pty;
    std::unique_ptr<tools::TTcpMeter> tcp;
    std::unique_ptr<tools::TMBusLine> line;
    std::unique_ptr<TCommunicator> comm;
    TMbusProtocol master;
    std::vector<std::string> log;
    TMBusDataHeader header;
    TCounterList records;
};

// The first two telegrams end in 1F and the third in 0F, so a full read takes three requests and
// gives three records: energy, volume, energy. The definition must stay below the strings it
// joins, as these constants are initialised in the order they are written.
const auto kChain = std::vector<tools::TMBusTelegram>{tools::TMBusTelegram::Records(kEnergy + kMore),
                                                      tools::TMBusTelegram::Records(kVolume + kMore),
                                                      tools::TMBusTelegram::Records(kEnergy + kEnd)};

TEST_P(MasterOverMedium, ChainedReadFollowsEveryTelegramTogglingTheFcb) {
    line->AddSlave(Slave(5, kChain));
    std::uint8_t address = 5;
    // The first flag sends the SND_NKE, the second is the FCB of the first request, the third
    // turns on the two log lines checked below, and -1 sets no limit on the telegrams.
    const auto info = master.ReadPrimary(address, true, true, true, -1, header, records);
    EXPECT_EQ(ReqUd2Cs(), (std::vector<int>{0x7B, 0x5B, 0x7B}));
    // The checksum is the sum of C and A: 40h + 05h = 45h.
    EXPECT_EQ(line->MasterFrames().front(), HexToBytes("10 40 05 45 16"));  // the SND_NKE first
    EXPECT_EQ(address, 5);
    EXPECT_FALSE(info.FixedDataFlag);
    ASSERT_EQ(records.size(), 3u);  // one record of each telegram
    EXPECT_EQ(records[1].Quantity, qVolume);
    EXPECT_EQ(header.IdentNumber, kIdent);
    // The read switches this watch on only for its own duration; the failing reads further down
    // check that it is off after an exception too.
    EXPECT_FALSE(comm->WatchCharTimeouts);
    EXPECT_EQ(log.front(), "Reading meter with address 5...");
    EXPECT_EQ(log.back(), "Command executed successfully.");
    EXPECT_EQ(comm->MediumName, "M-Bus slave");
}

TEST_P(MasterOverMedium, LimitOneReadsOneTelegramAndAFixedStructureEndsTheLoop) {
    line->AddSlave(Slave(5, kChain));
    std::uint8_t address = 5;
    // The telegram ends in 1F and so announces more, yet the limit of 1 stops after a single
    // request. The request carries 5Bh because the FCB argument is false.
    master.ReadPrimary(address, false, false, false, 1, header, records);
    EXPECT_EQ(ReqUd2Cs(), (std::vector<int>{0x5B}));
    EXPECT_EQ(records.size(), 1u);
    EXPECT_TRUE(log.empty() || !Logged("Command executed successfully."));

    tools::TMBusLine& l = *line;
    l.ClearJournal();
    // The same slave now answers with CI 73h, the fixed structure: four octets of ident, access
    // number, status, two octets for medium and units, then two four-octet counters. These become
    // the two records, and one request is enough although no limit is given.
    l.Update(0, [](tools::TMBusSlaveSetup& s) {
        s.telegrams = {
            tools::TMBusTelegram::Raw(0x73, HexToBytes("78 56 34 12 01 00 12 00 10 00 00 00 20 00 00 00"))};
    });
    // Reads append to the list, so the record of the first half has to go before the new ones are
    // counted.
    records.clear();
    const auto info = master.ReadPrimary(address, false, true, false, -1, header, records);
    EXPECT_TRUE(info.FixedDataFlag);
    EXPECT_EQ(ReqUd2Cs(), (std::vector<int>{0x7B}));
    EXPECT_EQ(records.size(), 2u);
}

// The slave at 5 answers as 6. The message gives the requested address first and the received one
// second.
TEST_P(MasterOverMedium, AnswerFromAnotherAddressNamesBoth) {
    auto s = Slave(5, kChain);
    s.fault = tools::TSlaveFault::WrongAddress;
    line->AddSlave(s);
    std::uint8_t address = 5;
    EXPECT_EQ(Fails([&] { master.RequestUserData(address, true, -1, header, records); }),
              "Invalid MBus address. (5<->6)");
    EXPECT_FALSE(comm->WatchCharTimeouts);
}

TEST_P(MasterOverMedium, TestAndSelectedAddressesAcceptAnyAnswer) {
    line->AddSlave(Slave(5, {tools::TMBusTelegram::Records(kEnergy)}));
    for (const std::uint8_t a : {std::uint8_t{254}, std::uint8_t{253}}) {
        SCOPED_TRACE(int(a));
        if (a == 253) {
            // Address 253 reaches only a slave that has been selected, so this must come before
            // the read. FFFF, FF and FF are wildcards, which leaves the ident alone to decide.
            master.SelectSecondary(MakeSecondaryAddress(kIdent, 0xFFFF, 0xFF, 0xFF), false);
        }
        // A fresh copy for each round, because the read replaces the requested address with the
        // one in the answer, here 5.
        std::uint8_t address = a;
        records.clear();
        master.RequestUserData(address, true, -1, header, records);
        EXPECT_EQ(address, 5);
        EXPECT_EQ(records.size(), 1u);
    }
}

// Two slaves share the bus and only the second matches. The three frames clear any earlier
// selection, select by the full secondary address and request the data; the caller's address goes
// in as 0 and comes back as 6.
TEST_P(MasterOverMedium, SecondaryReadDeselectsSelectsAndReadsAtFD) {
    line->AddSlave(Slave(5, kChain));
    line->AddSlave(Slave(6, {tools::TMBusTelegram::Records(kVolume)}, 0x87654321));
    std::uint8_t address = 0;
    const TMBusSecondaryAddress secondary = MakeSecondaryAddress(0x87654321, kMan, 1, 4);
    master.ReadSecondary(secondary, true, false, true, -1, address, header, records);
    const auto frames = line->MasterFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], HexToBytes("10 40 FD 3D 16"));
    // The ident 87654321 travels as 21 43 65 87 and the manufacturer 0443h as 43 04, low octet
    // first, followed by version and medium. The octets from 53 to the last 04 add up to 33Eh, so
    // the checksum is 3E.
    EXPECT_EQ(frames[1], HexToBytes("68 0B 0B 68 53 FD 52 21 43 65 87 43 04 01 04 3E 16"));
    EXPECT_EQ(frames[2], HexToBytes("10 5B FD 58 16"));
    EXPECT_EQ(address, 6);
    EXPECT_EQ(header.IdentNumber, 0x87654321u);
    EXPECT_EQ(log.front(), "Reading meter with address 87654321-0443-01-04...");
    EXPECT_TRUE(Logged("Command executed successfully."));
}

// A real answer, from the public test frames of libmbus (test/test-frames,
// rel_padpuls3.hex; BSD-3-Clause licence, copyright its authors).
const std::string kRealFrame = HexToBytes(
    "68 2F 2F 68 08 01 72 01 01 03 01 AC 48 40 08 1E 00 00 00 0C 6E 87 19 00 00 04 6D 29 0A 1F 0C 42 6C 1F "
    "0C 4C "
    "6E 02 13 00 00 42 EC 7E 3F 0C 0F C0 01 01 0C 40 16");

// The four setup fields repeat what the frame's own header says, so the address selected and the
// header decoded belong to the same meter. The second slave shows that the selection really picks
// one.
TEST_P(MasterOverMedium, RealTelegramIsReadBySecondaryAddress) {
    tools::TMBusSlaveSetup s;
    s.primary = 1;
    s.ident = 0x01030101;
    s.manufacturer = 0x48AC;
    s.version = 0x40;
    s.medium = 0x08;
    s.telegrams = {tools::TMBusTelegram::FromFrame(kRealFrame)};
    line->AddSlave(s);
    line->AddSlave(Slave(5, kChain));
    std::uint8_t address = 0;
    master.ReadSecondary(MakeSecondaryAddress(0x01030101, 0x48AC, 0x40, 0x08), false, true, false, -1,
                         address, header, records);
    EXPECT_EQ(address, 1);
    EXPECT_EQ(header.IdentNumber, 0x01030101u);
    // 48ACh splits into 18, 5 and 12 in groups of five bits, which are R, E and L.
    EXPECT_EQ(header.ManufacturerText, "REL");
    // Five data records stand before the DIF 0F; what follows it is manufacturer data and is not
    // counted.
    EXPECT_EQ(records.size(), 5u);
}

// A strict slave moves on only when the FCB changes. Two reads with the FCB set both bring the
// energy telegram, and the third, with it clear, brings the volume. No SND_NKE is sent between
// them, as that would reset the slave's frame count.
TEST_P(MasterOverMedium, StrictSlaveRepeatsItsTelegramWhenTheFcbStays) {
    auto s = Slave(5, kChain);
    s.strictFcb = true;
    line->AddSlave(s);
    std::uint8_t address = 5;
    master.ReadPrimary(address, false, true, false, 1, header, records);
    master.ReadPrimary(address, false, true, false, 1, header, records);  // the same FCB: a repeat
    master.ReadPrimary(address, false, false, false, 1, header, records);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].Quantity, qEnergy);
    EXPECT_EQ(records[1].Quantity, qEnergy);
    EXPECT_EQ(records[2].Quantity, qVolume);
}

TEST_P(MasterOverMedium, WakeUpAndResets) {
    line->AddSlave(Slave(5, kChain));
    // An empty sequence is skipped altogether, with neither a log line nor a frame.
    master.SendWakeUp("");
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(line->MasterFrames().empty());
    // The sequence is logged but does not count as a frame: the journal below holds only the three
    // frames sent after it.
    master.SendWakeUp(std::string(4, '\x55'));
    EXPECT_EQ(log.front(), "Wakeup sequence...");
    master.ResetSlave(5);
    master.ResetSelected();  // nobody selected: no answer, no error
    // C is 73h, that is SND_UD with the FCB set. L counts C, A, CI and the two data octets, which
    // makes 5, and the sum 73 + 05 + 51 + 0F + A0 = 178h leaves the checksum 78.
    master.SendUserData(5, true, 0x51, TOctets{0x0F, 0xA0});
    EXPECT_EQ(line->MasterFrames(),
              (std::vector<std::string>{HexToBytes("10 40 05 45 16"), HexToBytes("10 40 FD 3D 16"),
                                        HexToBytes("68 05 05 68 73 05 51 0F A0 78 16")}));
    // Resetting an address demands an answer, unlike ResetSelected() above, so an address without
    // a slave fails. Only the first 16 characters are compared, which leaves the rest of the
    // message open.
    EXPECT_EQ(Fails([&] { master.ResetSlave(7); }).substr(0, 16), kTimeoutExpired);
}

// Every fault of a slave ends the read with the failure the master defines,
// within the time the master allows.
TEST_P(MasterOverMedium, FaultsEndInTheirFailureWithinTheTimeout) {
    // An answer that stops coming: the character countdown ends the wait on
    // the serial line; on TCP the whole wait is shorter than the countdown.
    const char* stopped = GetParam() == TMedium::Pty ? kDeviceNotResponding : kTimeoutExpired;
    // The text is the expected start of the message, so details after it may vary. The echo row
    // uses a slave without a fault and fails only because the line sends the master's own frame
    // back.
    const struct {
        const char* name;
        tools::TSlaveFault fault;
        bool echo;
        const char* text;
    } cases[] = {
        {"silent", tools::TSlaveFault::Silent, false, stopped},
        {"wrong address", tools::TSlaveFault::WrongAddress, false, kTextInvalidAddress},
        {"bad checksum", tools::TSlaveFault::BadChecksum, false, kTextFrameDamaged},
        {"L mismatch", tools::TSlaveFault::LengthMismatch, false, kTextFrameDamaged},
        {"leading garbage", tools::TSlaveFault::LeadingGarbage, false, stopped},
        {"gap", tools::TSlaveFault::Gap, false, stopped},
        {"echo", tools::TSlaveFault::None, true, stopped},
        {"endless", tools::TSlaveFault::Endless, false, kTimeoutExpired},
    };
    line->AddSlave(Slave(5, kChain));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Changes the one slave in place, so the rows run over the same connection one after
        // another. That is why a row has to leave the line quiet for the next.
        line->Update(0, [&](tools::TMBusSlaveSetup& s) {
            s.fault = c.fault;
            s.gapMs = 4000;
        });
        line->SetEcho(c.echo);
        std::uint8_t address = 5;
        const auto start = Clock::now();
        const std::string error = Fails([&] { master.RequestUserData(address, true, -1, header, records); });
        const long ms = MsSince(start);
        EXPECT_EQ(error.substr(0, std::string(c.text).size()), c.text);
        // The 500 ms on top allow for scheduling and for the last poll. The endless row needs this
        // limit most, as a slave that keeps sending must not prolong the wait.
        EXPECT_LE(ms, comm->ReplyTimeout + 500);
        EXPECT_FALSE(comm->WatchCharTimeouts);
        // Whatever the fault still sends is not part of the next case.
        line->Quiet();
        TByteString stale;
        comm->TransferFixedTime(stale, 300);
    }
    // An echoing line with echo removal reads normally.
    line->Update(0, [](tools::TMBusSlaveSetup& s) { s.fault = tools::TSlaveFault::None; });
    // The same echo that made the read fail in the table; now the communicator strips the master's
    // own octets before the answer is judged.
    line->SetEcho(true);
    comm->EchoRemoval = true;
    std::uint8_t address = 5;
    records.clear();
    master.RequestUserData(address, true, 1, header, records);
    EXPECT_EQ(records.size(), 1u);
}

TEST_P(MasterOverMedium, AbortEndsTheChainWithCommunicationTerminated) {
    line->AddSlave(Slave(5, kChain));
    // Becomes true once the journal holds the first request, so the stop arrives while the chain
    // is running and not before anything was sent.
    comm->OnAbortQuery = [&] { return !line->MasterFrames().empty(); };
    std::uint8_t address = 5;
    EXPECT_EQ(Fails([&] { master.RequestUserData(address, true, -1, header, records); }),
              kCommunicationTerminated);
    EXPECT_FALSE(comm->WatchCharTimeouts);
}

// The last argument names the runs Pty and Tcp; without it they would appear as 0 and 1.
INSTANTIATE_TEST_SUITE_P(Media, MasterOverMedium, ::testing::Values(TMedium::Pty, TMedium::Tcp),
                         [](const auto& info) { return info.param == TMedium::Pty ? "Pty" : "Tcp"; });

// --- the other peers and the line's speed ---

std::uint16_t FreeUdpPort() {
    // Port 0 lets the system pick an unused one. The socket lives only inside this function, so
    // the caller can bind the number itself.
    platform::TUdpSocket s;
    s.Bind("127.0.0.1", 0);
    return s.LocalPort();
}

// A chained read of slave 5 through the communicator, as the bus journal saw it.
std::vector<std::string> ChainedRead(TCommunicator& comm, tools::TMBusLine& line) {
    // Starts with the FCB set, without SND_NKE and without a limit, so for kChain the journal
    // should hold exactly three requests, one per telegram.
    TMbusProtocol master;
    master.SetCommunicator(&comm);
    std::uint8_t address = 5;
    TMBusDataHeader header;
    TCounterList records;
    master.ReadPrimary(address, false, true, false, -1, header, records);
    EXPECT_EQ(records.size(), 3u);
    return line.MasterFrames();
}

// The same chained read runs over a UDP peer, a serial converter reached by TCP and a modem. Each
// block has its own peer, bus and communicator, so nothing carries over to the next.
TEST(MasterOverPeers, UdpConverterAndModemCarryTheBus) {
    {
        tools::TUdpMeter meter;
        tools::TMBusLine line;
        line.ServeOn(meter);
        line.AddSlave(Slave(5, kChain));
        TTCPCommunicator comm;
        // Protocol "1" makes this communicator use UDP; the converter block below leaves the
        // parameter out and connects by TCP.
        comm.SetParam("Transport protocol", "1");
        comm.SetParam("Host", "127.0.0.1");
        comm.SetParam("Port", std::to_string(meter.Port()));
        comm.SetParam("Local port", std::to_string(FreeUdpPort()));
        comm.Connect();
        EXPECT_EQ(ChainedRead(comm, line).size(), 3u);
    }
    {
        tools::TKT780Emulator converter;
        tools::TMBusLine line;
        line.ServeOn(converter);
        line.AddSlave(Slave(5, kChain));
        TTCPCommunicator comm;
        comm.SetParam("Host", "127.0.0.1");
        comm.SetParam("Port", std::to_string(converter.DataPort()));
        comm.Connect();
        EXPECT_EQ(ChainedRead(comm, line).size(), 3u);
        // The master talks TCP here and sets no speed itself, so the journal can only show the one
        // on the bus behind the converter.
        for (const auto& e : line.Journal()) EXPECT_EQ(e.speed, 2400u);  // the converter's serial side
    }
    {
        constexpr int kCom = 14;
        tools::TFakeModem modem;
        tools::TMBusLine line;
        // The wiring is turned round here: the modem gets the handler of the bus and passes it
        // what arrives over the call, whereas the other peers are given to ServeOn().
        modem.SetMeter(line.Handler());
        line.AddSlave(Slave(5, kChain));
        SetComPortDevice(kCom, modem.DevicePath());
        TModemCommunicator comm;
        comm.SetParam("ComNumber", std::to_string(kCom));
        comm.SetParam("Number", "5551234");
        // The times have to be in place before Connect(), which already dials with them.
        comm.Times = TModemTimes{500, 1000, 400, 150, 100, 200};
        comm.Connect();
        EXPECT_EQ(ChainedRead(comm, line).size(), 3u);
        comm.Disconnect();
        SetComPortDevice(kCom, "");
    }
}

// A slave hears only at its speeds, and paces its answer at the line speed.
TEST(MasterOverPeers, SlaveAnswersAtItsSpeedsOnly) {
    constexpr int kCom = 15;
    tools::TPtyMeter meter;
    tools::TMBusLine line;
    line.ServeOn(meter);
    auto s = Slave(5, kChain);
    // The communicator starts at 2400 Bd, which is not in this list, so the first read fails
    // although the slave and its address are right. Changing the speed on the open port is enough
    // to reach it.
    s.speeds = {300, 9600};
    line.AddSlave(s);
    SetComPortDevice(kCom, meter.DevicePath());
    TSerialCommunicator comm;
    comm.SetParam("ComNumber", std::to_string(kCom));
    comm.SetParam("Parity", "E");
    comm.ExtraTime = 100;
    comm.Connect();
    TMbusProtocol master;
    master.SetCommunicator(&comm);
    std::uint8_t address = 5;
    TMBusDataHeader header;
    TCounterList records;
    EXPECT_EQ(
        Fails([&] { master.ReadPrimary(address, false, true, false, 1, header, records); }).substr(0, 25),
        kDeviceNotResponding);
    comm.SetBaudRate(9600);
    master.ReadPrimary(address, false, true, false, 1, header, records);
    EXPECT_EQ(records.size(), 1u);

    // Paced from here on, so the time of the next read reflects the line speed.
    line.Update(0, [](tools::TMBusSlaveSetup& slave) { slave.pacing = true; });
    comm.SetBaudRate(300);
    const auto start = Clock::now();
    // The answer has 4 octets of start, 3 for C, A and CI, 12 of header, 7 of records and 2 at the
    // end: 28. At 11 bits each and 300 Bd that is about 1027 ms, so 900 leaves some slack.
    master.ReadPrimary(address, false, true, false, 1, header, records);
    // 28 octets of 11 bits at 300 Bd take about a second on the line.
    EXPECT_GE(MsSince(start), 900);
    // One speed per master frame, including the first one, which nobody answered.
    std::vector<std::uint32_t> speeds;
    for (const auto& e : line.Journal())
        if (e.fromMaster) speeds.push_back(e.speed);
    EXPECT_EQ(speeds, (std::vector<std::uint32_t>{2400, 9600, 300}));
    comm.Disconnect();
    SetComPortDevice(kCom, "");
}

// The check comes before any other work, so an address read and a scan with empty callbacks both
// end in the same message and no callback is called.
TEST(MasterWithoutCommunicator, SaysSo) {
    TMbusProtocol master;
    std::uint8_t address = 1;
    TMBusDataHeader header;
    TCounterList records;
    EXPECT_EQ(Fails([&] { master.ReadPrimary(address, false, false, true, -1, header, records); }),
              "Communicator not assigned.");
    EXPECT_EQ(Fails([&] { master.ScanSecondaryAddresses(1, false, {}, {}, {}); }),
              "Communicator not assigned.");
}

// --- the data concentrator ---

// Radio header (ten octets), CI 72h, the variable structure.
std::string RawTelegram(const std::string& records) {
    // The ident and manufacturer in the structure after CI 72h are those of kIdent and kMan. The
    // caller's records follow directly, so ending them in kMore makes the telegram announce
    // another.
    return HexToBytes("1E 44 01 06 78 56 34 12 01 04 72 78 56 34 12 43 04 01 04 01 00 00 00") + records;
}

// The server is declared first because its address must be known when the communicator is set up,
// and so it also stops last. The constructor clears the log after connecting, so that a test sees
// only the lines of its own reads.
class ConcentratorRead : public ::testing::Test {
protected:
    ConcentratorRead() : server(tools::ConcentratorAnswer::Good, RawTelegram(kEnergy + kVolume)) {
        comm.SetParam("Address", server.BaseAddress());
        comm.ReplyTimeout = 2000;
        comm.OnLog = [this](const std::string& l) { log.push_back(l); };
        comm.Connect();
        log.clear();
        master.SetCommunicator(&comm);
    }
    tools::TConcentratorServer server;
    TtBVNHTTPCommunicator comm;
    TMbusProtocol master;
    std::vector<std::string> log;
    TMBusDataHeader header;
    TCounterList records;
};

TEST_F(ConcentratorRead, QueriesEachMediumByItsLetterAndDecodesTheRawTelegram) {
    // 7, 8 and 11 have letters of their own; 0 and 4 stand for the rest, which are sent as X.
    const struct {
        int medium;
        const char* letter;
    } cases[] = {{7, "H"}, {8, "E"}, {11, "w"}, {0, "X"}, {4, "X"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.medium);
        records.clear();
        master.ReadConcentrator("12345678", "ABC", c.medium, true, header, records);
        EXPECT_EQ(server.LastTarget(), std::string("/current?METER-ADDR=12345678&MFCT=ABC&MEDIUM=") +
                                           c.letter + "&RAW=base64&MODE=Last");
        EXPECT_EQ(records.size(), 2u);
        EXPECT_EQ(header.IdentNumber, kIdent);
    }
    // The five reads above share one log, so these are the first line of the first read and the
    // last line of the fifth.
    EXPECT_EQ(log.front(), "Reading meter with address 12345678...");
    EXPECT_EQ(log.back(), "Command executed successfully.");
    // Values that would add a parameter are percent-encoded.
    master.ReadConcentrator("1&MODE=All", "A B", 7, false, header, records);
    // The & and = inside the address become %26 and %3D, so MODE=All stays part of the value and
    // the query keeps its own MODE=Last. The space becomes %20.
    EXPECT_EQ(server.LastTarget(),
              "/current?METER-ADDR=1%26MODE%3DAll&MFCT=A%20B&MEDIUM=H&RAW=base64&MODE=Last");
}

// The server repeats the same telegram, which ends in 1F, so the master would ask without end. The
// limit turns this into an error, and the records gathered up to then stay in the caller's list,
// one per answer.
TEST_F(ConcentratorRead, EndlessMoreRecordsGivesUpClearly) {
    server.SetAnswer(tools::ConcentratorAnswer::Good, RawTelegram(kEnergy + kMore));
    const std::string error =
        Fails([&] { master.ReadConcentrator("12345678", "ABC", 7, true, header, records); });
    EXPECT_EQ(error, "The data concentrator still announces more records after 32 answers.");
    EXPECT_EQ(server.RequestCount(), kMaxConcentratorAnswers);
    EXPECT_EQ(records.size(), static_cast<std::size_t>(kMaxConcentratorAnswers));
}

TEST_F(ConcentratorRead, ShortRawTelegramsFail) {
    // Eleven is the shortest length accepted: ten octets of radio header and the CI. The telegram
    // further down has exactly that many, so it passes this check and fails only when the frame is
    // decoded.
    server.SetAnswer(tools::ConcentratorAnswer::ShortTelegram);
    EXPECT_EQ(Fails([&] { master.ReadConcentrator("1", "ABC", 7, true, header, records); }),
              "Concentrator telegram too short (3 octets, at least 11 expected).");
    // Eleven octets make a frame without user data, which no structure fits.
    server.SetAnswer(tools::ConcentratorAnswer::Good, HexToBytes("0A 44 01 06 78 56 34 12 01 04 72"));
    EXPECT_EQ(Fails([&] { master.ReadConcentrator("1", "ABC", 7, true, header, records); }),
              kTextFrameDamaged);
}

// The ten header octets are dropped and C 68h and A 00h put before the rest. L is then 5 for 68 00
// 72 AA BB, and their sum 23Fh leaves the checksum 3F.
TEST(ConcentratorFrame, RawTelegramBecomesALongFrame) {
    const std::string raw = HexToBytes("0A 44 01 06 78 56 34 12 01 04 72 AA BB");
    const TOctets frame =
        ConcentratorRawToFrame(TBytes(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    EXPECT_EQ(std::string(frame.begin(), frame.end()), HexToBytes("68 05 05 68 68 00 72 AA BB 3F 16"));
    // The letters are strings, so + joins them; -1 shows that a number without a letter of its own
    // gives X.
    EXPECT_EQ(ConcentratorMediumLetter(7) + ConcentratorMediumLetter(8) + ConcentratorMediumLetter(11) +
                  ConcentratorMediumLetter(-1),
              "HEwX");
}

// The communicator is never connected, so the message must come from checking its kind before
// anything is sent.
TEST(ConcentratorFrame, OnlyAConcentratorCanBeAsked) {
    TTCPCommunicator tcp;
    TMbusProtocol master;
    master.SetCommunicator(&tcp);
    TMBusDataHeader header;
    TCounterList records;
    EXPECT_EQ(Fails([&] { master.ReadConcentrator("1", "ABC", 7, false, header, records); }),
              "The communicator is no data concentrator.");
}

}  // namespace
