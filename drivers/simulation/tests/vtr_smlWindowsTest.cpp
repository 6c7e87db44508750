// The simulation driver's windows through its exports: the real vtr_sml.so
// loaded with dlopen into a QApplication, its dialogs driven as a user
// would, over a host window given to MRAPI_INIT.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <filesystem>
#include <functional>
#include <thread>

#include "drivers/mbus/tests/DriverWindowsTest.h"
#include "drivers/simulation/Un_DrvSetup.h"
#include "framework/Mrapi.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Utf.h"

namespace fs = std::filesystem;

namespace {

const fs::path kBin = VTR_TEST_BIN_DIR;
// QApplication keeps references to argc and argv for as long as it lives, so they sit at namespace
// scope and the name is a writable array, not a literal.
int argc = 1;
char arg0[] = "vtr_smlWindowsTest";
char* argv[] = {arg0, nullptr};

using windowstest::TSetupCall;
using windowstest::U;

// The summary comes back in a short string, so the expected text is shortened the same way before
// comparing: at most 127 bytes, with the cut point taken from Utf8CutLength because a plain cut at
// byte 127 could split a multi-byte character.
std::string Cut127(std::string s) {
    s.resize(platform::Utf8CutLength(s, 127));
    return s;
}

// The real module, with the definition files beside it.
class TModule : public windowstest::TModule {
public:
    TModule(std::intptr_t host, const fs::path& root)
        : windowstest::TModule(kBin / "vtr_sml.so", host, kBin / "vtr_sml.so", root) {}
};

class SmlWindows : public windowstest::TDriverWindowsTest {
protected:
    // The module needs the host window and root_, which the base constructor has to set up first.
    // types_ reads the definition file separately from the module, giving the tests their own list
    // to hold the dialogs against.
    SmlWindows() : TDriverWindowsTest(argc, argv, "/tmp/vtr_smlwin_XXXXXX") {
        module_ = std::make_unique<TModule>(Host(), root_);
        types_ = std::make_unique<mrapi::TIniFileTypes>(kBin / "amrmtp.rof", kDriverNumberSimulation);
    }

    std::unique_ptr<mrapi::TIniFileTypes> types_;
};

// The handler is given to WhenShown before the export is called, because SetupChannel returns only
// once the dialog has been closed by the click inside that handler.
TEST_F(SmlWindows, ChannelDialogOkWritesSetupNamesAndSummary) {
    WhenShown("DiChnSetup", [&](QDialog& d) {
        EXPECT_EQ(d.parentWidget(), &host_);
        auto* delay = Child<QSpinBox>(d, "SEdSimulatedDelay");
        // The call passes an empty setup, so this is the default delay.
        EXPECT_EQ(delay->value(), 500);
        delay->setValue(2500);
        Child<QCheckBox>(d, "ChBBufValues")->setChecked(true);
        // click() toggles the box and emits clicked() as a user's press does, while setChecked()
        // emits only toggled(). The box must therefore start unchecked for the event to end up
        // active.
        Child<QCheckBox>(d, "ChBActive2")->click();
        Child<QLineEdit>(d, "EdDescr2")->setText("Line noise");
        Child<QSpinBox>(d, "SEdRate2")->setValue(25);
        Child<QPushButton>(d, "BtnOk")->click();
    });
    TSetupCall call("");
    ASSERT_TRUE(SetupChannel(call));
    EXPECT_TRUE(shown_);

    sml::TDrvChannelSetup expected;
    expected.simulatedDelay = 2500;
    expected.latestBufferedSupported = true;
    // Controls numbered 2 map to index 1. The handler set the active flag, description and rate;
    // otWarning and 205 were left alone and must come through as the defaults.
    expected.events[1] = {true, otWarning, 205, "Line noise", 25};
    const std::string text = U(call.setup.data());
    EXPECT_EQ(text, sml::ChannelSetupToStr("", expected));
    // Each channel parameter takes two items, so 20 * 2 = 40.
    EXPECT_EQ(mrapi::ReadCommaText(text).size(), 40u);  // all twenty parameters
    EXPECT_EQ(U(call.names.data()), mrapi::GetChannelSetupDescription(text));
    EXPECT_EQ(mrapi::ReadShortString(call.summary), Cut127(sml::ChannelSetupSummary(expected)));
}

TEST_F(SmlWindows, CancelChangesNothing) {
    WhenShown("DiChnSetup", [&](QDialog& d) {
        Child<QSpinBox>(d, "SEdSimulatedDelay")->setValue(9000);
        Child<QPushButton>(d, "BtnCancel")->click();
    });
    // Only two of the parameters are given, so a dialog that rewrote the text on Cancel would show
    // up as a longer string.
    TSetupCall channel("0,1,131072,700");
    EXPECT_FALSE(SetupChannel(channel));
    EXPECT_TRUE(shown_);
    EXPECT_EQ(U(channel.setup.data()), "0,1,131072,700");
    EXPECT_EQ(U(channel.names.data()), "untouched");
    EXPECT_EQ(mrapi::ReadShortString(channel.summary), "untouched");

    WhenShown("DiMtrSetup", [&](QDialog& d) { Child<QPushButton>(d, "BtnCancel")->click(); });
    TSetupCall meter("");
    EXPECT_FALSE(SetupMeter(meter));
    EXPECT_TRUE(shown_);
    // -7 and "untouched" are what TSetupCall holds before the call; finding them afterwards shows
    // that the export wrote no output.
    EXPECT_EQ(meter.meterType, -7);
    EXPECT_EQ(U(meter.names.data()), "untouched");
}

TEST_F(SmlWindows, ASetupThatDoesNotConvertIsRefusedWithItsError) {
    // The empty handler is there only so that shown_ would record a window if one appeared.
    WhenShown("DiChnSetup", [](QDialog&) {});
    TSetupCall call("0,1,131072,abc");
    EXPECT_FALSE(SetupChannel(call));
    const auto [cls, message] = module_->LastError();
    EXPECT_EQ(cls, ecConvertError);
    EXPECT_NE(message.find("abc"), std::string::npos) << message;
    EXPECT_EQ(U(call.setup.data()), "0,1,131072,abc");
    // Lets events still queued run first, so a window opened late would also be noticed.
    QApplication::processEvents();
    EXPECT_FALSE(shown_);
}

TEST_F(SmlWindows, MeterDialogSelectsTheFirstTypeForAnUnknownOneAndReturnsIt) {
    ASSERT_GT(types_->MeterTypeCount(), 1);
    sml::TDrvMeterSetup m;
    // An id expected to be absent from the definition file, which makes the dialog fall back to
    // row 0.
    m.meterType = 31999;
    m.fabricationNumber = "FN-77";
    WhenShown("DiMtrSetup", [&](QDialog& d) {
        auto* list = Child<QListWidget>(d, "LBMeters");
        EXPECT_EQ(list->count(), types_->MeterTypeCount());
        EXPECT_EQ(list->currentRow(), 0);
        EXPECT_EQ(Child<QLineEdit>(d, "EdFabNo")->text(), "FN-77");
        Child<QSpinBox>(d, "SEdAddress")->setValue(12);
        Child<QPushButton>(d, "BtnOk")->click();
    });
    TSetupCall call(sml::MeterSetupToStr("", m));
    ASSERT_TRUE(SetupMeter(call));
    // m now becomes the expected result: type and address change, while FN-77 has to survive the
    // round trip.
    m.meterType = types_->MeterTypeId(0);
    m.address = 12;
    const std::string text = U(call.setup.data());
    EXPECT_EQ(text, sml::MeterSetupToStr("", m));
    EXPECT_EQ(call.meterType, m.meterType);
    EXPECT_EQ(U(call.names.data()), mrapi::GetMeterSetupDescription(text));
    EXPECT_EQ(mrapi::ReadShortString(call.summary),
              Cut127(sml::MeterSetupSummary(m, types_->MeterTypeName(0))));
}

TEST_F(SmlWindows, MeterTextLackingAParameterOpensAndSavesAnEmptyFabricationNumber) {
    sml::TDrvMeterSetup m;
    // The second type is used so that a fallback to row 0 could not pass for a correct selection.
    m.meterType = types_->MeterTypeId(1);
    m.fabricationNumber = "FN-1";
    auto items = mrapi::ReadCommaText(sml::MeterSetupToStr("", m));
    // Meter parameters take three items each, unlike the channel's two. Dropping the last three
    // removes the fabrication number, so FN-1 must not reappear in the dialog.
    items.resize(items.size() - 3);  // the last triple
    WhenShown("DiMtrSetup", [&](QDialog& d) {
        EXPECT_EQ(Child<QListWidget>(d, "LBMeters")->currentRow(), 1);
        EXPECT_EQ(Child<QLineEdit>(d, "EdFabNo")->text(), "");
        Child<QPushButton>(d, "BtnOk")->click();
    });
    TSetupCall call(mrapi::WriteCommaText(items));
    ASSERT_TRUE(SetupMeter(call));
    sml::TDrvMeterSetup saved;
    EXPECT_TRUE(sml::StrToMeterSetup(U(call.setup.data()), saved));
    EXPECT_EQ(saved.fabricationNumber, "");
    EXPECT_EQ(saved.meterType, m.meterType);
}

TEST_F(SmlWindows, AboutBoxListsTheDriverAndItsMeterTypes) {
    WhenShown("DiAbout", [&](QDialog& d) {
        const QString text = Child<QPlainTextEdit>(d, "Memo")->toPlainText();
        EXPECT_TRUE(text.startsWith(
            "This driver is designed to simulate the reading of real meters.\n \nCopyright "));
        // The first type name must follow the heading directly, in the order of the definition
        // file.
        EXPECT_TRUE(
            text.contains("\nSupported meter types:\n" + QString::fromStdString(types_->MeterTypeName(0))));
        Child<QPushButton>(d, "BtnOk")->click();
    });
    module_->Fn<TMrapiAboutDriver>("MRAPI_ABOUT_DRIVER")();
    EXPECT_TRUE(shown_);
}

// The about box too.
TEST_F(SmlWindows, AnotherThreadGetsFalseAndNoWindow) {
    ExpectNoSetupWindowFromAnotherThread([this] { module_->Fn<TMrapiAboutDriver>("MRAPI_ABOUT_DRIVER")(); });
}

// A plain TEST, without the fixture that supplies the application and host window; the host handle
// is 0.
TEST(SmlWindowsWithoutApplication, SetupExportsAnswerFalse) {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/vtr_smlwin_XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    {
        // The inner scope destroys the module before its root directory is removed.
        TModule module(0, root);
        TSetupCall channel(""), meter("");
        EXPECT_FALSE(module.Fn<TMrapiSetupChannel>("MRAPI_SETUP_CHANNEL")(
            channel.setup.data(), channel.names.data(), &channel.summary));
        EXPECT_FALSE(module.Fn<TMrapiSetupMeter>("MRAPI_SETUP_METER")(meter.setup.data(), meter.names.data(),
                                                                      &meter.meterType, &meter.summary));
        // Refusing for want of an application leaves no error behind, unlike a setup that fails to
        // convert.
        EXPECT_EQ(module.LastError().first, ecNone);
        // There is no result to check here; the call just has to return.
        module.Fn<TMrapiAboutDriver>("MRAPI_ABOUT_DRIVER")();
    }
    fs::remove_all(root);
}

}  // namespace
