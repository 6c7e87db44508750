// An M-Bus channel of the tests on an emulated COM port: a primary-address
// scan from..to at 2400 Bd, stored with its summary as the channel setup
// dialog stores it.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>

#include "drivers/mbus/Un_DrvSetup.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"

namespace scantest {

inline std::int64_t AddMBusScanChannel(engine::TEngineHarness& h, int com, int from, int to) {
    mbus::TDrvChannelSetup c;
    c.ComNumber = com;
    c.TimeoutScale = 1.0;
    c.UseWildcardScan = false;
    c.ScanFrom = from;
    c.ScanTo = to;
    c.ScanBaudRates = "2400";
    const std::int64_t channel = h.AddChannel("M-Bus", 4, "MBus", mbus::ChannelSetupToStr("", c));
    SQLite::Statement q(h.Db().Db(), "UPDATE AMRCHN SET CHN_INFO=? WHERE ID_CHN=?");
    q.bind(1, mbus::ChannelSetupSummary(c));
    q.bind(2, channel);
    q.exec();
    return channel;
}

}  // namespace scantest
