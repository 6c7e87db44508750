// The FLAG dialogs through the driver module's exports: the module loaded
// with dlopen into a QApplication over a host window given to MRAPI_INIT,
// its dialogs driven as a user would, and its export table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "drivers/flag/Un_SetupUtils.h"
#include "drivers/mbus/tests/DriverWindowsTest.h"
#include "framework/Mrapi.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Utf.h"

namespace fs = std::filesystem;

namespace {

const fs::path kModule = VTR_FLAG_MODULE;
const fs::path kMeterTypes = fs::path(VTR_FLAG_TEST_DIR) / "amrmtp_flag.rof";
// QApplication keeps references to argc and argv rather than copies, so both need to outlive it.
// Static storage guarantees that for every test here.
int argc = 1;
char arg0[] = "vtr_flagWindowsTest";
char* argv[] = {arg0, nullptr};

using windowstest::TModule;
using windowstest::TSetupCall;
using windowstest::U;

class FlagWindows : public windowstest::TDriverWindowsTest {
protected:
    // The meter type table goes into the test's own root as amrmtp.rof before the module is
    // constructed, so it is already in place when the module loads.
    FlagWindows() : TDriverWindowsTest(argc, argv, "/tmp/vtr_flagwin_XXXXXX") {
        fs::copy_file(kMeterTypes, root_ / "amrmtp.rof");
        module_ = std::make_unique<TModule>(kModule, Host(), root_ / "vtr_flag.so", root_ / "data");
    }
};

TEST_F(FlagWindows, TheModuleExportsItsCompleteTable) {
    // EXPECT rather than ASSERT lets one run report every missing export by name.
    for (const char* name : windowstest::kExportTable) EXPECT_NE(module_->Find(name), nullptr) << name;
}

// Each channel type goes through the dialog twice with the same edit, first cancelled and then
// confirmed. A change that appears after OK but not after Cancel therefore comes from the button
// and not from the editing itself.
TEST_F(FlagWindows, ChannelDialogOfEveryTypeWritesAllThreeBuffersOnlyOnOk) {
    struct Case {
        std::uint8_t type;
        std::function<void(QDialog&)> edit;
        std::function<void(flag::TDrvChannelSetup&)> edited;
        const char* summary;
    };
    const Case cases[] = {
        {flag::ctSerial,
         [](QDialog& d) { Child<QComboBox>(d, "ComboBoxBaudrateAfterSignOn")->setCurrentText("1200"); },
         [](flag::TDrvChannelSetup& s) { s.BaudRate = 1200; }, "COM4, 1200,7,E,1"},
        {flag::ctTcpIp,
         [](QDialog& d) {
             Child<QSpinBox>(d, "sePort")->setValue(4711);
             Child<QRadioButton>(d, "rbProtocolUdp")->setChecked(true);
         },
         [](flag::TDrvChannelSetup& s) {
             s.Port = 4711;
             s.TransportProtocol = flag::tpUdp;
         },
         "Host 10.0.0.9,  port 4711"},
        {flag::ctModem, [](QDialog& d) { Child<QLineEdit>(d, "edNumber")->setText("0301234"); },
         [](flag::TDrvChannelSetup& s) { s.DialNumber = "0301234"; }, "0301234, COM4, 115200,8,N,1"},
        {flag::ctConcentrator, [](QDialog& d) { Child<QLineEdit>(d, "edHTTPAddress")->setText("bvn"); },
         [](flag::TDrvChannelSetup& s) { s.HttpAddress = "http://bvn"; }, "tBVN http://bvn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        flag::TDrvChannelSetup s;
        s.ChannelType = c.type;
        s.Host = "10.0.0.9";
        s.LocalPort = 3000;
        s.DialNumber = "1";
        // The pair 131072,750 is already in the text before the FLAG values are merged in. It
        // stands for a setting the dialog does not edit and has to carry through unchanged.
        const std::string text = flag::ChannelSetupToStr("131072,750", s);

        // The handler is registered before the call because the dialog exists only while
        // SetupChannel runs. The handler also has to close it, or the call would not return.
        WhenShown("DiChnSetup", [&](QDialog& d) {
            c.edit(d);
            Child<QPushButton>(d, "BtnCancel")->click();
        });
        TSetupCall cancelled(text);
        EXPECT_FALSE(SetupChannel(cancelled));
        EXPECT_TRUE(shown_);
        // Cancel must leave all three buffers as they were: the setup still equals the input,
        // while names and summary still hold their filler text.
        EXPECT_EQ(U(cancelled.setup.data()), text);
        EXPECT_EQ(U(cancelled.names.data()), "untouched");
        EXPECT_EQ(mrapi::ReadShortString(cancelled.summary), "untouched");

        WhenShown("DiChnSetup", [&](QDialog& d) {
            EXPECT_EQ(d.parentWidget(), &host_);
            c.edit(d);
            Child<QPushButton>(d, "BtnOk")->click();
        });
        TSetupCall call(text);
        ASSERT_TRUE(SetupChannel(call));
        // The expected setup is decoded from the same text the dialog received, then given the one
        // edit. Comparing whole encoded strings thus also catches a dialog that alters a field the
        // user did not touch.
        flag::TDrvChannelSetup expected;
        flag::StrToChannelSetup(text, expected);
        c.edited(expected);
        const std::string written = U(call.setup.data());
        EXPECT_EQ(written, flag::ChannelSetupToStr(text, expected));
        // Searching backwards from position 0 makes this a starts-with check. The trailing comma
        // proves that 750 is the complete value and that more pairs follow it.
        EXPECT_EQ(written.rfind("131072,750,", 0), 0u);
        EXPECT_EQ(U(call.names.data()), mrapi::GetChannelSetupDescription(written));
        EXPECT_EQ(mrapi::ReadShortString(call.summary), c.summary);
    }
}

TEST_F(FlagWindows, MeterDialogWritesTheSetupItsTextsAndItsType) {
    flag::TDrvMeterSetup m;
    m.MeterType = 31999;
    // The extra pairs are appended by hand after the encoded meter setup, to show below that
    // rewriting the meter values keeps them.
    const std::string text = flag::MeterSetupToStr("", m) + ",0,5,20";
    WhenShown("DiMtrSetup", [&](QDialog& d) {
        EXPECT_EQ(d.parentWidget(), &host_);
        auto* list = Child<QListWidget>(d, "LBMeters");
        EXPECT_EQ(list->count(), 3);
        EXPECT_EQ(list->currentRow(), 0);
        // Moving from row 0 to row 1 is the edit that must turn type 31999 into 810, both in the
        // setup text and in the separate meterType output.
        list->setCurrentRow(1);
        // The leading zeros matter: the address is text, and the summary must show 00012345 rather
        // than 12345.
        Child<QLineEdit>(d, "SEdAddress")->setText("00012345");
        Child<QPushButton>(d, "BtnOk")->click();
    });
    TSetupCall call(text);
    ASSERT_TRUE(SetupMeter(call));
    flag::StrToMeterSetup(text, m);
    m.MeterType = 810;
    m.Address = "00012345";
    const std::string written = U(call.setup.data());
    EXPECT_EQ(written, flag::MeterSetupToStr(text, m));
    EXPECT_NE(written.find(",0,5,20"), std::string::npos) << written;
    EXPECT_EQ(call.meterType, 810);
    EXPECT_EQ(U(call.names.data()), mrapi::GetMeterSetupDescription(written));
    EXPECT_EQ(mrapi::ReadShortString(call.summary), "FLAG Electricity Meter, 00012345");

    // The second call starts from the text just written. After Cancel, meterType must still be -7,
    // the value it held before the call.
    WhenShown("DiMtrSetup", [&](QDialog& d) { Child<QPushButton>(d, "BtnCancel")->click(); });
    TSetupCall cancelled(written);
    EXPECT_FALSE(SetupMeter(cancelled));
    EXPECT_EQ(cancelled.meterType, -7);
    EXPECT_EQ(U(cancelled.setup.data()), written);
    EXPECT_EQ(U(cancelled.names.data()), "untouched");
    EXPECT_EQ(mrapi::ReadShortString(cancelled.summary), "untouched");
}

TEST_F(FlagWindows, UndecodableAndOverlongTextsLeaveThroughTheErrorChannel) {
    // The empty handler does not close anything; it is there so that shown_ would reveal a dialog
    // opened for text that cannot be decoded.
    WhenShown("DiChnSetup", [](QDialog&) {});
    TSetupCall bad("262145,fast");
    EXPECT_FALSE(SetupChannel(bad));
    auto [cls, message] = module_->LastError();
    EXPECT_EQ(cls, ecConvertError);
    EXPECT_NE(message.find("fast"), std::string::npos) << message;
    EXPECT_EQ(U(bad.setup.data()), "262145,fast");
    // Running the event loop a few times gives a delayed dialog the chance to appear, so the check
    // on shown_ is not passed merely because events were still waiting.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_FALSE(shown_);

    WhenShown("DiMtrSetup", [](QDialog&) {});
    TSetupCall badMeter("0,2,eight");
    EXPECT_FALSE(SetupMeter(badMeter));
    std::tie(cls, message) = module_->LastError();
    EXPECT_EQ(cls, ecConvertError);
    EXPECT_EQ(badMeter.meterType, -7);
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_FALSE(shown_);

    // Another driver's long value leaves no room for the FLAG pairs.
    const std::string longText = "131072," + std::string(5100, '7');
    // Here the input decodes, so the dialog does open and is accepted. The failure comes only when
    // the result is written: the kept pair alone takes 7 + 5100 = 5107 characters, and the
    // caller's buffers must stay unchanged.
    WhenShown("DiChnSetup", [](QDialog& d) { d.accept(); });
    TSetupCall overlong(longText);
    EXPECT_FALSE(SetupChannel(overlong));
    EXPECT_TRUE(shown_);
    std::tie(cls, message) = module_->LastError();
    EXPECT_NE(message.find("does not fit"), std::string::npos) << message;
    EXPECT_EQ(U(overlong.setup.data()), longText);
    EXPECT_EQ(U(overlong.names.data()), "untouched");

    // The dialogs go on working after a failed call.
    WhenShown("DiChnSetup", [&](QDialog& d) {
        EXPECT_EQ(d.parentWidget(), &host_);
        Child<QPushButton>(d, "BtnOk")->click();
    });
    // An empty setup is valid input and yields the defaults, which the summary shows as COM4 at
    // 4800,7,E,1.
    TSetupCall after("");
    EXPECT_TRUE(SetupChannel(after));
    EXPECT_EQ(mrapi::ReadShortString(after.summary), "COM4, 4800,7,E,1");
}

// Qt widgets may be used only from the thread that runs the QApplication, so a setup call from
// elsewhere has to be refused without opening a window.
TEST_F(FlagWindows, AnotherThreadGetsFalseAndNoWindow) { ExpectNoSetupWindowFromAnotherThread(); }

}  // namespace
