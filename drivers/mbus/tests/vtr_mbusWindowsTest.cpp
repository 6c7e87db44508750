// The M-Bus dialogs through the driver module's exports: the module loaded
// with dlopen into a QApplication over a host window given to MRAPI_INIT,
// its dialogs driven as a user would, and its export table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "drivers/mbus/Un_DrvSetup.h"
#include "drivers/mbus/tests/DriverWindowsTest.h"
#include "framework/Mrapi.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Utf.h"

namespace fs = std::filesystem;

namespace {

// Build-time paths: kBin holds the files the tests load beside the module, kModule is the module
// itself.
const fs::path kBin = VTR_TEST_BIN_DIR;
const fs::path kModule = VTR_MBUS_MODULE;
// QApplication keeps references to argc and argv for its whole life, so they are namespace-scope
// objects and not locals of a fixture.
int argc = 1;
char arg0[] = "vtr_mbusWindowsTest";
char* argv[] = {arg0, nullptr};

using windowstest::TModule;
using windowstest::TSetupCall;
using windowstest::U;

// The definition files are those beside the installed drivers.
class MBusWindows : public windowstest::TDriverWindowsTest {
protected:
    MBusWindows() : TDriverWindowsTest(argc, argv, "/tmp/vtr_mbuswin_XXXXXX") {
        module_ = std::make_unique<TModule>(kModule, Host(), kBin / "vtr_mbus.so", root_);
        // The tests read the same kind of type list the meter dialog shows, so expected counts,
        // ids and names come from amrmtp.rof and are not written into the tests.
        types_ = std::make_unique<mrapi::TIniFileTypes>(kBin / "amrmtp.rof", mbus::kDriverNumber);
    }

    std::unique_ptr<mrapi::TIniFileTypes> types_;
};

TEST_F(MBusWindows, TheModuleExportsItsCompleteTable) {
    // EXPECT and not ASSERT, with the name streamed, so one run reports every missing export.
    for (const char* name : windowstest::kExportTable) EXPECT_NE(module_->Find(name), nullptr) << name;
}

TEST_F(MBusWindows, ChannelDialogOverTheHostWindowWritesAllThreeBuffersOnlyOnOk) {
    mbus::TDrvChannelSetup s;
    s.ChannelType = mbus::ctTcpIp;
    s.Host = "10.0.0.9";
    s.EmulateParityBit = true;
    const std::string text = mbus::ChannelSetupToStr("131072,750", s);

    // The handler is armed before the call, because SetupChannel returns only after the handler
    // has closed the dialog. The port is changed before Cancel so that a value leaking out of a
    // cancelled dialog would show up in the setup buffer.
    WhenShown("DiChnSetup", [&](QDialog& d) {
        Child<QSpinBox>(d, "sePort")->setValue(4711);
        Child<QPushButton>(d, "BtnCancel")->click();
    });
    TSetupCall cancelled(text);
    EXPECT_FALSE(SetupChannel(cancelled));
    EXPECT_TRUE(shown_);
    // The name and summary buffers start as "untouched" and the setup buffer as the input text, so
    // equality here means that nothing was written.
    EXPECT_EQ(U(cancelled.setup.data()), text);
    EXPECT_EQ(U(cancelled.names.data()), "untouched");
    EXPECT_EQ(mrapi::ReadShortString(cancelled.summary), "untouched");

    WhenShown("DiChnSetup", [&](QDialog& d) {
        EXPECT_EQ(d.parentWidget(), &host_);
        Child<QSpinBox>(d, "sePort")->setValue(4711);
        Child<QPushButton>(d, "BtnOk")->click();
    });
    TSetupCall call(text);
    ASSERT_TRUE(SetupChannel(call));
    // The expected setup is decoded from the input and only its port is changed. Comparing whole
    // texts thus also proves that the host and the parity flag came through the dialog unaltered.
    mbus::TDrvChannelSetup expected;
    mbus::StrToChannelSetup(text, expected);
    expected.Port = 4711;
    const std::string written = U(call.setup.data());
    EXPECT_EQ(written, mbus::ChannelSetupToStr(text, expected));
    // rfind with position 0 is a starts-with test: the leading "131072,750" belongs to the text
    // passed in and must survive the rewrite.
    EXPECT_EQ(written.rfind("131072,750,", 0), 0u);
    EXPECT_EQ(U(call.names.data()), mrapi::GetChannelSetupDescription(written));
    EXPECT_EQ(mrapi::ReadShortString(call.summary), "Host 10.0.0.9,  port 4711");
}

TEST_F(MBusWindows, MeterDialogWritesTheSetupItsTextsAndItsType) {
    // Fatal on purpose: row 2 is selected below and needs at least three types in the list.
    ASSERT_GT(types_->MeterTypeCount(), 2);
    mbus::TDrvMeterSetup m;
    m.MeterType = 31999;
    WhenShown("DiMtrSetup", [&](QDialog& d) {
        EXPECT_EQ(d.parentWidget(), &host_);
        auto* list = Child<QListWidget>(d, "LBMeters");
        EXPECT_EQ(list->count(), types_->MeterTypeCount());
        // With MeterType 31999 in the setup the list has to open on its first row, so choosing row
        // 2 is a real change.
        EXPECT_EQ(list->currentRow(), 0);
        list->setCurrentRow(2);
        Child<QSpinBox>(d, "SEdAddress")->setValue(12);
        Child<QPushButton>(d, "BtnOk")->click();
    });
    TSetupCall call(mbus::MeterSetupToStr("", m));
    ASSERT_TRUE(SetupMeter(call));
    // m becomes the expected result: the id found at list row 2 and the address typed in. Text,
    // type, names and summary are all checked against it.
    m.MeterType = types_->MeterTypeId(2);
    m.Address = 12;
    const std::string text = U(call.setup.data());
    EXPECT_EQ(text, mbus::MeterSetupToStr("", m));
    EXPECT_EQ(call.meterType, m.MeterType);
    EXPECT_EQ(U(call.names.data()), mrapi::GetMeterSetupDescription(text));
    EXPECT_EQ(mrapi::ReadShortString(call.summary), mbus::MeterSetupSummary(m, types_->MeterTypeName(2)));

    // The second run starts from the text the first one produced. meterType keeps its preset -7,
    // which shows that Cancel leaves the type output alone too.
    WhenShown("DiMtrSetup", [&](QDialog& d) { Child<QPushButton>(d, "BtnCancel")->click(); });
    TSetupCall cancelled(text);
    EXPECT_FALSE(SetupMeter(cancelled));
    EXPECT_EQ(cancelled.meterType, -7);
    EXPECT_EQ(U(cancelled.setup.data()), text);
    EXPECT_EQ(mrapi::ReadShortString(cancelled.summary), "untouched");
}

TEST_F(MBusWindows, UndecodableAndOverlongTextsLeaveThroughTheErrorChannel) {
    // The handler does nothing because no dialog may appear; if one did, shown_ would become true
    // and fail the check below.
    WhenShown("DiChnSetup", [](QDialog&) {});
    TSetupCall bad("262145,fast");
    EXPECT_FALSE(SetupChannel(bad));
    auto [cls, message] = module_->LastError();
    EXPECT_EQ(cls, ecConvertError);
    EXPECT_NE(message.find("fast"), std::string::npos) << message;
    EXPECT_EQ(U(bad.setup.data()), "262145,fast");
    // A few rounds of the event loop give a window that was only queued the chance to appear
    // before shown_ is checked.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_FALSE(shown_);

    // Another driver's long value leaves no room for the M-Bus pairs.
    const std::string longText = "131072," + std::string(5100, '7');
    // Here the text decodes, so the dialog does open and is accepted; the failure comes
    // afterwards, when the result is written back. shown_ being true tells this case from the one
    // above.
    WhenShown("DiChnSetup", [](QDialog& d) { d.accept(); });
    TSetupCall overlong(longText);
    EXPECT_FALSE(SetupChannel(overlong));
    EXPECT_TRUE(shown_);
    std::tie(cls, message) = module_->LastError();
    EXPECT_NE(message.find("does not fit"), std::string::npos) << message;
    // A result that does not fit leaves the buffers whole: no shortened setup, and no names for a
    // setup that was not stored.
    EXPECT_EQ(U(overlong.setup.data()), longText);
    EXPECT_EQ(U(overlong.names.data()), "untouched");
}

// Qt widgets belong to the thread of the QApplication, so a setup call from another thread must be
// refused without opening a window.
TEST_F(MBusWindows, AnotherThreadGetsFalseAndNoWindow) { ExpectNoSetupWindowFromAnotherThread(); }

}  // namespace
