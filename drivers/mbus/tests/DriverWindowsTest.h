// Support of the window tests that load a driver module with dlopen into a
// QApplication: the module over a host window given to MRAPI_INIT, the
// buffers of one setup call, and a fixture that drives the modal dialogs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "drivers/mbus/tests/ModalDialogTest.h"
#include "framework/Mrapi.h"
#include "framework/Un_MrapiStrings.h"
#include "platform/Pl_Library.h"
#include "platform/Pl_Utf.h"

namespace windowstest {

inline std::u16string W(std::string_view s) { return platform::Utf8ToUtf16(s); }
inline std::string U(const char16_t* s) { return platform::Utf16ToUtf8(s); }

// The module, initialised with the driver file and data folder given.
class TModule {
public:
    TModule(const std::filesystem::path& module, std::intptr_t host, const std::filesystem::path& driverFile,
            const std::filesystem::path& dataRoot)
        : lib_(module) {
        const std::u16string file = W(driverFile.string()), data = W(dataRoot.string());
        Fn<TMrapiInit>("MRAPI_INIT")(host, file.c_str(), data.c_str(), 0);
    }
    ~TModule() { Fn<TMrapiDone>("MRAPI_DONE")(); }
    template <class F>
    F Fn(const char* name) {
        return reinterpret_cast<F>(lib_.Symbol(name));
    }
    void* Find(const char* name) { return lib_.Symbol(name); }
    std::pair<std::int32_t, std::string> LastError() {
        std::int32_t cls = 0;
        std::vector<char16_t> msg(kMrapiSetupBufferUnits, 0);
        Fn<TMrapiGetLastError>("MRAPI_GET_LAST_ERROR")(&cls, msg.data());
        return {cls, U(msg.data())};
    }

private:
    platform::TLibrary lib_;
};

// The whole export table of a driver module with windows, readout requests
// and scans, the test mode and the configuration tool.
inline const char* const kExportTable[] = {"MRAPI_INIT",
                                           "MRAPI_DONE",
                                           "MRAPI_DRIVER_VERSION",
                                           "MRAPI_IDENTIFY_DRIVER",
                                           "MRAPI_DESCRIBE_DRIVER",
                                           "MRAPI_GET_LAST_ERROR",
                                           "MRAPI_GET_DRIVER_INFO",
                                           "MRAPI_GET_CHANNEL_INFO",
                                           "MRAPI_GET_METER_INFO",
                                           "MRAPI_GET_COUNTER_LIST",
                                           "MRAPI_SETUP_CHANNEL",
                                           "MRAPI_SETUP_METER",
                                           "MRAPI_ABOUT_DRIVER",
                                           "MRAPI_GET_EXTENDED_FUNCTIONS",
                                           "MRAPI_CHANNEL_READOUT_REQUEST",
                                           "MRAPI_CHANNEL_READOUT_REQUEST_COMPLETED",
                                           "MRAPI_CHANNEL_READOUT_REQUEST_DONE",
                                           "MRAPI_GET_CHANNEL_EVENT",
                                           "MRAPI_METER_READOUT_REQUEST",
                                           "MRAPI_ABORT_METER_READOUT",
                                           "MRAPI_GET_METER_STATE",
                                           "MRAPI_GET_METER_EVENT",
                                           "MRAPI_GET_METER_READOUT",
                                           "MRAPI_RUN_SCAN_OF_METERS",
                                           "MRAPI_STOP_SCAN_OF_METERS",
                                           "MRAPI_RUN_SCAN_OF_CHANNELS",
                                           "MRAPI_STOP_SCAN_OF_CHANNELS",
                                           "EXTENDED_TESTMODE",
                                           "EXTENDED_TARVELO"};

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

// The application, the host window and a fresh folder (a mkdtemp pattern);
// the test makes module_ and the fixture ends it before the folder goes.
class TDriverWindowsTest : public ::testing::Test {
protected:
    TDriverWindowsTest(int& argc, char** argv, std::string tempPattern) : app_(argc, argv) {
        root_ = ::mkdtemp(tempPattern.data());
    }
    ~TDriverWindowsTest() override {
        module_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    void WhenShown(const QString& name, std::function<void(QDialog&)> act) {
        shown_ = false;
        dialogtest::WhenModalShown(name, std::move(act), 200, &shown_);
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
    std::intptr_t Host() { return reinterpret_cast<std::intptr_t>(&host_); }

    // Both setup exports called from a thread of their own (and then also,
    // when given) answer false, write nothing and show no window.
    void ExpectNoSetupWindowFromAnotherThread(const std::function<void()>& also = {}) {
        WhenShown("DiChnSetup", [](QDialog&) {});
        TSetupCall channel(""), meter("");
        bool channelOk = true, meterOk = true;
        std::thread([&] {
            channelOk = SetupChannel(channel);
            meterOk = SetupMeter(meter);
            if (also) also();
        }).join();
        EXPECT_FALSE(channelOk);
        EXPECT_FALSE(meterOk);
        EXPECT_EQ(U(channel.names.data()), "untouched");
        EXPECT_EQ(meter.meterType, -7);
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
        EXPECT_FALSE(shown_);
    }

    QApplication app_;
    QWidget host_;
    std::filesystem::path root_;
    std::unique_ptr<TModule> module_;
    bool shown_ = false;
};

}  // namespace windowstest
