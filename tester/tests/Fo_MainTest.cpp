// The tester's window over real drivers: the simulation driver, a driver that
// never finishes a reading, one without identification, and a file that is
// no library. Every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <zip.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <thread>

#include "drivers/simulation/Un_DrvSetup.h"
#include "framework/Un_MrapiStrings.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/settings/Unit_PlxUtils.h"
#include "platform/Pl_Library.h"
#include "platform/Pl_Utf.h"
#include "tester/Di_Splash.h"
#include "tester/Fo_Main.h"

namespace fs = std::filesystem;
using namespace tester;

namespace {

// Builds the application object on the first call and returns that one afterwards. QApplication
// keeps a reference to argc and uses argv for as long as it lives, so these are statics too and
// not locals. The object is never deleted and lasts until the process ends, across all tests.
QApplication& App() {
    static int argc = 1;
    static char name[] = "testertest";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Waits by running the event loop in short rounds, so timers and queued calls of the window still
// arrive. The predicate is asked first, so a condition that already holds returns true without
// waiting, and it is asked once more before a timeout counts as failure. With a predicate that is
// always false it serves as a pause: Until([] { return false; }, 250) keeps the window alive for
// about 250 ms.
bool Until(const std::function<bool()>& pred, int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Lets events that are already queued reach the window, in twenty rounds that each end early when
// nothing is pending. It is no wait for work still running on another thread; use Until for that,
// then Drain for the lines that work has posted.
void Drain() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Reads to the end of the stream without asking for a size, because files under /proc report a
// size of 0. Binary mode and std::string keep embedded NULs, which the command line check of the
// last test needs. A file that can't be opened gives an empty string.
std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TMessage {
    std::string title, text;
    bool warning;
};

// Gives each test its own folder tree and replaces the window's static hooks, so messages, opened
// files and the export choice pass through members here. The usual path is WriteIni, then Start,
// then a command on the window, then Results, Details or messages. The hooks capture this fixture,
// so the window must be destroyed while the fixture is still alive, which TearDown does.
class Tester : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        platform::MarkMainThread();
        static const fs::path base = fs::temp_directory_path();  // before TMPDIR points into a test's folder
        // mkdtemp overwrites the six X in place, hence the writable copy in t.
        std::string t = (base / "vtrtstrXXXXXX").string();
        root = mkdtemp(t.data());
        // These variables must be set before a window or a registry object is made: settings and
        // driver data then land below root, a test finds no setups of an earlier one, and the
        // user's own folders stay untouched.
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        // The environment outlives a test. The test of the driver that never sets its event leaves
        // this variable set, so it is removed here for whichever test runs next.
        unsetenv("VTR_FIXTURE_DURATION");
        // Creates the folder TMPDIR names; WriteIni needs it, as an ofstream doesn't create
        // folders.
        fs::create_directories(root / "tmp");
        // Records the message and returns at once, so a command that refuses carries on without a
        // click. Tests compare the whole list, which also proves that no further message came.
        TFoMain::ShowMessage = [this](QWidget*, const QString& title, const QString& text, bool warning) {
            messages.push_back({title.toStdString(), text.toStdString(), warning});
        };
        TFoMain::OpenFile = [this](const fs::path& file) {
            opened.push_back(file);
            return desktopOpens;
        };
        // Hands out what exportChoice holds at the moment of the call, so a test sets it before
        // each Export().
        TFoMain::AskExport = [this](QWidget*) { return exportChoice; };
    }
    void TearDown() override {
        // The window goes before its folder: its shutdown still stores the toolbars' places and
        // stops a running scan.
        window.reset();
        fs::remove_all(root);
    }

    // A delay of 0 lets a reading finish at once, while 3000 or 20000 keep a scan or reading busy
    // long enough to be stopped. The buffered flag switches both kinds of buffered reading
    // together.
    static sml::TDrvChannelSetup Channel(int delay, bool buffered = true) {
        sml::TDrvChannelSetup c;
        c.simulatedDelay = delay;
        c.latestBufferedSupported = c.allBufferedSupported = buffered;
        return c;
    }
    // The meter ID set here comes back in the readouts as "Meter ID: 00000042", which the reading
    // test counts.
    static sml::TDrvMeterSetup Meter() {
        sml::TDrvMeterSetup m;
        m.meterType = 1;
        m.address = 5;
        m.meterId = "00000042";
        m.fabricationNumber = "FN42";
        return m;
    }
    // Writes the setups file a tester is started with. The section has to be the driver's name
    // exactly, or the window takes no setups from it. The default file name is the same on each
    // call, so a second call within a test overwrites the first file unless it passes another
    // name.
    fs::path WriteIni(const std::string& section, const std::string& channel, const std::string& channelText,
                      const std::string& meter, const std::string& meterText,
                      const std::string& name = "mrapitst.ini") {
        const fs::path file = root / "tmp" / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a window reads it.
        std::ofstream(file) << "[" << section << "]\nChannel setup=" << channel
                            << "\nChannel setup text=" << channelText << "\nMeter setup=" << meter
                            << "\nMeter setup text=" << meterText << "\n";
        return file;
    }
    fs::path SimulationIni(int delay, bool buffered = true) {
        const auto c = Channel(delay, buffered);
        return WriteIni("Channel Driver Simulation", sml::ChannelSetupToStr("", c),
                        sml::ChannelSetupSummary(c), sml::MeterSetupToStr("", Meter()), "Heat meter 5");
    }
    // Replaces the current window by a new one, so a reference returned by an earlier Start is
    // dangling afterwards. The old window is destroyed before the messages are cleared: what
    // remains in the list comes from the new window, including what it reported while it was being
    // constructed. The arguments leave out the program name: driver file, a second argument, ini
    // path.
    TFoMain& Start(const std::vector<std::string>& args) {
        window.reset();
        messages.clear();
        window = std::make_unique<TFoMain>(*ParseTesterCommandLine(args));
        window->show();
        Drain();
        return *window;
    }
    // Takes a copy of the texts in the line store, not of what the pane shows; the colours are
    // dropped, so tests that check a colour go to ResultsLines() directly.
    std::vector<std::string> Results() const {
        std::vector<std::string> out;
        for (const auto& l : window->ResultsLines().Copy()) out.push_back(l.text);
        return out;
    }
    std::vector<std::string> Details() const {
        std::vector<std::string> out;
        for (const auto& l : window->DetailsLines().Copy()) out.push_back(l.text);
        return out;
    }
    // Counts lines that contain the part anywhere; a line with the part twice counts once. A text
    // with line breaks inside is one line here.
    static int CountOf(const std::vector<std::string>& lines, const std::string& part) {
        int n = 0;
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> out;
        for (const auto& m : messages) out.push_back(m.text);
        return out;
    }
    // Qt gives a widget the keyboard focus only inside the active window, so the window is
    // activated first. Drain lets the focus change arrive before the test acts on the pane, which
    // Export depends on for choosing what it exports.
    void Focus(QWidget* pane) {
        QApplication::setActiveWindow(window.get());
        pane->setFocus();
        Drain();
    }
    // Only says that no reading is running, so it is also true at once after a StartReading that
    // was refused. Tests tell the two apart by the result lines.
    bool ReadingEnds(int timeoutMs = 10000) {
        return Until([&] { return !window->ReadingRunning(); }, timeoutMs);
    }

    fs::path root;
    std::unique_ptr<TFoMain> window;
    std::vector<TMessage> messages;
    std::vector<fs::path> opened;
    // The answer of the OpenFile hook; false plays a desktop that has no program for the file. The
    // path is recorded in both cases.
    bool desktopOpens = true;
    std::optional<TTesterExportChoice> exportChoice;
};

// The line that closes a block in the panes; the shorter line of 36 dashes appears inside one.
const std::string kDashes54(54, '-');

}  // namespace

// The second argument is no number here, and the driver still gets id 2, so the id comes from the
// driver itself and not from the command line.
TEST_F(Tester, StartsFromTheIniFileDeletesItAndBindsTheDriver) {
    const auto c = Channel(0);
    const fs::path ini = SimulationIni(0);
    TFoMain& w = Start({SIMULATION_DRIVER, "anything", ini.string()});
    // The text after << is evaluated only when the check fails, so MessageTexts()[0] is not
    // reached with an empty list.
    EXPECT_TRUE(messages.empty()) << MessageTexts()[0];
    EXPECT_FALSE(fs::exists(ini));
    EXPECT_EQ(w.DriverId(), 2);
    EXPECT_EQ(w.windowTitle(), "Vantor Driver Tester: Channel Driver Simulation");
    EXPECT_EQ(w.ChannelSetupText(), sml::ChannelSetupToStr("", c));
    EXPECT_EQ(w.ChannelSetupLine().toStdString(), sml::ChannelSetupSummary(c));
    EXPECT_EQ(w.MeterSetupLine(), "Heat meter 5");
    EXPECT_TRUE(w.ChannelActiveMode());
    EXPECT_FALSE(w.ChannelPassiveMode());
    EXPECT_TRUE(
        fs::is_directory(root / "data" / "Vantor 1" / "vtr_sml"));  // the driver's data below the root
    ASSERT_EQ(w.ExtendedItemCount(), 2);
    EXPECT_EQ(w.ExtendedMenu()->actions()[0]->text(), "Run driver in test mode");
    // Brings the actions up to date by a direct call, so the checks below don't depend on when the
    // window does it by itself.
    w.UpdateActions();
    EXPECT_TRUE(w.Action("Start reading")->isEnabled());
    EXPECT_FALSE(w.Action("Stop reading")->isEnabled());
    EXPECT_FALSE(w.Action("Start receive")->isEnabled());

    // A second tester with the same path finds nothing: empty setups, refusals.
    TFoMain& again = Start({SIMULATION_DRIVER, "0", ini.string()});
    EXPECT_EQ(again.ChannelSetupLine(), "");
    // The first window deleted the ini and the settings hold no setup, so the reading is refused
    // before the results pane gets a line.
    again.StartReading(1);
    EXPECT_TRUE(Results().empty());
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"Unable to start reading. It's necessary to set up the channel."});
    EXPECT_FALSE(again.ReadingRunning());
}

// A symbolic link is neither followed nor removed, and the results pane says so. An ordinary file
// is deleted even when its section doesn't fit: "Channel Driver Sim" is only the beginning of the
// driver's name, which is not enough for a match.
TEST_F(Tester, ALinkAsTheIniPathIsLeftAloneAndAMismatchedSectionGivesNothing) {
    const fs::path target = SimulationIni(0);
    const fs::path link = root / "tmp" / "link.ini";
    fs::create_symlink(target, link);
    TFoMain& w = Start({SIMULATION_DRIVER, "0", link.string()});
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(w.ChannelSetupLine(), "");
    EXPECT_EQ(Results(), std::vector<std::string>{"The setups file " + link.string() +
                                                  " is ignored: it is a symbolic link"});

    const fs::path other = WriteIni("Channel Driver Sim", "0,1", "text", "0,0,1", "meter", "other.ini");
    Start({SIMULATION_DRIVER, "0", other.string()});
    EXPECT_EQ(window->ChannelSetupLine(), "");
    EXPECT_FALSE(fs::exists(other));
}

TEST_F(Tester, WithoutAnIniTheSetupsComeFromTheSettings) {
    // The settings key is composed from the application information, so this has to come before
    // the registry object. Otherwise the values below could go to another key than the one the
    // window reads.
    engine::InitApplicationInfo(platform::ExecutablePath());
    engine::AppFileDescription = "Vantor Driver Tester";
    const auto c = Channel(0);
    {
        engine::TRovRegCurrentUser registry;
        EXPECT_EQ(engine::RegistryRootKey, "\\Software\\Vantor Driver Tester\\1.0");
        registry.WriteString("Channel Driver Simulation", "Channel setup", sml::ChannelSetupToStr("", c));
        registry.WriteString("Channel Driver Simulation", "Channel setup text", "from settings");
        // A meter text without a setup must not be shown: the window's meter line stays empty and
        // meter commands are refused.
        registry.WriteString("Channel Driver Simulation", "Meter setup", "");
        registry.WriteString("Channel Driver Simulation", "Meter setup text", "a text without a setup");
    }
    TFoMain& w = Start({SIMULATION_DRIVER});
    EXPECT_EQ(w.ChannelSetupLine(), "from settings");
    EXPECT_TRUE(w.ChannelActiveMode());
    EXPECT_EQ(w.MeterSetupLine(), "");
    w.GetCounterNames();
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"Unable to get counter names. It's necessary to set up the meter."});
}

TEST_F(Tester, AReadingInEachModePrintsItsBlocksAndTheDriverTrace) {
    TFoMain& w = Start({SIMULATION_DRIVER, "0", SimulationIni(0).string()});
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        w.ResultsLines().Clear();
        w.DetailsLines().Clear();
        w.StartReading(mode);
        ASSERT_TRUE(ReadingEnds());
        Drain();
        const auto r = Results();
        // Stops the test here if lines are missing, as front() and back() below need a list that
        // isn't empty.
        ASSERT_GE(r.size(), 8u);
        EXPECT_EQ(r.front(), "Reading in progress ");
        EXPECT_GE(CountOf(r, "Reading result: OK"), 1);
        EXPECT_EQ(CountOf(r, "Reading result: All readouts processed"), 1);
        EXPECT_GE(CountOf(r, "Counter  1: "), 1);
        // The number of readouts depends on the mode, so the check is a relation: each readout
        // with an OK result has exactly one meter ID line.
        EXPECT_EQ(CountOf(r, "Meter ID: 00000042"), CountOf(r, "Reading result: OK"));
        EXPECT_EQ(r.back(), kDashes54);
        EXPECT_FALSE(Details().empty());
        EXPECT_FALSE(w.ReadingStatus().isEmpty());
        // Compares the line store with the pane's model; they agree only after the Drain above has
        // let the model catch up.
        EXPECT_EQ(w.ResultsPane()->model()->rowCount(), static_cast<int>(r.size()));
    }
    EXPECT_TRUE(messages.empty());
    // A picture of the window after the readings, for a look under a real display.
    if (const char* shot = std::getenv("VTR_TESTER_SCREENSHOT")) {
        w.resize(1280, 760);
        Drain();
        w.grab().save(shot);
    }

    // Without buffered readings the buffered command falls back to a current reading.
    TFoMain& plain = Start({SIMULATION_DRIVER, "0", SimulationIni(0, false).string()});
    // Mode 2 asks for the latest buffered reading, which this setup switches off. The refusal is a
    // red line and 36 dashes, after which the ordinary reading starts in the same call.
    plain.StartReading(2);
    ASSERT_TRUE(ReadingEnds());
    const auto lines = plain.ResultsLines().Copy();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Collecting of latest buffered reading isn't supported");
    EXPECT_EQ(lines[0].colour, clRed);
    EXPECT_EQ(lines[1].text, std::string(36, '-'));
    EXPECT_EQ(lines[2].text, "Reading in progress ");
}

// The driver's delay of 20000 keeps the reading busy, and the pause of 250 ms lets it get under
// way before the stop. The limit is 700 ms and not 100, since the measured time includes Until's
// polling rounds. An aborted reading leaves its first line and the closing dashes, without a
// result line.
TEST_F(Tester, StopReadingAbortsWithinAbout100ms) {
    TFoMain& w = Start({SIMULATION_DRIVER, "0", SimulationIni(20000).string()});
    w.StartReading(1);
    ASSERT_TRUE(w.ReadingRunning());
    w.UpdateActions();
    EXPECT_TRUE(w.Action("Stop reading")->isEnabled());
    EXPECT_FALSE(w.Action("Start reading")->isEnabled());
    Until([] { return false; }, 250);
    const auto start = std::chrono::steady_clock::now();
    w.StopReading();
    ASSERT_TRUE(ReadingEnds(2000));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(700));
    Drain();
    EXPECT_EQ(Results(), (std::vector<std::string>{"Reading in progress ", kDashes54}));
}

TEST_F(Tester, MeterScanChannelSearchAndReceiveWithTheSimulationDriver) {
    TFoMain& w = Start({SIMULATION_DRIVER, "0", SimulationIni(0).string()});
    w.StartMeterScan();
    ASSERT_TRUE(w.MeterScanRunning());
    w.UpdateActions();
    EXPECT_FALSE(w.Action("Start reading")->isEnabled());
    EXPECT_TRUE(w.Action("Stop scan meters")->isEnabled());
    // A reading and a scan exclude each other: the refusal is reported by message and the scan
    // goes on, as the wait below shows.
    w.StartReading(1);
    EXPECT_EQ(MessageTexts().back(), "Unable to start reading. Scan is running.");
    ASSERT_TRUE(Until([&] { return !w.MeterScanRunning(); }, 30000));
    Drain();
    auto r = Results();
    ASSERT_EQ(CountOf(r, "Number of detected meters : "), 1);
    // Looks for a line that begins with the text; rfind(text, 0) can only match at position 0. The
    // ASSERT before it makes sure there is such a line before the iterator is dereferenced.
    const auto summary = std::find_if(r.begin(), r.end(), [](const std::string& l) {
        return l.rfind("Number of detected meters : ", 0) == 0;
    });
    EXPECT_NE(*summary, "Number of detected meters : 0");
    EXPECT_EQ(*(summary + 1), kDashes54);
    EXPECT_EQ(*(summary + 2), "");
    EXPECT_EQ(*(summary + 3), "");
    const auto counter = std::find_if(r.begin(), r.end(),
                                      [](const std::string& l) { return l.rfind("Counter  1: ", 0) == 0; });
    ASSERT_NE(counter, r.end());
    // The full stop marks a counter line printed for a scanned meter.
    EXPECT_EQ(counter->back(), '.');

    w.ResultsLines().Clear();
    w.StartChannelSearch();
    ASSERT_TRUE(Until([&] { return !w.ChannelScanRunning(); }, 30000));
    Drain();
    r = Results();
    EXPECT_EQ(CountOf(r, "Number of detected channels : 2"), 1);

    // The refused reading during the scan is still in the list and would spoil the comparison
    // below.
    messages.clear();
    w.StartReceive();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Driver doesn't support this function."});
    EXPECT_FALSE(w.ReceiveRunning());
}

TEST_F(Tester, StoppingAScanWindsItUpOnceAndClosingTheWindowStopsARunningScan) {
    TFoMain& w = Start({SIMULATION_DRIVER, "0", SimulationIni(3000).string()});
    w.StartMeterScan();
    ASSERT_TRUE(w.MeterScanRunning());
    Until([] { return false; }, 100);
    w.StopMeterScan();
    ASSERT_TRUE(Until([&] { return !w.MeterScanRunning(); }, 5000));
    Until([] { return false; }, 300);  // a late end report would raise the scan-procedure error
    // The stop and the scan's own end must not both write a summary, so the count is exactly 1
    // after the extra wait.
    EXPECT_EQ(CountOf(Results(), "Number of detected meters : "), 1);
    EXPECT_TRUE(messages.empty()) << MessageTexts()[0];

    w.StartMeterScan();
    ASSERT_TRUE(w.MeterScanRunning());
    window.reset();  // the scan is stopped and the driver done before the panes go
    // Destroying the window also empties the driver list, which is shared by the whole process and
    // has to be clean for the next window.
    EXPECT_EQ(engine::DriverList().GetCount(), 0);
}

// The last field of the channel setup, "abc", can't be converted. The window reports that by
// message while it starts, but the later request throws through StartReading to the caller. Both
// the running state and the driver's use count must be back to rest by then; a count left above 0
// would mean the driver still counts as in use.
TEST_F(Tester, ARequestThatRaisesEndsTheReadingAndTheDriverUse) {
    const fs::path ini = WriteIni("Channel Driver Simulation", "0,1,131072,abc", "broken",
                                  sml::MeterSetupToStr("", Meter()), "Heat meter 5");
    TFoMain& w = Start({SIMULATION_DRIVER, "0", ini.string()});
    EXPECT_EQ(w.MeterSetupLine(), "Heat meter 5");  // the refused channel setup leaves the meter's
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"'abc' is not a valid integer value"});
    EXPECT_THROW(w.StartReading(1), std::exception);
    EXPECT_FALSE(w.ReadingRunning());
    EXPECT_EQ(engine::DriverList().GetItem(0).useCount, 0);
}

// Accepts or rejects the first modal dialog once it is up: the driver's own setup dialog.
int dialogsShown = 0;
// Has to be called before the command that opens the dialog, because that command returns only
// after the dialog closes; the timers then fire inside the dialog's own event loop. It asks up to
// 300 times, 10 ms apart, so it gives up after about 3 seconds. Each call handles one dialog. The
// function captures the pointer to itself so that it can schedule its next round after this call
// has returned.
void WhenDialogShown(bool accept) {
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [accept, tries, poll] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            if (++*tries < 300) QTimer::singleShot(10, *poll);
            return;
        }
        // Lets a test notice a dialog that was rejected and so changed nothing.
        ++dialogsShown;
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    };
    QTimer::singleShot(0, *poll);
}

TEST_F(Tester, ASetupEditedInTheDriversDialogIsRememberedUnderTheDriversName) {
    TFoMain& w = Start({SIMULATION_DRIVER, "0", SimulationIni(0).string()});
    const std::string before = w.ChannelSetupText();
    WhenDialogShown(false);
    w.ChannelSetup();
    EXPECT_EQ(w.ChannelSetupText(), before);
    // A rejected dialog must not write to the settings. ValueExists tells a value that was never
    // stored from one stored empty.
    EXPECT_FALSE(engine::AppRegistry->ValueExists("Channel Driver Simulation", "Channel setup"));

    WhenDialogShown(true);
    w.ChannelSetup();
    EXPECT_FALSE(w.ChannelSetupLine().isEmpty());
    // Accepting stores the setup even though nothing was edited. The default "?" shows up in the
    // comparison if the value is absent.
    EXPECT_EQ(engine::AppRegistry->ReadString("Channel Driver Simulation", "Channel setup", "?"),
              w.ChannelSetupText());
    EXPECT_EQ(engine::AppRegistry->ReadString("Channel Driver Simulation", "Channel setup text", "?"),
              w.ChannelSetupLine().toStdString());
    EXPECT_TRUE(w.ChannelActiveMode());
    WhenDialogShown(true);
    w.MeterSetup();
    EXPECT_EQ(engine::AppRegistry->ReadString("Channel Driver Simulation", "Meter setup text", "?"),
              w.MeterSetupLine().toStdString());
    // The driver's own about box, closed again.
    WhenDialogShown(true);
    w.AboutDriver();
    EXPECT_TRUE(messages.empty());

    // Clicking the channel's line opens its setup too.
    const int shown = dialogsShown;
    WhenDialogShown(false);
    QLabel* line = nullptr;
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->text() == w.ChannelSetupLine()) line = l;
    ASSERT_NE(line, nullptr);
    // The setup opens on the release of the button. sendEvent delivers directly, so by the time it
    // returns the dialog has been opened and rejected and the counter has moved.
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(line, &click);
    EXPECT_EQ(dialogsShown, shown + 1);

    // The toolbars' places are kept at shutdown.
    window.reset();
    // The window has been destroyed, so a fresh registry object reads what its shutdown left in
    // the settings.
    engine::TRovRegCurrentUser registry;
    EXPECT_FALSE(registry.ReadString("TFoMain\\Toolbars", "State", "").empty());
}

TEST_F(Tester, TheSplashClosesItselfASecondIntoTheEventLoop) {
    // A QPointer turns null when its object is deleted, so the last check proves that the splash
    // deletes itself and isn't merely hidden. It must outlive the first 600 ms and be gone within
    // 3 seconds after that.
    QPointer<TDiSplash> splash = new TDiSplash();
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->size(), QSize(384, 380));
    Until([] { return false; }, 600);
    EXPECT_FALSE(splash.isNull());
    EXPECT_TRUE(Until([&] { return splash.isNull(); }, 3000));
}

TEST_F(Tester, InformationTextsCounterLinesAndPaneLimits) {
    TFoMain& w = Start({SIMULATION_DRIVER, "0", SimulationIni(0).string()});
    w.DriverVersion();
    w.IdentifyDriverCommand();
    w.DescribeDriver();
    w.DriverFeatures();
    w.MeterFeatures();
    // One message for each of the five commands, in the order of the calls; index 3 below is
    // therefore the driver features.
    EXPECT_EQ(MessageTexts(),
              (std::vector<std::string>{
                  "Version 1", "Driver: $0002 - Channel Driver Simulation",
                  "Driver: Channel Driver Simulation. This driver is designed to simulate the reading "
                  "of real meters.",
                  "Channel scanning: Yes\nActive (transmitter) mode supported: Yes\nPassive (receiver) "
                  "mode supported: No\n",
                  "Setup is valid: Yes\n"}));
    EXPECT_EQ(messages[3].title, "Driver features");
    w.GetCounterNames();
    Drain();
    auto r = Results();
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[0], "Meter: Heat meter 5");
    EXPECT_EQ(r[1].rfind("  Counter  1: ", 0), 0u) << r[1];
    EXPECT_EQ(r[r.size() - 2], kDashes54);
    EXPECT_EQ(r.back(), "");

    // Delete in a pane empties that pane only; the 4,098th line drops the first.
    w.AddDetailsLine("kept", clWindowText);
    Focus(w.ResultsPane());
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // Sends the key straight to the pane, then checks both stores: the line "kept" in the details
    // must survive.
    QApplication::sendEvent(w.ResultsPane(), &del);
    EXPECT_EQ(w.ResultsLines().Count(), 0u);
    EXPECT_GE(w.DetailsLines().Count(), 1u);
    for (int i = 1; i <= 4098; ++i) w.AddResultsLine("line " + std::to_string(i), clWindowText);
    Drain();
    EXPECT_EQ(w.ResultsLines().Count(), 4097u);
    EXPECT_EQ(w.ResultsLines().Line(0).text, "line 2");
    EXPECT_EQ(w.ResultsPane()->model()->rowCount(), 4097);
}

TEST_F(Tester, ExtendedFunctionsByGroupAndTheCounterListOfAnOddDriver) {
    const fs::path ini = WriteIni("Channel Driver Silent", "1,2", "line one", "0,0,1", "meter one");
    TFoMain& w = Start({SILENT_DRIVER, "0", ini.string()});
    // The separator between two groups counts as an item: two functions in groups 0 and 2 make
    // three.
    ASSERT_EQ(w.ExtendedItemCount(), 3);  // group 0, a separator, group 2
    const auto actions = w.ExtendedMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "First");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Second");
    actions[0]->trigger();
    Drain();
    // The driver's own trace and the function's name go to the details only; the results get just
    // the start, the outcome and the dashes.
    EXPECT_EQ(Details(), (std::vector<std::string>{"Starting extended function", "First [EXTENDED_FIRST].",
                                                   "first was called",
                                                   "Extended function successfully finished", kDashes54}));
    EXPECT_EQ(Results(), (std::vector<std::string>{"Starting extended function",
                                                   "Extended function successfully finished", kDashes54}));
    w.ResultsLines().Clear();
    w.GetCounterNames();
    Drain();
    const auto r = Results();
    // One heading, 256 items, then the dashes and the empty line. The driver states more counters
    // than the list has room for, so the loop must stop at the list's size.
    ASSERT_EQ(r.size(), 1u + 256u + 2u);  // a count above 256 shows the 256 items of the list
    EXPECT_EQ(r[1], "  Counter  1:                           Heat,      , Type:         12, Medium:  3");
    w.DriverVersion();
    EXPECT_EQ(MessageTexts().back(), "Version 7");
}

TEST_F(Tester, DetailsAreExportedWithTheirHeaderLines) {
    TFoMain& w = Start({SIMULATION_DRIVER, "0", SimulationIni(0).string()});
    w.AddDetailsLine("trace one", clRed);
    w.AddDetailsLine("trace two", clWindowText);
    Drain();
    Focus(w.DetailsPane());
    w.UpdateActions();
    EXPECT_TRUE(w.Action("Export")->isEnabled());
    const std::string channelLine = w.ChannelSetupLine().toStdString();
    // The header of an export: pane title, empty line, the two setup lines with label and text
    // joined without a separator, empty line. The pane's lines follow from index 5 on.
    const std::vector<std::string> expected = {
        "Details",   "",         "Channel Setup" + channelLine, "Meter SetupHeat meter 5", "",
        "trace one", "trace two"};

    // The first value picks the format: the cases here show 3 as plain text, 2 as a workbook, 1 as
    // a .docx and 9 as the clipboard. The flag asks to view the result; then the path may stay
    // empty, because a temporary file is written.
    exportChoice = TTesterExportChoice{3, false, root / "details.txt"};
    w.Export();
    std::string text;
    for (const auto& l : expected) text += l + "\n";
    EXPECT_EQ(Read(root / "details.txt"), text);

    exportChoice = TTesterExportChoice{2, false, root / "details.xlsx"};
    w.Export();
    int error = 0;
    zip_t* zip = zip_open((root / "details.xlsx").c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(zip, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat(zip, "xl/worksheets/sheet1.xml", 0, &st), 0);
    std::string sheet(st.size, '\0');
    zip_file_t* f = zip_fopen(zip, "xl/worksheets/sheet1.xml", 0);
    zip_fread(f, sheet.data(), st.size);
    zip_fclose(f);
    zip_close(zip);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(sheet.c_str()));
    // Since rows can be absent, each text is placed by its row number, which counts from 1: "trace
    // one" in row 6 goes to index 5. Cells without a row stay empty and match the empty header
    // lines.
    std::vector<std::string> cells(expected.size());  // empty lines leave no row
    // local-name() matches the elements whatever namespace prefix the sheet uses.
    for (auto row : doc.select_nodes("//*[local-name()='row']")) {
        const auto index = static_cast<std::size_t>(row.node().attribute("r").as_int()) - 1;
        const auto t = row.node().select_node(".//*[local-name()='t']");
        // A missing row number reads as 0, and 0 - 1 wraps to a huge index, so this check catches
        // it too before the write.
        ASSERT_LT(index, cells.size());
        cells[index] = t ? t.node().text().get() : "";
    }
    EXPECT_EQ(cells, expected);

    // Viewing writes a temporary file and opens it; the clipboard gets the text.
    exportChoice = TTesterExportChoice{1, true, {}};
    w.Export();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].extension(), ".docx");
    EXPECT_TRUE(fs::exists(opened[0]));
    exportChoice = TTesterExportChoice{9, false, {}};
    w.Export();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);
    EXPECT_TRUE(messages.empty());

    // No desktop program for the file: the window says where it was written.
    desktopOpens = false;
    exportChoice = TTesterExportChoice{0, true, {}};
    w.Export();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(fs::exists(opened[1]));
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No program of this desktop opens the file. It was written to " +
                                                       opened[1].string() + "."});
}

TEST_F(Tester, ADriverThatFailsToLoadLeavesAWindowThatRefusesEveryDriverCommand) {
    const fs::path broken = root / "vtr_broken.so";
    std::ofstream(broken) << "not a library";
    TFoMain& w = Start({broken.string()});
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"Driver " + broken.string() +
                                       " is not completely installed. Contact driver supplier."});
    EXPECT_FALSE(w.HasDriver());
    EXPECT_EQ(w.windowTitle(), "Vantor Driver Tester");
    messages.clear();
    w.StartReading(1);
    w.StartMeterScan();
    w.StartChannelSearch();
    w.DriverVersion();
    w.ChannelSetup();
    w.StartReceive();
    // Six commands, six messages: each one refuses exactly once and none goes on to a driver call.
    ASSERT_EQ(messages.size(), 6u);
    for (const auto& m : messages) {
        EXPECT_TRUE(m.warning);
        EXPECT_EQ(m.text,
                  "No driver is loaded: the driver named on the command line could not be identified.");
    }
}

TEST_F(Tester, ADriverWithoutIdentificationIsListedWithId0AndMissingExportsAnswerNeutrally) {
    TFoMain& w = Start({NOIDENT_DRIVER});
    EXPECT_TRUE(w.HasDriver());
    EXPECT_EQ(w.DriverId(), 0);
    // No MRAPI_GET_CHANNEL_INFO (two mode queries) and no MRAPI_GET_EXTENDED_FUNCTIONS.
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Driver doesn't support this function.",
                                                        "Driver doesn't support this function.",
                                                        "Driver doesn't support this function.",
                                                        "MRAPI_GET_EXTENDED_FUNCTION must be supported."}));
    EXPECT_EQ(w.ExtendedItemCount(), 0);
    EXPECT_FALSE(w.ChannelActiveMode());
    messages.clear();
    w.DriverVersion();
    EXPECT_EQ(MessageTexts(),
              (std::vector<std::string>{"Driver doesn't support this function.", "Version 0"}));
    messages.clear();
    w.ChannelFeatures();
    // The missing exports each report themselves first; the features text is the last message. A
    // function that isn't there has to count as No, hence the search for any "Yes".
    ASSERT_EQ(messages.size(), 10u);
    EXPECT_EQ(messages.back().title, "Channel features");
    EXPECT_EQ(CountOf({messages.back().text}, "Setup is valid: No\nMeter scanning: No\n"), 1);
    EXPECT_EQ(messages.back().text.find("Yes"), std::string::npos);
}

TEST_F(Tester, ADriverThatNeverSetsItsEventIsReportedAlsoWithANegativeDuration) {
    // The negative value must not turn into an endless or very long wait: both runs have to end
    // within 1.5 seconds with the line that names the driver.
    for (const char* duration : {"150", "-500"}) {
        SCOPED_TRACE(duration);
        setenv("VTR_FIXTURE_DURATION", duration, 1);
        TFoMain& w =
            Start({SILENT_DRIVER, "0",
                   WriteIni("Channel Driver Silent", "1,2", "line one", "0,0,1", "meter one").string()});
        const auto start = std::chrono::steady_clock::now();
        w.StartReading(1);
        ASSERT_TRUE(ReadingEnds(3000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        Drain();
        EXPECT_EQ(Results(), (std::vector<std::string>{
                                 "Reading in progress ",
                                 "Driver \"Channel Driver Silent\" doesn't work properly", kDashes54}));
        EXPECT_EQ(w.ReadingStatus(), "Being read");
    }
}

TEST_F(Tester, ASecondEndOfAMeterScanRaisesTheScanProcedureError) {
    const fs::path ini = WriteIni("Channel Driver Silent", "1,2", "line one", "0,0,1", "meter one");
    TFoMain& w = Start({SILENT_DRIVER, "0", ini.string()});
    w.StartMeterScan();
    Drain();
    EXPECT_FALSE(w.MeterScanRunning());
    // The driver reports the end twice, but only the first one may write the summary; the second
    // gives the message below.
    EXPECT_EQ(CountOf(Results(), "Number of detected meters : 0"), 1);
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{
                  "Driver finished scan procedure in invalid way (too many srExit,srError messages)."});
    // Each step replaced the line before it.
    const auto r = Results();
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 4),
              (std::vector<std::string>{"Step 2", "Finished", "Finished", "Number of detected meters : 0"}));
    EXPECT_EQ(w.ResultsLines().Line(0).colour, clBlack);
}

// Test mode of the simulation driver, through the host's wrapper, starts the
// real tester beside the driver with the driver's file name, "0" and the ini.
TEST_F(Tester, TestModeStartsTheRealTesterWhichReadsAndDeletesTheIni) {
    const fs::path folder = root / "drv";
    fs::create_directories(folder);
    const fs::path bin = fs::path(SIMULATION_DRIVER).parent_path();
    // The driver, its data files and the tester are copied into one folder, since test mode starts
    // the tester that lies beside the driver. The private copy also gives the child a program path
    // that no other process has, by which it is found below.
    for (const char* f : {"vtr_sml.so", "amrmtp.rof", "amrmdm.rof", "amrcnd.rof"})
        fs::copy_file(bin / f, folder / f);
    fs::copy_file(TESTER_PROGRAM, folder / "vtr_tstr");
    // The child inherits this environment: it needs no display, and TMPDIR leads it to the test's
    // own folder.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    engine::DriverList().Clear();
    engine::TDriverItem item;
    item.id = 2;
    item.name = "Channel Driver Simulation";
    item.fileName = folder / "vtr_sml.so";
    engine::DriverList().Add(item);
    engine::SetDriverDataFolder(root / "data");
    const auto c = Channel(0);
    const std::u16string channel = platform::Utf8ToUtf16(sml::ChannelSetupToStr("", c));
    const std::u16string meter = platform::Utf8ToUtf16(sml::MeterSetupToStr("", Meter()));
    EXPECT_TRUE(
        engine::MrapiCallExtendedFunction(2, 0, "EXTENDED_TESTMODE", channel.c_str(), meter.c_str(), {}));
    // Unloading comes before the list is cleared, while the list still knows the driver. The
    // tester is a process of its own and keeps running.
    engine::UnloadAllDrivers();
    engine::DriverList().Clear();

    const fs::path ini = root / "tmp" / ("vtr-" + std::to_string(getuid())) / "mrapitst.ini";
    // The child's pid, by its program file.
    pid_t child = 0;
    std::string cmdline;
    // Polled, because the child shows its own program file only once it has really started.
    Until([&] {
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            // The variant with an error code is needed: processes of other users and those that
            // have just ended can't be read, and they give an empty path here instead of an
            // exception.
            if (fs::read_symlink(e.path() / "exe", ec) != folder / "vtr_tstr") continue;
            child = std::stoi(name);
            cmdline = Read(e.path() / "cmdline");
            return true;
        }
        return false;
    });
    // Also guards the kill below, as a pid of 0 would send the signal to the test's own process
    // group.
    ASSERT_GT(child, 0);
    // The kernel separates the arguments by NULs and ends the last one with a NUL too, which
    // explains the closing "|" in the expected text.
    std::replace(cmdline.begin(), cmdline.end(), '\0', '|');
    EXPECT_EQ(cmdline, (folder / "vtr_tstr").string() + "|vtr_sml.so|0|" + ini.string() + "|");
    EXPECT_TRUE(Until([&] { return !fs::exists(ini); }, 20000));
    kill(child, SIGTERM);
    // Looks at the exe link and not at the process folder: a process that has ended but hasn't
    // been reaped keeps its folder, while its link no longer resolves.
    EXPECT_TRUE(Until([&] { return !fs::exists("/proc/" + std::to_string(child) + "/exe"); }, 10000));
}
