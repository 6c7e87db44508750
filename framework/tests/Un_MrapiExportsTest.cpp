// The export layer through dlopen of the test driver: lifecycle, identity,
// information exports, the error export and the scan hooks of a driver
// without scan classes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "framework/Un_MrapiStrings.h"
#include "framework/tests/TestDriverHost.h"
#include "platform/Pl_Event.h"
#include "platform/Pl_Utf.h"

using namespace testhost;

namespace {

const std::string kLine1 = "0,1,1,1";
const std::string kMeter = "0,1,1,0,3,7";

std::u16string W(const std::string& s) { return platform::Utf8ToUtf16(s); }

}  // namespace

TEST(MrapiExports, IdentifyBeforeInit) {
    // Init is left out on purpose: a host must be able to ask a driver who it is before it decides
    // to use it.
    TTestDriverHost host;
    EXPECT_EQ(host.Get<TMrapiDriverVersion>("MRAPI_DRIVER_VERSION")(), 1);
    std::int32_t id = 0;
    std::vector<char16_t> name(kMrapiSetupBufferUnits), description(kMrapiSetupBufferUnits);
    host.Get<TMrapiIdentifyDriver>("MRAPI_IDENTIFY_DRIVER")(&id, name.data());
    EXPECT_EQ(id, 9);
    EXPECT_EQ(platform::Utf16ToUtf8(name.data()), "Channel Driver Test");
    host.Get<TMrapiDescribeDriver>("MRAPI_DESCRIBE_DRIVER")(name.data(), description.data());
    EXPECT_EQ(platform::Utf16ToUtf8(description.data()), "This driver is designed to test the driver framework.");
}

TEST(MrapiExports, InitCreatesTheDataFolderWithOrWithoutTrailingSeparator) {
    TTestDriverHost host;
    // Both spellings must lead to the same folder. The second round also covers an Init after Done
    // and a folder that already exists.
    for (const std::string root : {"a/b", "a/b/"}) {
        SCOPED_TRACE(root);
        const auto full = (host.Folder() / root).string();
        host.Init(full);
        EXPECT_EQ(host.LastError().first, 0);
        EXPECT_TRUE(std::filesystem::is_directory(host.Folder() / "a/b/vtr_testdrv"));
        EXPECT_GT(host.RequestChannel(kLine1), 0);
        host.Done();
    }
}

TEST(MrapiExports, InitThatCannotCreateTheFolderRaises) {
    TTestDriverHost host;
    // A regular file takes the place of the root folder, so nothing can be created beneath it. The
    // temporary stream closes the file at the end of this statement, before Init runs.
    std::ofstream(host.Folder() / "file") << "x";
    host.Init((host.Folder() / "file").string());
    const auto [errorClass, message] = host.LastError();
    EXPECT_EQ(errorClass, ecMrapiError);
    EXPECT_NE(message.find("Cannot create folder"), std::string::npos) << message;
    // Not initialised: requests are refused with an error, not a crash.
    EXPECT_EQ(host.RequestChannel(kLine1), -1);
    EXPECT_EQ(host.LastError().second, "The driver is not initialised");
}

TEST(MrapiExports, DoneJoinsEveryThreadAndTheLibraryUnloads) {
    std::thread([] {}).join();  // a sanitizer starts its own thread with the first one
    // Taken before the library is loaded, so that Done can be measured against it.
    const int before = ThreadCount();
    TTestDriverHost host;
    host.Init();
    // A reading in progress, a paused channel and a channel still collecting.
    const std::string slowMeter = "0,1,1,0,3,1,1,1,60000";
    const std::int32_t reading = host.RequestChannel(kLine1);
    const std::int32_t slow = host.Meter(reading, slowMeter);
    host.Completed(reading);
    const std::int32_t paused = host.RequestChannel("0,1,1,2");
    const std::int32_t slow2 = host.Meter(paused, slowMeter);
    host.Completed(paused);
    ASSERT_TRUE(host.WaitState(slow, [](std::uint8_t s) { return s == msBeingRead; }));
    ASSERT_TRUE(host.WaitState(slow2, [](std::uint8_t s) { return s == msBeingRead; }));
    // Getting the same id back shows that the running channel was reopened and no second one
    // started. This has to happen while slow2 is still being read; after the abort the channel
    // would otherwise end for lack of meters.
    ASSERT_EQ(host.RequestChannel("0,1,1,2"), paused);  // reopened: with its queue empty the thread pauses
    host.Abort(slow2);
    // 0xEE is what State returns for a request that no longer exists, so from here the queue of
    // this channel is empty.
    ASSERT_TRUE(WaitFor([&] { return host.State(slow2) == 0xEE; }));
    ASSERT_GT(host.RequestChannel("0,1,1,3"), 0);
    EXPECT_GT(ThreadCount(), before);
    const auto start = std::chrono::steady_clock::now();
    host.Done();
    // The running reading has a delay of 60000, so Done can only return this quickly if it breaks
    // the reading off.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A joined thread may still be listed for a moment while the kernel
    // releases it (also the one started above, when "before" was taken).
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= before; }, std::chrono::seconds(2))) << ThreadCount();
    // Unloading comes last because a thread still executing library code would crash once that
    // code is unmapped.
    EXPECT_TRUE(host.Unload());
}

TEST(MrapiExports, InformationQueries) {
    TTestDriverHost host;
    // None of these queries needs Init, as they answer from the setup text and the driver's fixed
    // abilities.
    const auto driverInfo = host.Get<TMrapiGetDriverInfo>("MRAPI_GET_DRIVER_INFO");
    const auto channelInfo = host.Get<TMrapiGetChannelInfo>("MRAPI_GET_CHANNEL_INFO");
    const auto meterInfo = host.Get<TMrapiGetMeterInfo>("MRAPI_GET_METER_INFO");
    EXPECT_TRUE(driverInfo(dqChannelSearch));
    EXPECT_TRUE(driverInfo(dqActiveMode));
    EXPECT_FALSE(driverInfo(dqPassiveMode));
    // A query number the driver does not know is answered with no, not with an error.
    EXPECT_FALSE(driverInfo(77));

    const struct {
        const char* name;
        std::string setup;
        std::uint8_t query;
        bool answer;
    } channelCases[] = {
        {"valid setup", kLine1, cqSetupValid, true},
        {"refused setup", "0,1,1,1,5,1", cqSetupValid, false},
        {"driver's answer", kLine1, cqCompleteRunMode, true},
        {"driver's no", kLine1, cqPassiveMode, false},
        {"query above 8", kLine1, 9, false},
        {"empty text", "", cqSetupValid, false},
    };
    for (const auto& c : channelCases) {
        SCOPED_TRACE(c.name);
        // The string made by W lives until the end of the full expression, so the pointer stays
        // valid for the duration of the call.
        EXPECT_EQ(channelInfo(W(c.setup).c_str(), c.query) != 0, c.answer);
    }
    EXPECT_TRUE(meterInfo(W(kMeter).c_str(), mqSetupValid));
    EXPECT_FALSE(meterInfo(W(kMeter).c_str(), 1));
    EXPECT_FALSE(meterInfo(u"", mqSetupValid));
}

// Each export hands its failure over once, with the class and text the
// host raises again; the library goes on working afterwards.
TEST(MrapiExports, UndecodableSetupsHandTheirErrorOver) {
    TTestDriverHost host;
    host.Init();
    const struct {
        const char* name;
        // The neutral answer depends on the export: -1 where an id is returned, and false or 0
        // where the result is a yes or no.
        std::function<bool()> call;  // true when the neutral answer came
        std::int32_t errorClass;
        std::string message;
    } cases[] = {
        {"empty channel setup", [&] { return host.RequestChannel("") == -1; }, ecChannelSetupParamError,
         "Setup must be filled"},
        {"refused channel setup", [&] { return host.RequestChannel("0,1,1,1,5,1") == -1; },
         ecChannelSetupParamError, "Setup is invalid"},
        {"number that is not one", [&] { return host.RequestChannel("0,1,1,x") == -1; }, ecConvertError,
         "'x' is not a valid integer value"},
        {"empty meter setup",
         [&] {
             // No channel 1 has been opened, yet the expected error is about the setup: the empty
             // setup is reported ahead of the unknown channel.
             std::int32_t id = 0, d = 0;
             return !host.RequestMeter(1, "", "", -1, id, d);
         },
         ecMeterSetupParamError, "Setup must be filled"},
        {"channel info with a bad number",
         [&] { return host.Get<TMrapiGetChannelInfo>("MRAPI_GET_CHANNEL_INFO")(u"0,1,2,y", 0) == 0; },
         ecConvertError, "'y' is not a valid integer value"},
        {"scan of meters, empty setup",
         [&] {
             return host.Get<TMrapiRunScanOfMeters>("MRAPI_RUN_SCAN_OF_METERS")(u"", {}, {}, {}, {}) == -1;
         },
         ecChannelSetupParamError, "Setup must be filled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.call());
        // Fetch the error directly after the call, on the same thread, because the next export
        // would clear it.
        const auto [errorClass, message] = host.LastError();
        EXPECT_EQ(errorClass, c.errorClass);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(host.LastError().first, 0) << "taken once";
    }
    // Errors belong to the thread that caused them.
    EXPECT_EQ(host.RequestChannel(""), -1);
    std::thread([&] { EXPECT_EQ(host.LastError().first, 0); }).join();
    // The other thread's query must not have taken this thread's error away.
    EXPECT_EQ(host.LastError().first, ecChannelSetupParamError);

    const std::int32_t channel = host.RequestChannel(kLine1);
    ASSERT_GT(channel, 0);
    platform::TEvent event;
    const std::int32_t meter = host.Meter(channel, kMeter, event.Handle());
    host.Completed(channel);
    EXPECT_TRUE(event.Wait(std::chrono::seconds(10)));
    auto readout = NewReadout();
    EXPECT_EQ(host.Readout(meter, *readout), rrCopied);
}

TEST(MrapiExports, ScanExportsWithoutScanClasses) {
    TTestDriverHost host;
    host.Init();
    // With a valid setup the missing scan classes are an ordinary refusal, so -1 comes without an
    // error. An empty setup raises one.
    EXPECT_EQ(host.Get<TMrapiRunScanOfMeters>("MRAPI_RUN_SCAN_OF_METERS")(W(kLine1).c_str(), {}, {}, {}, {}), -1);
    EXPECT_EQ(host.LastError().first, 0);
    // No scan is running, so the stop calls here and below only have to return.
    host.Get<TMrapiStopScanOfMeters>("MRAPI_STOP_SCAN_OF_METERS")(1);
    EXPECT_FALSE(host.Get<TMrapiRunScanOfChannels>("MRAPI_RUN_SCAN_OF_CHANNELS")({}, {}, {}));
    host.Get<TMrapiStopScanOfChannels>("MRAPI_STOP_SCAN_OF_CHANNELS")();
    // Filling the buffer with 'x' proves that the export wrote the terminator of the empty list
    // itself.
    std::vector<char16_t> list(kMrapiExtendedListUnits, u'x');
    EXPECT_TRUE(host.Get<TMrapiGetExtendedFunctions>("MRAPI_GET_EXTENDED_FUNCTIONS")(0, list.data()));
    EXPECT_EQ(list[0], u'\0');
}

TEST(MrapiExports, CounterListOfAMeterType) {
    TDefinitions defs;
    defs.meterTypes =
        "[Driver_$0009]\nMeters=$0101\n[Meters]\n$0101=Test meter\n[Meter_$0101]\nCounters=8;64\nSetups=5\n";
    defs.counters = "[Counter_8]\nName=Energy\nCode=E\nMedium=1\n[Counter_64]\nName=Tariff 1\nMedium=1\n";
    defs.mediums = "[ValueType]\n$0001=0\n";
    TTestDriverHost host(defs);
    host.Init();
    // The export receives no buffer size, so the caller has to provide room for the maximum number
    // of counters.
    std::vector<TMrapiCounterInfo> items(kMrapiMaxCounters);
    std::int32_t count = -1;
    const auto list = host.Get<TMrapiGetCounterList>("MRAPI_GET_COUNTER_LIST");
    ASSERT_TRUE(list(W("0,1,1,0,2,257").c_str(), items.data(), &count));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(items[0].counterType, 8);
    // Setups=5 holds a single value, which goes to the first counter. The second has none and gets
    // 1.
    EXPECT_EQ(items[0].setupEntry, 5);
    EXPECT_EQ(Text(items[1].name), "Tariff 1");
    EXPECT_EQ(items[1].setupEntry, 1);
    EXPECT_FALSE(list(u"", items.data(), &count));
    EXPECT_EQ(host.LastError(), std::make_pair(std::int32_t{ecMeterSetupParamError}, std::string("Setup must be filled")));
}
