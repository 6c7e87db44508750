// The meter scanning wizard with the M-Bus driver against the slave emulator
// on a pseudo-terminal: the emulated meters become points with readouts.
#include "host/wizards/scan/Di_MtrCnfWzr.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/wizards/scan/tests/MBusScanChannel.h"
#include "host/wizards/scan/tests/ScanTestSupport.h"
#include "tools/CommPeers.h"
#include "tools/MBusSlaves.h"

using namespace wizards;
using namespace scantest;

namespace {

// The port number links the two sides: the fixture publishes the pseudo-terminal as VTR_COM12, and
// the channel is created for port 12.
constexpr int kCom = 12;

// Builds one emulated meter. The slaves differ just in primary address and ident; the hex digits
// of the ident come back as the meter id, so 0x12345678 is expected as '12345678'.
tools::TMBusSlaveSetup Slave(std::uint8_t primary, std::uint32_t ident) {
    tools::TMBusSlaveSetup s;
    s.primary = primary;
    s.ident = ident;
    s.manufacturer = 0x0443;
    s.version = 1;
    s.medium = 4;
    // Energy 12345 kWh (BCD), volume 10000 l.
    s.telegrams = {tools::TMBusTelegram::Records(tools::HexToBytes("0C 06 45 23 01 00 04 13 10 27 00 00"))};
    return s;
}

struct MBusScan : ::testing::Test, TScanFixture {
    tools::TPtyMeter pty;
    tools::TMBusLine line;  // after the peer: stops first
    // The variable must be set before the scan opens the port, and it is removed afterwards so
    // that later tests in the process do not inherit it.
    void SetUp() override { setenv(("VTR_COM" + std::to_string(kCom)).c_str(), pty.DevicePath().c_str(), 1); }
    void TearDown() override { unsetenv(("VTR_COM" + std::to_string(kCom)).c_str()); }
};

}  // namespace

TEST_F(MBusScan, TheEmulatedMetersAreStoredWithTheirFirstReadouts) {
    line.ServeOn(pty);
    line.AddSlave(Slave(5, 0x12345678));
    line.AddSlave(Slave(6, 0x22222222));
    // The slaves' addresses 5 and 6 lie between the 4 and 7 given here.
    const std::int64_t channel = AddMBusScanChannel(*h, kCom, 4, 7);

    TDiMtrCnfWzr w(tmp.path, false, true);
    w.FillGrid(true);
    ASSERT_EQ(w.Grid->rowCount(), 1);
    w.show();
    ASSERT_TRUE(ScanToEnd(w, 120000));
    const auto lines = Lines(w);
    EXPECT_EQ(CountOf(lines, "Number of added meters: 2."), 1) << testing::PrintToString(lines);
    EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMST WHERE RE_MTR IN ('12345678', '22222222') AND ID_CHN=" +
                       std::to_string(channel)),
              2);
    EXPECT_EQ(h->Count("SELECT COUNT(DISTINCT ID_MST) FROM AMRMSTCNF"), 2);
    // Counts points and not readouts, following each readout header through its meter to the
    // point.
    EXPECT_EQ(h->Count("SELECT COUNT(DISTINCT l.ID_MST) FROM AMRRDH r JOIN AMRMTR m ON m.ID_MTR=r.ID_MTR "
                       "JOIN AMRMSTMTP l ON l.ID_MSTMTP=m.ID_MSTMTP"),
              2);
    // Two meters with two records each, energy and volume, make at least four values.
    EXPECT_GE(h->Count("SELECT COUNT(*) FROM AMRRDT"), 4);
}
