/*
 * Tests how drivers are found, loaded, shared and called, using real shared libraries copied into
 * a fresh folder under /tmp. The fixture driver logs its start and end in init.txt of the data
 * folder, so a test can count initialisations from outside the driver. Tests first run
 * DiscoverDrivers, which fills the driver list, then acquire a driver or call a wrapper by ID, and
 * finally check use counts, handles, the log and the messages shown to the user. The list and the
 * message handler are reached through free functions and outlive a single test, so TearDown resets
 * both.
 */
#include "host/engine/drivers/Un_MrapiDriversManagement.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "framework/Un_MrapiErrors.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "platform/Pl_Library.h"
#include "host/engine/tests/CutLibrary.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// The error texts print this ID as four hex digits, so 0x77 shows up as $0077 in the test of a
// failed initialisation.
constexpr std::int32_t kFixtureId = 0x77;

// A driver folder with the fixture driver, a library without the identify
// export, a file that is no library, and a library whose name does not match.
class DriverBinding : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the template must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/vtrdrvXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        drivers_ = root_ / "bin";
        data_ = root_ / "data";
        fs::create_directories(drivers_);
        fs::create_directories(data_);
        fs::copy_file(FIXTURE_DRIVER, drivers_ / "vtr_fixture.so");
        fs::copy_file(FIXTURE_NOIDENT, drivers_ / "vtr_noident.so");
        // The same working driver under a name without the vtr_ prefix. Since its content would
        // identify correctly, only its name can keep it out of the list.
        fs::copy_file(FIXTURE_DRIVER, drivers_ / "other_fixture.so");
        std::ofstream(drivers_ / "vtr_garbage.so") << "not a library";
        SetDriverDataFolder(data_);
        // Missing-export messages are shown on the main thread only. Marking the thread that runs
        // the test lets messages_ receive them and makes a thread started by a test count as
        // another one.
        platform::MarkMainThread();
        SetUserMessageHandler([this](const std::string& m) { messages_.push_back(m); });
    }
    void TearDown() override {
        DriverList().Clear();
        // The installed handler holds a pointer to this fixture object, so it must be removed
        // before the object is destroyed.
        SetUserMessageHandler(nullptr);
        fs::remove_all(root_);
    }
    // Returns an empty string when init.txt does not exist, which is how a test sees that the
    // driver was never initialised.
    std::string InitLog() {
        std::ifstream in(data_ / "init.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path root_, drivers_, data_;
    std::vector<std::string> messages_;
};

}  // namespace

TEST_F(DriverBinding, DiscoveryListsOnlyLibrariesThatIdentify) {
    EXPECT_TRUE(DiscoverDrivers(drivers_));
    ASSERT_EQ(DriverList().GetCount(), 1);
    const TDriverItem item = DriverList().GetItem(0);
    EXPECT_EQ(item.id, kFixtureId);
    EXPECT_EQ(item.name, "Channel Driver Fixture");
    EXPECT_EQ(item.fileName, drivers_ / "vtr_fixture.so");
    EXPECT_EQ(item.handle, nullptr);
    EXPECT_EQ(InitLog(), "");  // identified without being initialised

    EXPECT_TRUE(DiscoverDrivers(drivers_));  // a second pass adds nothing
    EXPECT_EQ(DriverList().GetCount(), 1);
    // The data folder holds no library at this point, so a pass that finds nothing reports false.
    EXPECT_FALSE(DiscoverDrivers(data_));
    EXPECT_THROW(DriverList().GetItem(-1), EDriversManagmentError);
}

TEST_F(DriverBinding, TheSimulationDriverIsFoundBesideTheFixtures) {
    fs::copy_file(SIMULATION_DRIVER, drivers_ / "vtr_sml.so");
    // The simulation driver is copied together with its three .rof files, which are placed beside
    // the library.
    for (const char* f : {"amrmtp.rof", "amrmdm.rof", "amrcnd.rof"})
        fs::copy_file(fs::path(VTR_TEST_BIN_DIR) / f, drivers_ / f);
    EXPECT_TRUE(DiscoverDrivers(drivers_));
    ASSERT_EQ(DriverList().GetCount(), 2);
    const int index = DriverList().IndexOfID(2);
    ASSERT_GE(index, 0);
    EXPECT_EQ(DriverList().GetItem(index).name, "Channel Driver Simulation");
    // The simulation driver lacks MRAPI_CHANNEL_READOUT_REQUEST_DONE: ending
    // a request there is nothing to do and no message.
    const TModuleHandle m = AcquireDriver(0, 2, 0);
    ASSERT_NE(m, nullptr);
    MrapiChannelReadoutRequestDone(m, 1);
    EXPECT_TRUE(messages_.empty());
    std::string name, description;
    MrapiDescribeDriver(2, 0, name, description);
    EXPECT_EQ(description, "This driver is designed to simulate the reading of real meters.");
    ReleaseDriver(m);
    // Once the module is unloaded its old handle reaches no driver code.
    UnloadAllDrivers();
    MrapiChannelReadoutRequestDone(m, 1);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(DriverBinding, BannersComeFromAPictureBesideTheLibraryElseFromTheProgram) {
    fs::copy_file(SIMULATION_DRIVER, drivers_ / "vtr_sml.so");
    std::ofstream(drivers_ / "vtr_sml.png", std::ios::binary) << "\x89PNG driver picture";
    // This test program stands in for the main program: its picture lies beside it.
    fs::path programPicture = platform::ExecutablePath();
    programPicture.replace_extension(".bmp");
    std::ofstream(programPicture, std::ios::binary) << "BM program picture";
    EXPECT_TRUE(DiscoverDrivers(drivers_));
    // The picture is removed right after discovery. The banners checked next must therefore come
    // from the bytes held in the list, and the second discovery below finds no program picture.
    fs::remove(programPicture);
    const auto text = [](const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); };
    EXPECT_EQ(text(DriverList().GetItem(DriverList().IndexOfID(2)).banner), "\x89PNG driver picture");
    EXPECT_EQ(text(DriverList().GetItem(DriverList().IndexOfID(kFixtureId)).banner), "BM program picture");
    // Without either, no banner.
    DriverList().Clear();
    fs::remove(drivers_ / "vtr_sml.png");
    EXPECT_TRUE(DiscoverDrivers(drivers_));
    EXPECT_TRUE(DriverList().GetItem(DriverList().IndexOfID(2)).banner.empty());
}

TEST_F(DriverBinding, CopiesCutShortAreRefusedBeforeLoadingAndTheWholeDriverStays) {
    fs::copy_file(SIMULATION_DRIVER, drivers_ / "vtr_sml.so");
    const std::uint64_t end = enginetest::LoadableEnd(SIMULATION_DRIVER);
    // Keeps the fixed cuts at 100 and 4096 bytes well inside the mapped part, so that each cut
    // really removes something the loader needs.
    ASSERT_GT(end, 8192u);
    // Cut inside the headers, the code, the data and just before the end of
    // what the loader maps (debug sections may follow; they are never mapped).
    const std::vector<std::uint64_t> cuts = {100, 4096, end / 3, end / 2, end - 1};
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const fs::path cut = drivers_ / ("vtr_cut" + std::to_string(i) + ".so");
        enginetest::CopyCut(SIMULATION_DRIVER, cut, cuts[i]);
        try {
            platform::TLibrary library(cut);
            // ADD_FAILURE records the failure and lets the loop go on, so one run shows the
            // outcome for each cut length; FAIL would return at the first.
            ADD_FAILURE() << "a copy cut at " << cuts[i] << " of " << end << " mapped bytes was loaded";
        } catch (const platform::ELibraryError& e) {
            EXPECT_NE(std::string(e.what()).find(cut.string()), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(DiscoverDrivers(drivers_));
    // The two entries are the fixture and the whole simulation driver. The five cut copies still
    // lie in the folder under matching vtr_ names and must be skipped one by one without ending
    // the pass.
    EXPECT_EQ(DriverList().GetCount(), 2);
    const int sml = DriverList().IndexOfID(2);
    ASSERT_GE(sml, 0);
    EXPECT_EQ(DriverList().GetItem(sml).fileName, drivers_ / "vtr_sml.so");
    TModuleHandle handle = AcquireDriver(0, 2, 0);
    EXPECT_NE(handle, nullptr);
    ReleaseDriver(handle);
    UnloadAllDrivers();
}

TEST_F(DriverBinding, AcquireInitialisesOnceAndUnloadEndsTheDriver) {
    DiscoverDrivers(drivers_);
    const TModuleHandle a = AcquireDriver(0, kFixtureId, 0);
    const TModuleHandle b = AcquireDriver(0, kFixtureId, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(DriverList().GetItem(0).useCount, 2);
    EXPECT_TRUE(ReleaseDriver(a));
    // The release time stays 0 while one user remains. Only the release that brings the use count
    // from 1 to 0 sets it.
    EXPECT_EQ(DriverList().GetItem(0).lastRelease, 0);
    EXPECT_TRUE(ReleaseDriver(b));
    const TDriverItem released = DriverList().GetItem(0);
    EXPECT_EQ(released.useCount, 0);
    EXPECT_NE(released.lastRelease, 0);
    EXPECT_EQ(released.handle, a);  // stays loaded
    // A handle that belongs to no listed driver is answered with false and changes no use count.
    EXPECT_FALSE(ReleaseDriver(reinterpret_cast<TModuleHandle>(0x1234)));
    EXPECT_EQ(InitLog(), "init\n");

    UnloadAllDrivers();
    EXPECT_EQ(DriverList().GetItem(0).handle, nullptr);
    EXPECT_EQ(InitLog(), "init\ndone\n");
}

TEST_F(DriverBinding, ConcurrentFirstAcquisitionsInitialiseOnce) {
    DiscoverDrivers(drivers_);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread writes its own
    // element, so the results need no lock.
    std::vector<TModuleHandle> got(8);
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&got, i] { got[i] = AcquireDriver(0, kFixtureId, 0); });
    for (auto& t : threads) t.join();
    for (auto h : got) EXPECT_EQ(h, got[0]);
    EXPECT_EQ(DriverList().GetItem(0).useCount, 8);
    EXPECT_EQ(InitLog(), "init\n");
}

TEST_F(DriverBinding, AFailedInitialisationUnloadsAndIsTriedAgain) {
    DiscoverDrivers(drivers_);
    // The fixture driver fails its initialisation while a file of this name lies in its data
    // folder.
    std::ofstream(data_ / "fail-init") << "";
    EXPECT_EQ(AcquireDriver(0, kFixtureId, 0), nullptr);
    EXPECT_EQ(DriverList().GetItem(0).handle, nullptr);
    try {
        // By-ID wrappers acquire the driver themselves, so the null handle of the failed start
        // turns into an exception here.
        MrapiGetDriverInfo(kFixtureId, 0, 0);
        FAIL();
    } catch (const mrapi::EMrapiError& e) {
        EXPECT_STREQ(e.what(), "Driver with id $0077 is not completely installed. Contact driver supplier.");
    }
    fs::remove(data_ / "fail-init");
    EXPECT_NE(AcquireDriver(0, kFixtureId, 0), nullptr);
    // Two failed starts, one by AcquireDriver and one by the wrapper, and then the successful one.
    // No done line appears, because a start that failed is not ended.
    EXPECT_EQ(InitLog(), "init\ninit\ninit\n");
}

TEST_F(DriverBinding, UnknownDriverId) {
    DiscoverDrivers(drivers_);
    try {
        AcquireDriver(0, 0x12AB, 0);
        FAIL();
    } catch (const EDriversManagmentError& e) {
        EXPECT_STREQ(e.what(), "$12AB is unknown driver ID.");
    }
    std::string name, description;
    // An unknown ID keeps its own exception class when it passes through a wrapper; it does not
    // become the "not completely installed" error.
    EXPECT_THROW(MrapiDescribeDriver(0x12AB, 0, name, description), EDriversManagmentError);
}

TEST_F(DriverBinding, WrappersPassResultsAndDriverErrorsThrough) {
    DiscoverDrivers(drivers_);
    std::string name = "x", description = "y";
    MrapiDescribeDriver(kFixtureId, 0, name, description);
    EXPECT_EQ(name, "Channel Driver Fixture");
    EXPECT_EQ(description, "A driver for tests.");
    EXPECT_TRUE(MrapiGetDriverInfo(kFixtureId, 0, 0));
    EXPECT_FALSE(MrapiGetDriverInfo(kFixtureId, 0, 1));
    try {
        // The fixture answers query 0 with true, 1 with false and 9 with an error, so these calls
        // cover both results and the path that raises.
        MrapiGetDriverInfo(kFixtureId, 0, 9);
        FAIL();
    } catch (const mrapi::EMRAPIChannelSetupParamError& e) {
        EXPECT_STREQ(e.what(), "Setup is invalid");
    }
    EXPECT_EQ(DriverList().GetItem(0).useCount, 0);  // released also when the call raised
    EXPECT_TRUE(messages_.empty());
}

TEST_F(DriverBinding, AMissingExportGivesTheNeutralResultAndTellsOnlyTheMainThread) {
    DiscoverDrivers(drivers_);
    const TModuleHandle m = AcquireDriver(0, kFixtureId, 0);
    TMrapiMeterReadout readout{};
    EXPECT_EQ(MrapiGetMeterReadout(m, 1, &readout), rrNoSuchRequest);
    EXPECT_EQ(MrapiChannelReadoutRequest(m, u"", 0, 0, {}), -1);
    EXPECT_FALSE(MrapiCallExtendedFunction(kFixtureId, 0, "EXTENDED_NOTHING", u"", u"", {}));
    std::uint8_t state = 0x55;
    MrapiGetMeterState(m, 1, &state, nullptr);
    EXPECT_EQ(state, 0x55);  // outputs untouched
    // One message for each of the four calls above: meter readout, channel readout request,
    // extended function and meter state.
    EXPECT_EQ(messages_.size(), 4u);
    EXPECT_EQ(messages_[0], "Driver doesn't support this function.");

    // messages_ has no lock of its own; it is read again only after the join.
    std::thread worker([m] {
        TMrapiMeterReadout r{};
        EXPECT_EQ(MrapiGetMeterReadout(m, 1, &r), rrNoSuchRequest);
    });
    worker.join();
    EXPECT_EQ(messages_.size(), 4u);  // silent on other threads
    ReleaseDriver(m);
}

TEST(DriverOccurrenceText, TextsOfTheCodes) {
    // The codes 1 and 255 have no text of their own and show the fallback "Driver occurrence".
    const struct {
        std::uint8_t code;
        const char* text;
    } cases[] = {{0, "None"}, {8, "Meter was changed"}, {202, "Timeout exceeded"},
                 {207, "Collecting of latest buffered reading isn't supported"},
                 {210, "Complete run mode isn't supported"}, {1, "Driver occurrence"}, {255, "Driver occurrence"}};
    for (const auto& c : cases) EXPECT_EQ(DriverOccurrenceText(c.code), c.text) << int(c.code);
}
