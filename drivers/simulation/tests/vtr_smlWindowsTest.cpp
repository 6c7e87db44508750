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
#include <QTimer>
#include <filesystem>
#include <functional>
#include <thread>

#include "drivers/simulation/Un_DrvSetup.h"
#include "framework/Mrapi.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Library.h"
#include "platform/Pl_Utf.h"

namespace fs = std::filesystem;

namespace {

const fs::path kBin = VTR_TEST_BIN_DIR;
int argc = 1;
char arg0[] = "vtr_smlWindowsTest";
char* argv[] = {arg0, nullptr};

std::u16string W(std::string_view s) { return platform::Utf8ToUtf16(s); }
std::string U(const char16_t* s) { return platform::Utf16ToUtf8(s); }

std::string Cut127(std::string s) {
    s.resize(platform::Utf8CutLength(s, 127));
    return s;
}

class TModule {
public:
    explicit TModule(std::intptr_t host, const fs::path& root) : lib_(kBin / "vtr_sml.so") {
        const std::u16string file = W((kBin / "vtr_sml.so").string()), data = W(root.string());
        Fn<TMrapiInit>("MRAPI_INIT")(host, file.c_str(), data.c_str(), 0);
    }
    ~TModule() { Fn<TMrapiDone>("MRAPI_DONE")(); }
    template <class F>
    F Fn(const char* name) {
        return reinterpret_cast<F>(lib_.Symbol(name));
    }
    std::pair<std::int32_t, std::string> LastError() {
        std::int32_t cls = 0;
        std::vector<char16_t> msg(kMrapiSetupBufferUnits, 0);
        Fn<TMrapiGetLastError>("MRAPI_GET_LAST_ERROR")(&cls, msg.data());
        return {cls, U(msg.data())};
    }

private:
    platform::TLibrary lib_;
};

// Buffers of one setup call, pre-filled so that untouched ones show.
struct TSetupCall {
    std::vector<char16_t> setup = std::vector<char16_t>(kMrapiSetupBufferUnits, 0);
    std::vector<char16_t> names = std::vector<char16_t>(kMrapiSetupBufferUnits, 0);
    TMrapiShortString<127> summary{};
    std::int32_t meterType = -7;
    explicit TSetupCall(std::string_view text) {
        mrapi::WriteSetupText(setup.data(), text);
        mrapi::WriteSetupText(names.data(), "untouched");
        mrapi::WriteShortString(summary, "untouched");
    }
};

class SmlWindows : public ::testing::Test {
protected:
    SmlWindows() : app_(argc, argv) {
        char pattern[] = "/tmp/vtr_smlwin_XXXXXX";
        root_ = ::mkdtemp(pattern);
        module_ = std::make_unique<TModule>(reinterpret_cast<std::intptr_t>(&host_), root_);
        types_ = std::make_unique<mrapi::TIniFileTypes>(kBin / "amrmtp.rof", kDriverNumberSimulation);
    }
    ~SmlWindows() override {
        module_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Runs act on the modal dialog of that name once it is up, then makes
    // sure it is gone so that a failed check never leaves the test waiting.
    void WhenShown(const QString& name, std::function<void(QDialog&)> act) {
        shown_ = false;
        auto tries = std::make_shared<int>(0);
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [this, name, act, tries, poll] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || dialog->objectName() != name) {
                if (++*tries < 200) QTimer::singleShot(10, *poll);
                return;
            }
            shown_ = true;
            act(*dialog);
            if (dialog->isVisible()) dialog->reject();
        };
        QTimer::singleShot(0, *poll);
    }
    template <class T>
    static T* Child(QDialog& d, const char* name) {
        auto* w = d.findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    bool SetupChannel(TSetupCall& c) {
        return module_->Fn<TMrapiSetupChannel>("MRAPI_SETUP_CHANNEL")(c.setup.data(), c.names.data(),
                                                                      &c.summary);
    }
    bool SetupMeter(TSetupCall& c) {
        return module_->Fn<TMrapiSetupMeter>("MRAPI_SETUP_METER")(c.setup.data(), c.names.data(),
                                                                  &c.meterType, &c.summary);
    }

    QApplication app_;
    QWidget host_;
    fs::path root_;
    std::unique_ptr<TModule> module_;
    std::unique_ptr<mrapi::TIniFileTypes> types_;
    bool shown_ = false;
};

TEST_F(SmlWindows, ChannelDialogOkWritesSetupNamesAndSummary) {
    WhenShown("DiChnSetup", [&](QDialog& d) {
        EXPECT_EQ(d.parentWidget(), &host_);
        auto* delay = Child<QSpinBox>(d, "SEdSimulatedDelay");
        EXPECT_EQ(delay->value(), 500);
        delay->setValue(2500);
        Child<QCheckBox>(d, "ChBBufValues")->setChecked(true);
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
    expected.events[1] = {true, otWarning, 205, "Line noise", 25};
    const std::string text = U(call.setup.data());
    EXPECT_EQ(text, sml::ChannelSetupToStr("", expected));
    EXPECT_EQ(mrapi::ReadCommaText(text).size(), 40u);  // all twenty parameters
    EXPECT_EQ(U(call.names.data()), mrapi::GetChannelSetupDescription(text));
    EXPECT_EQ(mrapi::ReadShortString(call.summary), Cut127(sml::ChannelSetupSummary(expected)));
}

TEST_F(SmlWindows, CancelChangesNothing) {
    WhenShown("DiChnSetup", [&](QDialog& d) {
        Child<QSpinBox>(d, "SEdSimulatedDelay")->setValue(9000);
        Child<QPushButton>(d, "BtnCancel")->click();
    });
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
    EXPECT_EQ(meter.meterType, -7);
    EXPECT_EQ(U(meter.names.data()), "untouched");
}

TEST_F(SmlWindows, ASetupThatDoesNotConvertIsRefusedWithItsError) {
    WhenShown("DiChnSetup", [](QDialog&) {});
    TSetupCall call("0,1,131072,abc");
    EXPECT_FALSE(SetupChannel(call));
    const auto [cls, message] = module_->LastError();
    EXPECT_EQ(cls, ecConvertError);
    EXPECT_NE(message.find("abc"), std::string::npos) << message;
    EXPECT_EQ(U(call.setup.data()), "0,1,131072,abc");
    QApplication::processEvents();
    EXPECT_FALSE(shown_);
}

TEST_F(SmlWindows, MeterDialogSelectsTheFirstTypeForAnUnknownOneAndReturnsIt) {
    ASSERT_GT(types_->MeterTypeCount(), 1);
    sml::TDrvMeterSetup m;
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
    m.meterType = types_->MeterTypeId(1);
    m.fabricationNumber = "FN-1";
    auto items = mrapi::ReadCommaText(sml::MeterSetupToStr("", m));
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
        EXPECT_TRUE(
            text.contains("\nSupported meter types:\n" + QString::fromStdString(types_->MeterTypeName(0))));
        Child<QPushButton>(d, "BtnOk")->click();
    });
    module_->Fn<TMrapiAboutDriver>("MRAPI_ABOUT_DRIVER")();
    EXPECT_TRUE(shown_);
}

TEST_F(SmlWindows, AnotherThreadGetsFalseAndNoWindow) {
    WhenShown("DiChnSetup", [](QDialog&) {});
    TSetupCall channel(""), meter("");
    bool channelOk = true, meterOk = true;
    std::thread([&] {
        channelOk = SetupChannel(channel);
        meterOk = SetupMeter(meter);
        module_->Fn<TMrapiAboutDriver>("MRAPI_ABOUT_DRIVER")();
    }).join();
    EXPECT_FALSE(channelOk);
    EXPECT_FALSE(meterOk);
    EXPECT_EQ(U(channel.names.data()), "untouched");
    QApplication::processEvents();
    EXPECT_FALSE(shown_);
}

TEST(SmlWindowsWithoutApplication, SetupExportsAnswerFalse) {
    char pattern[] = "/tmp/vtr_smlwin_XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    {
        TModule module(0, root);
        TSetupCall channel(""), meter("");
        EXPECT_FALSE(module.Fn<TMrapiSetupChannel>("MRAPI_SETUP_CHANNEL")(
            channel.setup.data(), channel.names.data(), &channel.summary));
        EXPECT_FALSE(module.Fn<TMrapiSetupMeter>("MRAPI_SETUP_METER")(meter.setup.data(), meter.names.data(),
                                                                      &meter.meterType, &meter.summary));
        EXPECT_EQ(module.LastError().first, ecNone);
        module.Fn<TMrapiAboutDriver>("MRAPI_ABOUT_DRIVER")();
    }
    fs::remove_all(root);
}

}  // namespace
