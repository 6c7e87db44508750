// The channels, groupings, charts, export sets and receivers lists, the
// meters pane and the channel and grouping editors, over a database made by
// the engine, with the real simulation driver loaded from the build's
// output folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/archives/Un_Receiver.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/channels/Fo_ChnDetail.h"
#include "host/ui/channels/Fo_GrpDetail.h"
#include "host/ui/frames/Fo_Main.h"
#include "host/ui/channels/Fr_Chn.h"
#include "host/ui/channels/Fr_Chr.h"
#include "host/ui/channels/Fr_DetMst.h"
#include "host/ui/channels/Fr_Exp.h"
#include "host/ui/channels/Fr_Grp.h"
#include "host/ui/channels/Fr_GrpMst.h"
#include "host/ui/channels/Fr_Rcv.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/tests/ChannelTestSupport.h"
#include "host/ui/tests/ComboTestSupport.h"
#include "host/ui/tests/UiTestSupport.h"

using namespace engine;
using namespace ui;

namespace {

// The driver id stored with channels 1 and 2 below, by which the editor tests choose the driver.
constexpr std::int32_t kSml = 2;

// Gives each test a fresh database, settings file, main form and driver list in a temporary
// folder. A test deletes the list frames it makes, because panel is destroyed only after TearDown
// has reset dm, which the frames work on.
struct Lists : ::testing::Test {
    // Members are destroyed in reverse order, so app stands first and the panel widget does not
    // outlive it.
    uitest::TApp app;
    uitest::TempDir dir;
    std::unique_ptr<TDmStyles> styles;
    std::unique_ptr<TDmMain> dm;
    std::unique_ptr<TFoMain> main;
    // Answers the message boxes by its yes flag and keeps their texts, so a test can check what
    // was asked without a user.
    chntest::TBoxes boxes;
    QWidget panel;

    void SetUp() override {
        ASSERT_TRUE(CreateDatabaseStructure(dir.path));
        // Layouts and settings go to a file in the temporary folder, which a test can read back.
        AppRegistry = std::make_unique<TRovRegCurrentUser>(dir.path / "settings.ini");
        styles = std::make_unique<TDmStyles>();
        dm = std::make_unique<TDmMain>(dir.path);
        main = std::make_unique<TFoMain>();
        SetDriverDataFolder(dir.path);
        // The driver list outlives a single test, and one test adds a driver 999 to it, so it is
        // emptied before the drivers are found again.
        DriverList().Clear();
        ASSERT_TRUE(DiscoverDrivers(VTR_TEST_BIN_DIR));
        panel.resize(900, 600);
        // Editors with unsaved edits get No as their answer, so closing one drops the edits and
        // does not wait for a user.
        TFoAMRDetail::AskSaveChanges = [](QWidget*) { return int(QMessageBox::No); };
        // Channel 1 is active and has a summary, channel 2 is inactive and has none, and channel 3
        // names a driver id that is not installed and has the other type. The names are in the
        // order of the ids, so a list sorted by name shows 1, 2, 3.
        Exec(
            "INSERT INTO AMRCHN (ID_CHN, NAME, DRIVER, DRIVER_ID, CHN_INFO, TYPE, ACTIVE, ST_ERROR, "
            "SYSCHANGED) VALUES "
            "(1, 'North', 'Simulation', 2, 'Delay 500 ms', 0, 1, 0, 'x'), "
            "(2, 'South', 'Simulation', 2, '', 0, 0, 0, 'x'), "
            "(3, 'West', 'Gone', 999, 'Old summary', 1, 0, 0, 'x')");
        // Channel 1 has points 1 and 2, channel 2 has points 3 and 4, channel 3 has none. Point 3
        // is the one in error and point 4 the one without a site; the counts in the tests below
        // rest on this.
        Exec(
            "INSERT INTO AMRMST (ID_MST, SITE, ID_CHN, ACTIVE, ST_ERROR, SYSCHANGED) VALUES "
            "(1, 'P1', 1, 1, 0, 'x'), (2, 'P2', 1, 1, 0, 'x'), (3, 'P3', 2, 1, 1, 'x'), (4, NULL, 2, 1, 0, "
            "'x')");
    }
    // Editors and the main form go before the drivers and the database they use, and the drained
    // events let deferred deletes run while both still exist.
    void TearDown() override {
        for (TFoAMRDetail* e : TFoAMRDetail::OpenEditors()) delete e;
        uitest::Drain();
        main.reset();
        UnloadAllDrivers();
        dm.reset();
        styles.reset();
        AppRegistry.reset();
        // The registered callbacks capture locals of a test by reference, so they must not stay
        // registered for the next one.
        for (const char* n :
             {ep::kShowMeterScanWizard, ep::kSelectMeters, ep::kSelectChannels, ep::kShowMeterEditor,
              ep::kEditChart, ep::kShowChart, ep::kCreateOccurrencesPage})
            TEntryPoints::Instance().Unregister(n);
    }
    void Exec(const std::string& sql) { dm->DbMain().Exec(sql); }
    // Takes the first column of the first row, so the SQL has to return a row, as a COUNT does.
    std::int64_t Count(const std::string& sql) {
        SQLite::Statement q(dm->DbMain().Db(), sql);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }
    // Focuses the rows of the keys (the first is the focused one) and selects them all.
    void Select(TAMRMainGridFrame* frame, const std::vector<long long>& keys) {
        TDbGridView& view = *frame->cxGridDBTableView;
        FocusRecordByKey(view, QVariant(keys.front()));
        for (long long k : keys) {
            const int row = view.GridModel()->FindKey(QVariant(k));
            // This adds to the rows already selected, so a test that wants fewer rows clears the
            // selection before calling.
            view.selectionModel()->select(view.GridModel()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        frame->UpdateActions();
    }
    void FocusGrid(TAMRMainGridFrame* frame) { uitest::FocusGrid(panel, frame); }
    // Keys come in the order of the rows shown, so comparing them checks the sorting as well as
    // the filter.
    static std::vector<std::int64_t> Keys(const TDbGridModel& m) {
        std::vector<std::int64_t> out;
        for (int r = 0; r < m.rowCount(); ++r) out.push_back(m.Key(r).toLongLong());
        return out;
    }
};

}  // namespace

// Editing, setup and extended functions take exactly one channel, reading takes one or more, and
// scanning depends on whether its wizard is registered.
TEST_F(Lists, ChannelActionsFollowTheSelectionAndTheRegisteredWindows) {
    auto* frame = TAMRMainFrame::Create<TFrChn>(&panel, okChannels);
    const struct {
        std::vector<long long> keys;
        bool edit, read, scan;
    } cases[] = {{{1}, true, true, false}, {{1, 2}, false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.size());
        frame->cxGridDBTableView->clearSelection();
        Select(frame, c.keys);
        EXPECT_EQ(frame->AcEdit->isEnabled(), c.edit);
        EXPECT_EQ(frame->AcSetup->isEnabled(), c.edit);
        EXPECT_EQ(frame->AcExtFunc->isEnabled(), c.edit);
        EXPECT_EQ(frame->AcReadOnceDefault->isEnabled(), c.read);
        EXPECT_EQ(frame->AcScanChannels->isEnabled(), c.scan) << "no scanning wizard is registered";
        EXPECT_FALSE(frame->AcQuickExport->isEnabled());
    }
    std::vector<std::int32_t> scanned;
    TEntryPoints::Instance().Register<void(const std::vector<std::int32_t>&)>(
        ep::kShowMeterScanWizard, [&](const std::vector<std::int32_t>& ids) { scanned = ids; });
    // No UpdateActions call stands between, so registering the wizard must enable the action by
    // itself. Rows 1 and 2 are still selected from the last case, which gives the two ids.
    EXPECT_TRUE(frame->AcScanChannels->isEnabled());
    frame->AcScanChannels->trigger();
    EXPECT_EQ(scanned.size(), 2u);

    // Running tasks block setup and extended functions even for a single selected channel, which
    // was enough in the first case above.
    frame->TasksRunning = true;
    frame->cxGridDBTableView->clearSelection();
    Select(frame, {1});
    EXPECT_FALSE(frame->AcSetup->isEnabled());
    EXPECT_FALSE(frame->AcExtFunc->isEnabled());
    delete frame;
}

TEST_F(Lists, FiltersRowsAndRowStylesOfTheChannelsList) {
    auto* frame = TAMRMainFrame::Create<TFrChn>(&panel, okChannels);
    const struct {
        int filter;
        std::vector<std::int64_t> keys;  // by name
    } cases[] = {{0, {1, 2, 3}}, {1, {1}}, {2, {2, 3}}, {3, {2}}};
    // Filter 0 gives all three channels, 1 the active one, 2 the two inactive ones, and 3 only
    // channel 2, whose point is stored with an error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        frame->SetFilter(c.filter);
        EXPECT_EQ(Keys(frame->DmChn->DSChn), c.keys);
    }
    frame->SetFilter(0);
    // Channel 3 is inactive as well, so its row shows that the error style wins over the inactive
    // one.
    Exec("UPDATE AMRCHN SET ST_ERROR=1 WHERE ID_CHN=3");
    RefreshKeepingFocus(*frame->cxGridDBTableView);
    const auto& m = frame->DmChn->DSChn;
    EXPECT_EQ(m.RowStyle(m, 0), &styles->cxStyleChannelsActive);
    EXPECT_EQ(m.RowStyle(m, 1), &styles->cxStyleChannelsInactive);
    EXPECT_EQ(m.RowStyle(m, 2), &styles->cxStyleChannelsError);
    EXPECT_EQ(m.DisplayText(0, m.ColumnByName("cxColTypeStr")), "Reading");
    EXPECT_EQ(m.DisplayText(2, m.ColumnByName("cxColTypeStr")), "Receiving");
    delete frame;
}

TEST_F(Lists, ExtendedFunctionsOfTheSimulationDriverAreListedAndOneCalled) {
    auto* frame = TAMRMainFrame::Create<TFrChn>(&panel, okChannels);
    auto captions = [&] {
        QStringList out;
        for (QAction* a : frame->MenuExtFunc->actions())
            if (!a->isSeparator()) out << a->text();
        return out;
    };
    // Selection and focus are dropped first, so that focusing channel 1 is a real change and the
    // menu is filled for it.
    frame->cxGridDBTableView->clearSelection();
    frame->cxGridDBTableView->setCurrentIndex({});
    frame->LocateKey(QVariant());
    FocusRecordByKey(*frame->cxGridDBTableView, 1LL);
    frame->FillExtendedFunctions();
    EXPECT_EQ(captions(), QStringList({"Run driver in test mode", "Calculator"}));

    // No calculator on the path: the driver's log line comes in an information box.
    const std::string path = getenv("PATH");
    setenv("PATH", dir.path.c_str(), 1);
    for (QAction* a : frame->MenuExtFunc->actions())
        if (a->text() == "Calculator") a->trigger();
    // Put back before the first ASSERT, so a failure there cannot leave the changed PATH to later
    // tests.
    setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_TRUE(boxes.texts.back().startsWith("No calculator found")) << boxes.texts.back().toStdString();

    boxes.texts.clear();
    // The fixture gives channel 1 a summary text but no parameter rows in AMRCHNCNF, and so it
    // counts as not configured.
    frame->CallExtendedFunction("EXTENDED_CALCULATOR", 1);  // a channel function on a channel without setup
    EXPECT_EQ(boxes.texts,
              std::vector<QString>{"Channel must be configured before you call extended function."});

    // The message gives the id in hexadecimal: 999 is 3 * 256 + 14 * 16 + 7, that is 3E7.
    FocusRecordByKey(*frame->cxGridDBTableView, 3LL);  // driver 999 is unknown, then listed but not loadable
    boxes.texts.clear();
    frame->FillExtendedFunctions();
    EXPECT_TRUE(captions().isEmpty());
    EXPECT_EQ(boxes.texts, std::vector<QString>{"$03E7 is unknown driver ID."});
    // The driver is now in the list, but its file does not exist, so the message changes from an
    // unknown id to an incomplete installation.
    TDriverItem broken;
    broken.id = 999;
    broken.name = "Broken";
    broken.fileName = dir.path / "vtr_broken.so";
    DriverList().Add(broken);
    boxes.texts.clear();
    frame->FillExtendedFunctions();
    EXPECT_TRUE(captions().isEmpty());
    EXPECT_EQ(boxes.texts, std::vector<QString>{
                               "Driver with id $03E7 is not completely installed. Contact driver supplier."});

    // With no channel left to focus, the menu holds a single placeholder entry instead of being
    // empty.
    Exec("DELETE FROM AMRCHN");
    RefreshKeepingFocus(*frame->cxGridDBTableView);
    frame->FillExtendedFunctions();
    EXPECT_EQ(captions(), QStringList({"No extended function is available"}));
    delete frame;
}

TEST_F(Lists, SetupFromTheListReloadsAnOpenEditorAndAddedChannelsAndQuotedColumnsShow) {
    auto* frame = TAMRMainFrame::Create<TFrChn>(&panel, okChannels);
    // The editor is opened before the setup runs, so it holds the old empty summary of channel 2
    // and has to learn of the change.
    auto* editor = TFoAMRDetail::ShowDetail<TFoChnDetail>(2LL, dir.path.string(), frame);
    EXPECT_TRUE(editor->EdInfo->text().isEmpty());
    FocusRecordByKey(*frame->cxGridDBTableView, 2LL);
    frame->UpdateActions();
    // Prepared before the trigger, because the setup dialog is answered from inside that call. The
    // flag proves afterwards that the dialog did appear.
    auto shown = std::make_shared<bool>(false);
    chntest::WhenShown(
        "DiChnSetup", [](QDialog& d) { d.findChild<QPushButton*>("BtnOk")->click(); }, shown);
    frame->AcSetup->trigger();
    ASSERT_TRUE(*shown);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHN WHERE ID_CHN=2 AND CHN_INFO<>''"), 1);
    // The notice of the change arrives through the event loop, and it only marks the editor as
    // stale.
    ASSERT_TRUE(uitest::ProcessUntil([&] { return editor->Stale; }));
    // The reload itself waits until the editor becomes the active window, where it is announced in
    // a box. Reloading is no edit of the user's, so SetupModified stays false.
    editor->show();
    editor->activateWindow();
    QApplication::setActiveWindow(editor);
    ASSERT_TRUE(uitest::ProcessUntil(
        [&] { return boxes.Saw("Setup for this channel was changed a will be reloaded."); }));
    EXPECT_FALSE(editor->EdInfo->text().isEmpty());
    EXPECT_FALSE(editor->SetupModified);

    // The row is written past the frame, so only the notice, with the new id 9 as its last
    // argument, can make the list reload and focus it.
    Exec("INSERT INTO AMRCHN (ID_CHN, NAME, TYPE, ACTIVE, SYSCHANGED) VALUES (9, 'Added', 0, 0, 'x')");
    PostAMRMessage(frame, WM_AMR_CHANNELADDED, 0, 9);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return frame->FocusedKey() == QVariant(9LL); }));

    // The doubled quote is SQL escaping: the stored name is Bob's "port". It holds both kinds of
    // quote, so the query built for the extra column has to escape each of them.
    Exec(
        "INSERT INTO AMRCHNCNF (ID_CHN, PARAMNO, PARAMNAME, PARAMVALUE, SYSCHANGED) VALUES "
        "(1, 1, 'Bob''s \"port\"', '/dev/ttyS0', 'x')");
    frame->ApplyChosenColumns({"Bob's \"port\""});
    TDbGridModel& m = frame->DmChn->DSChn;
    const int column = m.ColumnByField("Bob's \"port\"");
    ASSERT_GE(column, 0);
    EXPECT_EQ(m.DisplayText(m.FindKey(QVariant(1LL)), column), "/dev/ttyS0");
    // The chosen column must also be stored under the list's registry key, not only shown.
    EXPECT_EQ(ReadExtraColumns(frame->RegistryKey()), std::vector<std::string>{"Bob's \"port\""});
    delete frame;
}

namespace {

// A stand-in for the occurrences page that records what the editor asks of it.
class TOccurrencesStandIn : public IOccurrencesPage {
public:
    explicit TOccurrencesStandIn(QWidget* parent) : widget(new QLabel("occurrences", parent)) { ++made; }
    QWidget* Widget() override { return widget; }
    void SetActionStateRoutine(std::function<void(bool, bool)> r) override { routine = std::move(r); }
    void Load(TDbConnection&, int origin, std::int64_t id) override { loads.emplace_back(origin, id); }
    void Refresh(std::int64_t id) override { refreshes.push_back(id); }
    void DeleteSelected() override { ++deletes; }
    void SelectAll() override {}
    void ApplyStyles() override {}
    void Close() override {}
    QLabel* widget;
    // Kept so that a test can call it as the real page would when its selection changes.
    std::function<void(bool, bool)> routine;
    // The records are static, so they can be read without knowing which page an editor made; they
    // are not reset between tests.
    static inline int made = 0;
    static inline std::vector<std::pair<int, std::int64_t>> loads;
    static inline std::vector<std::int64_t> refreshes;
    static inline int deletes = 0;
};

}  // namespace

TEST_F(Lists, ChannelEditorPagesTakeTheOccurrencesPageAndFollowChangeNotices) {
    TOccurrencesStandIn* page = nullptr;
    TEntryPoints::Instance().Register<IOccurrencesPage*(QWidget*)>(ep::kCreateOccurrencesPage,
                                                                   [&](QWidget* parent) {
                                                                       page = new TOccurrencesStandIn(parent);
                                                                       return page;
                                                                   });
    // A new channel has no id to load occurrences for, so the tab is left out.
    auto* fresh = TFoAMRDetail::ShowDetail<TFoChnDetail>(QVariant(), dir.path.string(), nullptr);
    EXPECT_LT(fresh->PCMain->indexOf(fresh->TSEvents), 0) << "a new channel has no occurrences yet";
    auto* editor = TFoAMRDetail::ShowDetail<TFoChnDetail>(1LL, dir.path.string(), nullptr);
    ASSERT_NE(page, nullptr);
    ASSERT_GE(editor->PCMain->indexOf(editor->TSEvents), 0);
    editor->PCMain->setCurrentWidget(editor->TSEvents);
    // The pair is the origin 2 and the channel's id 1.
    EXPECT_EQ(TOccurrencesStandIn::loads.back(), (std::pair<int, std::int64_t>{2, 1}));
    // The page reports a selection through the routine the editor gave it, which enables the
    // editor's Delete; triggering that must come back to the page as one delete.
    page->routine(true, true);
    EXPECT_TRUE(editor->AcEditDelete->isEnabled());
    editor->AcEditDelete->trigger();
    EXPECT_EQ(TOccurrencesStandIn::deletes, 1);
    // 42 is the id of the changed occurrence, and it has to reach the page unchanged.
    PostAMRMessage(editor, WM_AMR_DATACHANGED, okOccurrences, 42);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return !TOccurrencesStandIn::refreshes.empty(); }, 3000));
    EXPECT_EQ(TOccurrencesStandIn::refreshes.back(), 42);

    // Delete belongs to the page in front: the occurrences page reported a selection, but on the
    // meters page nothing is selected.
    editor->PCMain->setCurrentWidget(editor->TSMeters);
    EXPECT_FALSE(editor->AcEditDelete->isEnabled());
    EXPECT_EQ(editor->LblMeterCount->text(), "2");
    // Point 5 joins points 1 and 2 of the channel, so the count must go from 2 to 3 after the
    // notice alone.
    Exec("INSERT INTO AMRMST (ID_MST, SITE, ID_CHN, ACTIVE, SYSCHANGED) VALUES (5, 'P5', 1, 1, 'x')");
    PostAMRMessage(editor, WM_AMR_DATACHANGED, okMeters, 5);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return editor->LblMeterCount->text() == "3"; }, 3000));
    // The callback writes to the local variable page, so it is removed before that variable goes.
    TEntryPoints::Instance().Unregister(ep::kCreateOccurrencesPage);
}

TEST_F(Lists, DeletingChannelsAsksRefusesThoseWithPointsAndClosesTheEditorsOfTheDeleted) {
    auto* frame = TAMRMainFrame::Create<TFrChn>(&panel, okChannels);
    auto* editor = TFoAMRDetail::ShowDetail<TFoChnDetail>(3LL, dir.path.string(), frame);
    // Channel 1 has two points and must be refused, channel 3 has none and can go. One call
    // therefore shows both outcomes, and a refusal must not stop the other delete.
    Select(frame, {1, 3});
    // Answering No first shows that nothing is deleted before the question is confirmed.
    boxes.yes = false;
    frame->DeleteSelected();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHN"), 3);
    boxes.yes = true;
    boxes.texts.clear();
    frame->DeleteSelected();
    ASSERT_GE(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "Delete selected channel(s)?");
    EXPECT_EQ(boxes.texts[1],
              "Some channel cannot be deleted because, it is used in some meter or some receiver.");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHN WHERE ID_CHN=3"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHN WHERE ID_CHN=1"), 1);
    // Editors of deleted channels are freed by deleteLater, so the event loop has to run first.
    // After that the pointer is only compared, not followed.
    uitest::Drain();
    const auto open = TFoAMRDetail::OpenEditors();
    EXPECT_EQ(std::find(open.begin(), open.end(), editor), open.end());
    delete frame;
}

TEST_F(Lists, ChannelEditorMakesAChannelThroughTheDriverDialogAndChecksNames) {
    auto* editor = TFoAMRDetail::ShowDetail<TFoChnDetail>(QVariant(), dir.path.string(), nullptr);
    EXPECT_EQ(editor->windowTitle(), "Channel [New]");
    // A channel cannot be made active before it is configured; the box is enabled once the setup
    // has given a summary.
    EXPECT_FALSE(editor->ChBActive->isEnabled());
    // This name belongs to channel 1, so Save must refuse even though a driver is chosen.
    editor->EdName->setText("North");
    editor->ChooseDriver(kSml);
    ASSERT_EQ(editor->ChosenDriverId(), kSml);
    EXPECT_FALSE(editor->Save());
    EXPECT_TRUE(boxes.Saw("Duplicate channel name. Correct it, please."));

    editor->EdName->setText("East");
    auto shown = std::make_shared<bool>(false);
    chntest::WhenShown(
        "DiChnSetup", [](QDialog& d) { d.findChild<QPushButton*>("BtnOk")->click(); }, shown);
    editor->AcSetupChannel->trigger();
    EXPECT_TRUE(*shown);
    EXPECT_TRUE(editor->SetupModified);
    EXPECT_FALSE(editor->EdInfo->text().isEmpty());
    EXPECT_TRUE(editor->ChBActive->isEnabled());
    EXPECT_TRUE(editor->ChBActive->isChecked()) << "a summary appearing on a disabled box checks it";
    EXPECT_TRUE(TFoChnDetail::Provided(editor->ImImmediate));
    // The channel is now active, and the driver of an active channel cannot be changed.
    EXPECT_FALSE(editor->CBDriver->isEnabled());
    ASSERT_TRUE(editor->Save());
    // The key exists only after Save has inserted the row; the editor was opened with an empty
    // one.
    const std::int64_t id = editor->Key().toLongLong();
    EXPECT_EQ(editor->windowTitle(), "Channel [East]");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHN WHERE NAME='East' AND ACTIVE=1 AND DRIVER_ID=2 AND TYPE=0 "
                    "AND ID_CHN=" +
                    std::to_string(id)),
              1);
    // The driver's parameters are written together with the channel, not only the summary.
    EXPECT_GT(Count("SELECT COUNT(*) FROM AMRCHNCNF WHERE ID_CHN=" + std::to_string(id)), 0);

    boxes.texts.clear();
    editor->EdDescr->setText("Own name kept");
    // The text is set by the program and not typed, so the flag that makes Save write is set by
    // hand.
    editor->GeneralModified = true;
    EXPECT_TRUE(editor->Save()) << "its own name is no duplicate";
    EXPECT_TRUE(boxes.texts.empty());
    editor->EdName->clear();
    EXPECT_FALSE(editor->Save());
    EXPECT_TRUE(boxes.Saw("Name must be filled."));
}

TEST_F(Lists, ChannelEditorStatusDriverSwitchAndAMissingDriver) {
    // Kind 1 appears once and kind 2 twice, which gives the 1 warning and 2 infos in the status
    // text. The row of kind 0 gets an end time below, and so it no longer counts as an error.
    Exec(
        "INSERT INTO AMREVN (ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT) VALUES "
        "(2, 1, 1, 1, '2026-01-01 10:00:00.000', 'x'), (2, 1, 2, 1, '2026-01-01 10:00:00.000', 'x'), "
        "(2, 1, 2, 1, '2026-01-01 11:00:00.000', 'x'), (2, 1, 0, 1, '2026-01-01 11:00:00.000', 'x')");
    Exec("UPDATE AMREVN SET DT_END='2026-01-02 00:00:00.000' WHERE KIND=0");
    auto* editor = TFoAMRDetail::ShowDetail<TFoChnDetail>(1LL, dir.path.string(), nullptr);
    EXPECT_EQ(editor->LblStatus->text(),
              "Channel status OK (no errors).\nChannel reports 1 warning(s) and 2 info(s).");
    EXPECT_EQ(editor->EdInfo->text(), "Delay 500 ms");
    EXPECT_FALSE(editor->GeneralModified);

    // The test unchecks the channel and enables the driver box directly, which gets round the lock
    // on an active channel's driver.
    editor->ChBActive->setChecked(false);
    editor->CBDriver->setEnabled(true);
    editor->CBDriver->addItem("Other", 77);
    // Driver 77 has no summary for this channel, so the text is emptied, Active is disabled and
    // the capability marks go out.
    editor->ChooseDriver(77);
    EXPECT_TRUE(editor->EdInfo->text().isEmpty());
    EXPECT_FALSE(editor->ChBActive->isEnabled());
    EXPECT_FALSE(TFoChnDetail::Provided(editor->ImImmediate));
    // Set to true on purpose: going back to the stored driver must restore the summary and also
    // the flag, which was false when the box was entered.
    editor->SetupModified = true;
    editor->ChooseDriver(kSml);
    EXPECT_EQ(editor->EdInfo->text(), "Delay 500 ms");
    EXPECT_TRUE(editor->ChBActive->isEnabled());
    EXPECT_FALSE(editor->SetupModified) << "the flag as it was on entry";

    // Driver 999 is not in the list, so nothing can be chosen in the box, yet name and summary
    // still come from the stored row.
    auto* gone = TFoAMRDetail::ShowDetail<TFoChnDetail>(3LL, dir.path.string(), nullptr);
    EXPECT_EQ(gone->EdName->text(), "West");
    EXPECT_EQ(gone->EdInfo->text(), "Old summary");
    EXPECT_EQ(gone->CBDriver->currentIndex(), -1);
    for (QLabel* l : {gone->ImImmediate, gone->ImBuffered, gone->ImLogged, gone->ImSingle, gone->ImRepeated})
        EXPECT_FALSE(TFoChnDetail::Provided(l));
    gone->EdDescr->setText("x");
    gone->GeneralModified = true;
    // Saving with nothing chosen in the driver box must not overwrite the stored driver columns.
    ASSERT_TRUE(gone->Save());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHN WHERE ID_CHN=3 AND DRIVER_ID=999 AND DRIVER='Gone'"), 1)
        << "the stored driver stays";
}

// Opening the drop-down list moves the focus away from the box and back. The summary remembered
// for the stored driver has to survive that, or going back to it would show an empty text.
TEST_F(Lists, ChannelEditorDriverChosenThroughTheListComesBackWithItsSummary) {
    auto* editor = TFoAMRDetail::ShowDetail<TFoChnDetail>(1LL, dir.path.string(), nullptr);
    editor->show();
    ASSERT_TRUE(uitest::ProcessUntil([&] { return editor->isVisible(); }));
    editor->ChBActive->click();  // inactive: the driver box may change
    ASSERT_TRUE(editor->CBDriver->isEnabled());
    editor->CBDriver->addItem("Other", 77);
    // Looked up after "Other" was added, since adding an entry can move the indexes.
    const int sml = editor->CBDriver->findData(kSml);

    uitest::ChooseThroughList(editor->CBDriver, editor->CBDriver->findData(77));
    ASSERT_EQ(editor->ChosenDriverId(), 77);
    EXPECT_TRUE(editor->EdInfo->text().isEmpty());
    EXPECT_FALSE(editor->ChBActive->isEnabled());
    // Focus leaving and coming back by the keyboard remembers nothing new either.
    editor->EdDescr->setFocus(Qt::TabFocusReason);
    editor->CBDriver->setFocus(Qt::BacktabFocusReason);
    // Lets pending focus events arrive before the next choice, so their effect is part of the
    // check.
    uitest::Drain();

    uitest::ChooseThroughList(editor->CBDriver, sml);
    ASSERT_EQ(editor->ChosenDriverId(), kSml);
    EXPECT_EQ(editor->EdInfo->text(), "Delay 500 ms");
    EXPECT_TRUE(editor->ChBActive->isEnabled());
    // The channel was made inactive at the start and must be active again, because the query below
    // asks for ACTIVE=1.
    editor->ChBActive->click();
    ASSERT_TRUE(editor->Save());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHN WHERE ID_CHN=1 AND ACTIVE=1 AND DRIVER_ID=2 AND "
                    "CHN_INFO='Delay 500 ms'"),
              1);
}

TEST_F(Lists, PanesAndTheGroupingMembersStoreTheirLayoutsUnderTheirOwnKeys) {
    // Read again at each call, so it shows the file as it is after the frames have been deleted.
    auto settings = [&] {
        std::ifstream in(dir.path / "settings.ini");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::vector<std::string> paneKeys;
    for (TAMRObjectKind kind : {okChannels, okGroupings}) {
        TAMRMainFrame* list = kind == okChannels ? static_cast<TAMRMainFrame*>(TAMRMainFrame::Create<TFrChn>(&panel, kind))
                                                 : TAMRMainFrame::Create<TFrGrp>(&panel, kind);
        ASSERT_NE(dynamic_cast<TAMRMainGridFrame*>(list)->DetailPane(), nullptr);
        // The key is taken while the list still exists; its layout is looked for only after the
        // delete.
        paneKeys.push_back(RegistrySection(list->RegistryKey() + "_\\TFrDetMst"));
        delete list;
    }
    auto* editor = TFoAMRDetail::ShowDetail<TFoGrpDetail>(QVariant(), dir.path.string(), nullptr);
    editor->PCMain->setCurrentWidget(editor->TSDetails);
    const std::string membersKey = RegistrySection(editor->GetRegistryKey() + "\\TFrGrpMst");
    delete editor;

    // Both lists hold a pane of the same class, so only the key of the owning list keeps the two
    // layouts apart.
    EXPECT_NE(paneKeys[0], paneKeys[1]);
    for (const std::string& key : {paneKeys[0], paneKeys[1], membersKey})
        EXPECT_TRUE(AppRegistry->KeyExists(key)) << key << "\n" << settings();
    const std::string text = settings();
    // While a base class destructor runs, an object answers with the base class's name. Such a
    // name in the file would mean that a layout was stored under a key formed too late.
    for (const char* stray : {"TAMRMainGridFrame", "TAMRMainFrame", "QWidget", "QFrame"})
        EXPECT_EQ(text.find(stray), std::string::npos) << stray << "\n" << text;
}

TEST_F(Lists, MetersPaneCountsAChannelsPointsWithASiteAndHandsItsRowsToTheEditor) {
    std::vector<QVariant> opened;
    std::vector<QVariant> walked;
    // Stands in for the meter editor: it records the key and opens a channel editor, which is
    // enough to check what is handed over.
    TEntryPoints::Instance().Register<TFoAMRDetail*(const QVariant&, const std::string&)>(
        ep::kShowMeterEditor, [&](const QVariant& key, const std::string& folder) -> TFoAMRDetail* {
            opened.push_back(key);
            auto* e = TFoAMRDetail::ShowDetail<TFoChnDetail>(QVariant(), folder, nullptr);
            return e;
        });
    auto* frame = TAMRMainFrame::Create<TFrChn>(&panel, okChannels);
    auto* pane = dynamic_cast<TFrDetMst*>(frame->DetailPane());
    ASSERT_NE(pane, nullptr);
    const struct {
        long long channel;
        int count;
    } cases[] = {{1, 2}, {2, 1}, {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        FocusRecordByKey(*frame->cxGridDBTableView, QVariant(c.channel));
        // The pane follows the focused row through the event loop, so the text is waited for and
        // not read at once.
        ASSERT_TRUE(uitest::ProcessUntil([&] { return pane->LblCount->text() == QString::number(c.count); }));
        EXPECT_EQ(pane->DmDetMst()->QuDetMst.RecordCount(), c.count);
    }
    EXPECT_EQ(pane->LblCountDescr->text(), "Meter count:");
    FocusRecordByKey(*frame->cxGridDBTableView, 1LL);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return pane->LblCount->text() == "2"; }));
    const auto& m = pane->DmDetMst()->DSDetMst;
    EXPECT_EQ(m.DisplayText(0, m.ColumnByName("cxColStatus")), "No error");
    // Row 1 is the second row, point 2. The view is passed along so that the editor gets the keys
    // of the pane's rows, here 1 and 2, in the order shown.
    ASSERT_TRUE(OpenMeterEditor(m.Key(1), dir.path.string(), pane->cxDetailGridDBTableView));
    ASSERT_EQ(opened, std::vector<QVariant>{QVariant(2LL)});
    TFoAMRDetail* editor = TFoAMRDetail::OpenEditors().back();
    ASSERT_NE(editor->KeptKeys(), nullptr);
    EXPECT_EQ(*editor->KeptKeys(), (std::vector<QVariant>{QVariant(1LL), QVariant(2LL)}));
    EXPECT_EQ(editor->ParentFrame(), nullptr);
    delete frame;
}

TEST_F(Lists, AGroupingIsFilledThroughTheSelectionSavedReopenedAndRead) {
    // The ids come unsorted on purpose, so that keeping the order of selection can be told from
    // sorting.
    TEntryPoints::Instance().Register<std::optional<std::vector<std::int32_t>>()>(ep::kSelectMeters, [] {
        return std::optional<std::vector<std::int32_t>>({2, 1});
    });
    TEntryPoints::Instance().Register<std::optional<std::vector<std::int32_t>>()>(ep::kSelectChannels, [] {
        return std::optional<std::vector<std::int32_t>>({1, 2});
    });
    auto* list = TAMRMainFrame::Create<TFrGrp>(&panel, okGroupings);
    list->AcInsert->trigger();
    auto* editor = dynamic_cast<TFoGrpDetail*>(TFoAMRDetail::OpenEditors().back());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), "Meter grouping [New]");
    EXPECT_FALSE(editor->AcEditAddMeters->isEnabled());
    editor->EdName->setText("Town");
    // QLineEdit emits textEdited only for typing and not for setText, so the signal is sent by
    // hand to make the editor notice the name.
    emit editor->EdName->textEdited("Town");
    EXPECT_TRUE(editor->AcEditAddMeters->isEnabled());
    editor->AcEditAddMeters->trigger();
    EXPECT_EQ(editor->PCMain->currentWidget(), editor->TSDetails);
    EXPECT_EQ(editor->FrGrpMst->Members(), (std::vector<std::int32_t>{2, 1}));
    // Channels 1 and 2 stand for points 1 to 4. With 2 and 1 already members only 3 and 4 are
    // appended, which gives 2, 1, 3, 4; point 4 is taken although it has no site.
    editor->AcEditAddChannels->trigger();  // points 1 and 2 are members already
    EXPECT_EQ(editor->FrGrpMst->Members(), (std::vector<std::int32_t>{2, 1, 3, 4}));
    EXPECT_EQ(editor->FrGrpMst->LblCount->text(), "4");
    EXPECT_EQ(Keys(*editor->FrGrpMst->cxGridDBTableView->GridModel()),
              (std::vector<std::int64_t>{2, 1, 3, 4}))
        << "members show in their order";
    editor->resize(800, 400);
    chntest::Picture(editor, "grouping_editor_meters");
    ASSERT_TRUE(editor->Save());
    const long long id = editor->Key().toLongLong();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRGRPMST WHERE ID_GRP=" + std::to_string(id)), 4);
    editor->close();
    uitest::Drain();

    auto* again = TFoAMRDetail::ShowDetail<TFoGrpDetail>(QVariant(id), dir.path.string(), list);
    EXPECT_EQ(again->EdName->text(), "Town");
    again->PCMain->setCurrentWidget(again->TSDetails);
    EXPECT_EQ(again->FrGrpMst->Members().size(), 4u);
    // The selection returns 2 and 1 again, so there is nothing to append and nothing to save.
    again->AcEditAddMeters->trigger();
    EXPECT_FALSE(again->FrGrpMst->IsModified()) << "points already members leave it unmodified";

    // No on close drops the member edits; an emptied list deletes every row.
    again->FrGrpMst->cxGridDBTableView->selectAll();
    again->FrGrpMst->RemoveSelected();
    EXPECT_TRUE(again->FrGrpMst->Members().empty());
    again->EdName->setText("Renamed");
    emit again->EdName->textEdited("Renamed");
    // CanClose asks through AskSaveChanges, which SetUp answers with No: the name goes back to
    // Town and the four member rows stay in the database.
    EXPECT_TRUE(again->CanClose());
    EXPECT_EQ(again->EdName->text(), "Town");
    EXPECT_FALSE(again->FrGrpMst->IsModified());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRGRPMST"), 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRGRP WHERE NAME='Town'"), 1);
    // Reads the four stored members again, so that this time their removal can be saved.
    again->FrGrpMst->LoadMembers();
    again->FrGrpMst->cxGridDBTableView->selectAll();
    again->FrGrpMst->RemoveSelected();
    ASSERT_TRUE(again->Save());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRGRPMST"), 0);
    EXPECT_TRUE(boxes.Saw("Remove selected meter(s) from this meter grouping?"));

    // The list has to hold the row of the new grouping before it can be found by key and selected.
    RefreshKeepingFocus(*list->cxGridDBTableView);
    Select(list, {id});
    panel.resize(900, 500);
    chntest::Picture(&panel, "groupings_list");
    list->AcReadOnceDefault->trigger();
    // The reading task refers to the grouping itself by one object row, so it is made even though
    // the grouping has no members now.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSK WHERE KIND=1"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSKOBJ WHERE ID_OBJ=" + std::to_string(id)), 1);

    auto* other = TFoAMRDetail::ShowDetail<TFoGrpDetail>(QVariant(), dir.path.string(), list);
    // The name Town is still stored, because the renaming above was dropped, and so a second
    // grouping of that name is refused.
    other->EdName->setText("Town");
    EXPECT_FALSE(other->Save());
    EXPECT_TRUE(boxes.Saw("Duplicate meter grouping name. Correct it, please."));
    delete list;
}

TEST_F(Lists, ChartsAndExportSetsEnableByTheSelectionAndSkipSetsATaskUses) {
    // Charts and export sets share one table and are told apart by KIND: 0 gives the charts 1 and
    // 2, 1 gives the export sets 3 and 4.
    Exec(
        "INSERT INTO AMRCHR (ID_CHR, NAME, KIND, RMTVISIBLE, MODE) VALUES (1, 'c1', 0, 1, 0), (2, 'c2', 0, "
        "1, 0), "
        "(3, 'e1', 1, 1, 0), (4, 'e2', 1, 1, 0)");
    // A task parameter names export set 4, which is what keeps that set from being deleted below.
    Exec("INSERT INTO AMRTSKCNF (ID_TSK, PARAMNO, PARAMNAME, PARAMVALUE) VALUES (1, 51, 'ExportSet', '4')");
    auto* charts = TAMRMainFrame::Create<TFrChr>(&panel, okCharts);
    EXPECT_EQ(Keys(*charts->DataSource()), (std::vector<std::int64_t>{1, 2}));
    FocusGrid(charts);
    // Two selected charts can be deleted together, but editing and opening need exactly one.
    Select(charts, {1, 2});
    EXPECT_TRUE(charts->AcEditDelete->isEnabled());
    EXPECT_FALSE(charts->AcEdit->isEnabled());
    EXPECT_FALSE(charts->AcOpen->isEnabled());
    EXPECT_FALSE(charts->AcNew->isEnabled()) << "no wizard registered";
    TEntryPoints::Instance().Register<int(const std::string&, int)>(
        ep::kEditChart, [](const std::string&, int) { return -1; });
    TEntryPoints::Instance().Register<void(const std::string&, int)>(ep::kShowChart,
                                                                     [](const std::string&, int) {});
    EXPECT_TRUE(charts->AcNew->isEnabled());
    charts->cxGridDBTableView->clearSelection();
    Select(charts, {2});
    EXPECT_TRUE(charts->AcOpen->isEnabled());
    EXPECT_EQ(charts->DataSource()->RowStyle(*charts->DataSource(), 0), &styles->cxStyleCharts);
    delete charts;

    auto* sets = TAMRMainFrame::Create<TFrExp>(&panel, okExportSets);
    // Both sets are selected, so the call must delete set 3, keep set 4 and tell the user why one
    // is left.
    Select(sets, {3, 4});
    sets->DeleteSelected();
    EXPECT_EQ(boxes.texts.front(), "Delete selected export set(s)?");
    EXPECT_TRUE(boxes.Saw("Some of export sets you want to delete are a member of some task."));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHR WHERE ID_CHR=3"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHR WHERE ID_CHR=4"), 1);
    delete sets;
}

TEST_F(Lists, ReceiversWithoutTheReceiveEngineChangeNothing) {
    Exec("INSERT INTO AMRRCV (ID_CHN, NAME, ENABLED) VALUES (1, 'r1', 1), (2, 'r2', 0)");
    auto* frame = TAMRMainFrame::Create<TFrRcv>(&panel, okReceivers);
    // Receiver 1 is enabled, so the button offers Stop, and Remove and Edit stay off until it is
    // stopped.
    Select(frame, {1});
    EXPECT_EQ(frame->AcToolbarStartStop->text(), "Stop");
    EXPECT_FALSE(frame->AcToolbarRemove->isEnabled());
    EXPECT_FALSE(frame->AcToolbarEdit->isEnabled());
    EXPECT_EQ(frame->DataSource()->RowStyle(*frame->DataSource(), 0), &styles->cxStyleTasksRunning);
    // ReceiverList does not exist yet, so the command finds no receiver and the stored 1 must
    // stay.
    frame->AcToolbarStartStop->trigger();
    EXPECT_EQ(Count("SELECT ENABLED FROM AMRRCV WHERE ID_CHN=1"), 1);
    frame->cxGridDBTableView->clearSelection();
    Select(frame, {2});
    EXPECT_EQ(frame->AcToolbarStartStop->text(), "Start");
    EXPECT_TRUE(frame->AcToolbarRemove->isEnabled());
    // The question is still asked, but without the list there is nothing to delete from, so both
    // rows stay.
    frame->AcToolbarRemove->trigger();
    EXPECT_TRUE(boxes.Saw("Remove selected receiver and all collected results?"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRCV"), 2);

    // With the receive engine's list, Start/Stop and Remove act on the focused receiver.
    ReceiverList = std::make_unique<TReceiverList>();
    // Only receiver 2, the focused one, is put into the list; its ENABLED goes from 0 to 1 and
    // back to 0 below.
    ReceiverList->AddById(dm->DbMain(), 2);
    frame->AcToolbarStartStop->trigger();
    EXPECT_EQ(Count("SELECT ENABLED FROM AMRRCV WHERE ID_CHN=2"), 1);
    // The caption is taken from the grid row, so the row has to be read again before Stop can
    // appear.
    RefreshKeepingFocus(*frame->cxGridDBTableView);
    frame->UpdateActions();
    EXPECT_EQ(frame->AcToolbarStartStop->text(), "Stop");
    // Stopped again first, because Remove is disabled for an enabled receiver.
    frame->AcToolbarStartStop->trigger();
    EXPECT_EQ(Count("SELECT ENABLED FROM AMRRCV WHERE ID_CHN=2"), 0);
    RefreshKeepingFocus(*frame->cxGridDBTableView);
    frame->UpdateActions();
    frame->AcToolbarRemove->trigger();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRCV WHERE ID_CHN=2"), 0);
    EXPECT_EQ(ReceiverList->GetCount(), 0);
    // The list is global, so it is emptied here: the frame and later tests must find no receive
    // engine, and it must not outlive the database.
    ReceiverList.reset();
    delete frame;
}
