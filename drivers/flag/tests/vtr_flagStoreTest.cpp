// A FLAG readout on its way into the database: the host engine's scheduler
// runs a task over the real vtr_flag.so, which reads the FLAG meter emulator
// on a pseudo-terminal, and the readout store writes what it delivered.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drivers/flag/Un_SetupUtils.h"
#include "host/engine/tasks/Un_TaskSetup.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"
#include "tools/CommPeers.h"
#include "tools/FlagMeter.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kCom = 34;
constexpr std::int32_t kFlagDriver = 6;

class FlagReadoutStore : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vtr_flagstore_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder_ = tmpl;
    }
    void TearDown() override {
        harness_.reset();
        fs::remove_all(folder_);
    }
    std::string Text(const std::string& sql) {
        SQLite::Statement q(harness_->Db().Db(), sql);
        return q.executeStep() && !q.getColumn(0).isNull() ? q.getColumn(0).getString() : "<none>";
    }

    fs::path folder_;
    std::unique_ptr<engine::TEngineHarness> harness_;
};

}  // namespace

// A four-tariff meter that sends no 1.8.3 and no 1.8.4: both counters are
// listed, with no value in the readout, and each has its warning.
TEST_F(FlagReadoutStore, RegistersTheMeterDidNotSendHaveNoValueRow) {
    tools::TFlagMeterSetup s;
    s.address = "12345678";
    s.registers = {{"C.1.0", "1234567890"}, {"1.8.0", "001234.5*kWh"}, {"1.8.1", "000600.0*kWh"},
                   {"1.8.2", "000634.5*kWh"}};
    for (const char* code : {"21.6.1", "21.6.2", "21.6.3", "21.6.0", "41.6.0", "61.6.0"})
        s.registers.emplace_back(code, "1.25*kW");
    for (const char* code : {"32.7", "52.7", "72.7"}) s.registers.emplace_back(code, "230.1*V");
    for (const char* code : {"31.7", "51.7", "71.7", "31.6.0", "51.6.0", "71.6.0"})
        s.registers.emplace_back(code, "4.5*A");
    s.registers.emplace_back("C.7.0", "0003");
    tools::TPtyMeter pty;
    tools::TFlagMeter meter(s);
    meter.ServeOn(pty);
    setenv(("VTR_COM" + std::to_string(kCom)).c_str(), pty.DevicePath().c_str(), 1);

    harness_ = std::make_unique<engine::TEngineHarness>(folder_, VTR_TEST_BIN_DIR);
    flag::TDrvChannelSetup c;
    c.ComNumber = kCom;
    c.TimeoutScale = 1.0;
    flag::TDrvMeterSetup m;
    m.MeterType = 811;
    m.Address = "12345678";
    const auto chn = harness_->AddChannel("FLAG line", kFlagDriver, "Channel Driver Brennick-Flag",
                                          flag::ChannelSetupToStr("", c));
    harness_->AddMeteringPoint(chn, "Substation", flag::MeterSetupToStr("", m));
    harness_->AddTask("Read", engine::osAllMeters, {});
    ASSERT_TRUE(harness_->RunScheduler(60s));

    ASSERT_EQ(harness_->Count("SELECT COUNT(*) FROM AMRRDH"), 1);
    // Every counter of the type is listed; 1.8.3 and 1.8.4 (orders 4 and 5) have no value.
    EXPECT_EQ(harness_->Count("SELECT COUNT(*) FROM AMRCNT"), 21);
    EXPECT_EQ(Text("SELECT group_concat(CNTORD || ':' || ID_CND, ' ') FROM (SELECT * FROM AMRCNT WHERE CNTORD "
                   "BETWEEN 3 AND 6 ORDER BY CNTORD)"),
              "3:65 4:66 5:67 6:4130");
    EXPECT_EQ(harness_->Count("SELECT COUNT(*) FROM AMRRDT"), 19);
    EXPECT_EQ(Text("SELECT group_concat(CNTORD) FROM (SELECT CNTORD FROM AMRCNT WHERE ID_CNT NOT IN "
                   "(SELECT ID_CNT FROM AMRRDT) ORDER BY CNTORD)"),
              "4,5");
    EXPECT_EQ(Text("SELECT RE_VALS FROM AMRRDT RDT JOIN AMRCNT CNT ON RDT.ID_CNT=CNT.ID_CNT WHERE CNTORD=3"),
              "634.5");
    // The warnings stay, one for each register.
    EXPECT_EQ(Text("SELECT group_concat(DESCRIPTION, ' | ') FROM (SELECT DESCRIPTION FROM AMREVN WHERE CODE=12 "
                   "AND KIND=1 ORDER BY DESCRIPTION)"),
              "Invalid counter value. Counter order: 4 (Counter can not be found. (1.8.3)) | "
              "Invalid counter value. Counter order: 5 (Counter can not be found. (1.8.4))");
}
