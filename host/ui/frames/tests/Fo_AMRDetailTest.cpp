/*
 * Tests record editors against a real database: opening, moving, saving, closing and reacting to
 * posted messages, together with the helpers for window placement, value text and entry points. A
 * small channel editor fills in the load, save and key hooks of TFoAMRDetail, and the Editors
 * fixture replaces its message, question and exit hooks with recorders. An editor writes through
 * its own connection and then announces the change, which a list frame answers by reading again.
 * Messages are posted and closed editors are deleted later, so tests run the event loop before
 * checking such effects.
 */
#include "host/ui/frames/Fo_AMRDetail.h"

#include "host/ui/frames/Dm_AMRDetail.h"
#include "host/ui/frames/Fr_AMRMainGridFrame.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/common/Un_ValueToText.h"
#include "host/ui/common/Un_WindowPlacement.h"
#include "host/ui/tests/ListTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <clocale>

using namespace engine;
using namespace ui;
using listtest::TChannelModel;

namespace {

class TFrChannels : public TAMRMainGridFrame {
    Q_OBJECT
public:
    TFrChannels(QWidget* panel, TAMRObjectKind kind, TDbGridModel* model) : TAMRMainGridFrame(panel, kind, model) {
        // Rows are identified by this column, so the keys the tests pass to Open are channel ids.
        cxGridDBTableView->KeyFieldNames = "ID_CHN";
    }
};

// A channel editor: the name of AMRCHN, read and written on its own connection.
class TFoChannelDetail : public TFoAMRDetail {
    Q_OBJECT
public:
    TFoChannelDetail(TAMRMainGridFrame* parent, const std::string& folder)
        : TFoAMRDetail(parent, folder, TAMRFormClass::ChannelEditor) {
        // Created here because both loading and saving go through it; every editor gets its own
        // module and thus its own connection.
        DataModule = std::make_unique<TDmAMRDetail>(folder);
        ObjectKind = okChannels;
        auto* layout = new QVBoxLayout(TSGeneral);
        Name = new QLineEdit(TSGeneral);
        Other = new QLineEdit(TSGeneral);
        layout->addWidget(Name);
        layout->addWidget(Other);
        BindInputControl(Name);
        // Qt emits textEdited for typing but not for setText, so loading a record does not mark
        // the editor as changed. Tests that imitate typing must emit the signal themselves.
        connect(Name, &QLineEdit::textEdited, AcEditChange, &QAction::trigger);
    }
    QLineEdit* Name;
    QLineEdit* Other;
    // Starts at -2 to differ from -1, which SetKeyParams stores for a new record.
    std::int64_t param = -2;
    int loads = 0, reloads = 0;

    // An empty name is refused before anything is written. A record without a key is inserted and
    // the editor then switches to the new id; otherwise the row named by param is updated.
    bool Save() override {
        if (Name->text().isEmpty()) return false;
        if (!Key().isValid()) {
            const std::int64_t id = DataModule->InsertRecord(
                "INSERT INTO AMRCHN (NAME, ACTIVE, SYSCHANGED) VALUES (?1, 1, 'x')", {Name->text().toStdString()});
            // Cleared before LoadRecord so that the switch to the new key starts from an
            // unmodified editor.
            GeneralModified = false;
            LoadRecord(QVariant(static_cast<qlonglong>(id)));
        } else {
            DataModule->Execute("UPDATE AMRCHN SET NAME=?1 WHERE ID_CHN=?2", {Name->text().toStdString(), param});
        }
        GeneralModified = false;
        // Sent after the write, so that a receiver that reads again finds the new name.
        NotifyChanged();
        return true;
    }
    void LoadFromDatabase() override {
        ++loads;
        const auto rows = DataModule->Read("SELECT NAME FROM AMRCHN WHERE ID_CHN=?1", {param});
        // With param at -1 no row matches, which leaves the name blank for a new record.
        Name->setText(rows.rows.empty() ? QString() : QString::fromStdString(std::get<std::string>(rows.rows[0][0])));
        // Reset last, once the fields hold the stored values.
        GeneralModified = SetupModified = false;
    }
    void NewRecord() override { ShowDetail<TFoChannelDetail>(QVariant(), DatabaseFolder(), ParentFrame()); }
    void SetKeyParams(const QVariant& key) override { param = key.isValid() ? key.toLongLong() : -1; }
    void ReloadAfterExternalEdit() override { ++reloads; }
};

// Keeps the message number and both parameters of each notification and consumes it; other events
// take the normal route.
class TRecorder : public QObject {
public:
    std::vector<std::tuple<std::uint32_t, std::intptr_t, std::intptr_t>> got;
    bool event(QEvent* e) override {
        if (const TAMRMessageEvent* m = AsAMRMessage(e)) {
            got.emplace_back(m->Msg(), m->WParam(), m->LParam());
            return true;
        }
        return QObject::event(e);
    }
};

// Adds thirty channels to the list database, with ids from 1 and names such as c00005, and records
// what the editors would have shown or asked.
struct Editors : listtest::TListDb {
    QWidget panel;
    std::vector<QString> messages;
    // Read when the question is asked, so a test can change it between two attempts.
    int answer = QMessageBox::Cancel;
    int asked = 0;
    int programClosed = 0;

    void SetUp() override {
        TListDb::SetUp();
        listtest::AddChannels(*db, 30);
        TFoAMRDetail::ShowMessage = [this](QWidget*, QMessageBox::Icon, const QString& text) {
            messages.push_back(text);
        };
        TFoAMRDetail::AskSaveChanges = [this](QWidget*) {
            ++asked;
            return answer;
        };
        TFoAMRDetail::CloseProgram = [this] { ++programClosed; };
    }
    void TearDown() override {
        // Editors a test left open go before the database fixture does, as each has a connection
        // to its folder.
        for (TFoAMRDetail* e : TFoAMRDetail::OpenEditors()) delete e;
        // The lambda captured this fixture, so it must not remain after the test.
        TFoAMRDetail::CloseProgram = nullptr;
        TListDb::TearDown();
    }
    TFoChannelDetail* Open(const QVariant& key, TAMRMainGridFrame* frame) {
        return TFoAMRDetail::ShowDetail<TFoChannelDetail>(key, dir.path.string(), frame);
    }
    // Compares addresses and never dereferences e, so it also works for an editor that has been
    // deleted.
    bool IsOpen(TFoAMRDetail* e) {
        const auto open = TFoAMRDetail::OpenEditors();
        return std::find(open.begin(), open.end(), e) != open.end();
    }
};

}  // namespace

TEST_F(Editors, EditingARecordTwiceBringsTheFirstEditorForward) {
    TChannelModel cm(*db);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model);
    TFoChannelDetail* first = Open(5LL, frame);
    EXPECT_EQ(first->Name->text().toStdString(), "c00005");
    // The object name carries the key and so identifies the record, while the registry key below
    // has only the class name and is shared by all editors of the class.
    EXPECT_EQ(first->objectName().toStdString(), "TFoChannelDetail5");
    EXPECT_EQ(first->GetRegistryKey(), RegistryRootKey + "\\TFoChannelDetail");
    // The same pointer comes back: the key is looked up among the open editors before a new one is
    // built.
    EXPECT_EQ(Open(5LL, frame), first);
    EXPECT_EQ(TFoAMRDetail::OpenEditors().size(), 1u);
    EXPECT_EQ(frame->DetailWindows().size(), 1u);
    TFoChannelDetail* other = Open(6LL, frame);
    EXPECT_NE(other, first);
    EXPECT_EQ(frame->DetailWindows().size(), 2u);
    // Deleted while cm still exists, because the frame works on its model.
    delete frame;
}

TEST_F(Editors, AnEditorOpensCentredOnTheWindowItWasOpenedFromInsideTheScreen) {
    TChannelModel cm(*db);
    panel.setGeometry(40, 30, 500, 400);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model);
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    TFoChannelDetail* editor = Open(5LL, frame);
    const QRect area = AvailableArea(editor);
    EXPECT_TRUE(area.contains(editor->frameGeometry()));
    // An editor as large as the screen area cannot be centred on the panel and still fit, so the
    // centre is compared only for a smaller one. The tolerance of 2 allows for rounding when odd
    // sizes are halved.
    if (editor->width() < area.width() && editor->height() < area.height())
        EXPECT_LE((editor->frameGeometry().center() - panel.frameGeometry().center()).manhattanLength(), 2);
    delete frame;
}

TEST(WindowPlacement, AFrameIsMovedAndShrunkIntoTheArea) {
    // A frame keeps its size if it fits and is then shifted by the overhang. In the second case
    // the right edge lies at 700 + 300 = 1000, so x becomes 800 - 300 = 500, and likewise y
    // becomes 600 - 200 = 400. The last case is first cut to 800 by 600, which leaves 0,0 as the
    // only position.
    const QRect area(0, 0, 800, 600);
    const struct {
        QRect frame, fitted;
    } cases[] = {
        {{10, 10, 300, 200}, {10, 10, 300, 200}},      // inside: unchanged
        {{700, 500, 300, 200}, {500, 400, 300, 200}},  // over the right and bottom edges
        {{-50, -20, 300, 200}, {0, 0, 300, 200}},      // over the left and top edges
        {{100, 50, 900, 950}, {0, 0, 800, 600}},       // larger than the area
    };
    for (const auto& c : cases) EXPECT_EQ(FitInside(c.frame, area), c.fitted) << c.frame.x() << "," << c.frame.y();
}

TEST_F(Editors, NavigationReportsTheEndsAndAGroupedOrClosedList) {
    TChannelModel cm(*db);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model);
    TFoChannelDetail* e = Open(1LL, frame);
    // The argument selects the target: 0 first, 1 previous, 2 next, 3 last. On record 1 both 1 and
    // 0 find nothing to move to and report the first record.
    e->MoveTo(1);
    e->MoveTo(0);
    e->MoveTo(2);
    EXPECT_EQ(e->Key(), QVariant(2LL));
    // The list's focus follows the editor.
    EXPECT_EQ(frame->FocusedKey(), QVariant(2LL));
    e->MoveTo(3);
    EXPECT_EQ(e->Name->text().toStdString(), "c00030");
    e->MoveTo(2);
    EXPECT_EQ(messages,
              (std::vector<QString>{"This is first record.", "This is first record.", "This is last record."}));

    // Grouping the list blocks moving, with the same text as for a closed list; -1 below removes
    // the grouping again.
    cm.model.SetGroupColumn(2);
    e->MoveTo(1);
    EXPECT_EQ(messages.back().toStdString(), "Cannot move because parent form was closed or grouped.");
    cm.model.SetGroupColumn(-1);

    // The list goes first: both editors keep its rows and move over them.
    TFoChannelDetail* second = Open(10LL, frame);
    // On its way out the frame leaves its keys with the open editors, which use them in place of
    // the list.
    delete frame;
    for (TFoChannelDetail* ed : {e, second}) {
        EXPECT_EQ(ed->ParentFrame(), nullptr);
        ASSERT_NE(ed->KeptKeys(), nullptr);
        EXPECT_EQ(ed->KeptKeys()->size(), 30u);
    }
    second->MoveTo(1);
    EXPECT_EQ(second->Key(), QVariant(9LL));
    EXPECT_EQ(second->GetKeptNeighbourKey(42LL, 2), QVariant(1LL));  // not kept: the first key
    // This editor still stands on record 30, since the attempts made after reaching it failed.
    e->MoveTo(2);
    EXPECT_EQ(messages.back().toStdString(), "This is last record.");

    // Without a parent frame there was never a list to take keys from, so there is nothing to move
    // over.
    TFoChannelDetail alone(nullptr, dir.path.string());
    alone.MoveTo(2);
    EXPECT_EQ(messages.back().toStdString(), "Cannot move because parent form was closed or grouped.");
}

TEST_F(Editors, MovingOntoARecordAnotherEditorHoldsSwitchesToIt) {
    TChannelModel cm(*db);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model);
    TFoChannelDetail* six = Open(6LL, frame);
    TFoChannelDetail* seven = Open(7LL, frame);
    six->Name->setText("changed");
    emit six->Name->textEdited("changed");
    // No means discard: the stored name is loaded again and the move goes on.
    answer = QMessageBox::No;
    // The next record after 6 is 7, which already has an editor. Two editors on one record are not
    // allowed, so this one gives way.
    six->MoveTo(2);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(six->Name->text().toStdString(), "c00006");  // No reloads the stored values
    // The editor closes itself in a delayed step, so it could still be read above, but from here
    // on only its address may be used.
    ASSERT_TRUE(uitest::ProcessUntil([&] { return !IsOpen(six); }));
    EXPECT_TRUE(IsOpen(seven));
    EXPECT_EQ(seven->Key(), QVariant(7LL));
    delete frame;
}

TEST_F(Editors, ClosingAModifiedEditorAsksAndCancelKeepsTheEdits) {
    TFoChannelDetail* e = Open(3LL, nullptr);
    e->Name->setText("edited");
    emit e->Name->textEdited("edited");
    answer = QMessageBox::Cancel;
    // Cancel makes close() return false, and the text stays as edited.
    EXPECT_FALSE(e->close());
    EXPECT_EQ(e->Name->text().toStdString(), "edited");
    answer = QMessageBox::Yes;
    EXPECT_TRUE(e->close());
    // Closing only schedules the deletion; the event loop carries it out.
    uitest::Drain();
    EXPECT_FALSE(IsOpen(e));
    // Read through the fixture's connection, which sees the name only if the editor's write was
    // committed.
    SQLite::Statement q(db->Db(), "SELECT NAME FROM AMRCHN WHERE ID_CHN=3");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "edited");
    // It was the program's last window.
    EXPECT_EQ(programClosed, 1);
}

TEST_F(Editors, AnEditorSavesThroughItsOwnConnectionAndTheListShowsIt) {
    TRecorder view;
    // Registered as a view so that it receives what the main form passes on when data changes.
    main->RegisterForm(&view, TAMRFormClass::View);
    TChannelModel cm(*db);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model);
    // Takes id 100, leaving a gap after 30, so the next insert gets 101.
    db->Exec("INSERT INTO AMRCHN (ID_CHN, NAME, ACTIVE, SYSCHANGED) VALUES (100, 'later', 0, 'x')");
    TFoChannelDetail* e = Open(QVariant(), frame);
    EXPECT_FALSE(e->AcViewNextRec->isEnabled());  // a new record has no neighbours
    // The editor's database object is not the one the list reads from.
    EXPECT_NE(&e->DataModule->SeDetails().Db(), &db->Db());
    e->Name->setText("new channel");
    e->AcFileSave->trigger();
    // The id is the one the insert gave, not the largest one.
    EXPECT_EQ(e->Key(), QVariant(101LL));
    EXPECT_TRUE(e->AcViewNextRec->isEnabled());
    ASSERT_TRUE(uitest::ProcessUntil([&] { return !view.got.empty(); }));
    EXPECT_EQ(view.got.front(), std::make_tuple(WM_AMR_DATACHANGED, std::intptr_t{okChannels}, std::intptr_t{101}));
    // The view passes it on to its frame.
    PostAMRMessage(frame, WM_AMR_DATACHANGED, okChannels, 101);
    // The thirty initial channels, the row with id 100 and the saved one make 32. The refresh is
    // not immediate, hence the wait.
    ASSERT_TRUE(uitest::ProcessUntil([&] { return cm.query.RecordCount() == 32; }, 3000));
    const int row = cm.model.FindKey(101LL);
    ASSERT_GE(row, 0);
    EXPECT_EQ(cm.model.DisplayText(row, 1).toStdString(), "new channel");
    delete frame;
}

TEST_F(Editors, DataModulesOfTheSameMillisecondGetDistinctNames) {
    const auto clock = TDmAMRDetail::TimeStamp;
    // A fixed stamp forces the clash. Names consist of a prefix, the stamp and a number, so the
    // first module ends in 1 and the second, alive at the same time, in 2.
    TDmAMRDetail::TimeStamp = [] { return std::string("2712003415123"); };
    {
        TDmAMRDetail a(dir.path), b(dir.path);
        EXPECT_EQ(a.SessionName(), "SeDetails27120034151231");
        EXPECT_EQ(b.SessionName(), "SeDetails27120034151232");
        EXPECT_EQ(a.DatabaseName(), "DbMain27120034151231");
        EXPECT_EQ(b.DatabaseName(), "DbMain27120034151232");
    }
    // Names are free again once their modules are gone.
    TDmAMRDetail c(dir.path);
    EXPECT_EQ(c.SessionName(), "SeDetails27120034151231");
    // Puts the real clock back for the tests that follow.
    TDmAMRDetail::TimeStamp = clock;
    TDmAMRDetail d(dir.path);
    // Only the length can be checked with the real clock: a stamp of equal length plus one digit.
    EXPECT_EQ(d.SessionName().size(), std::string("SeDetails27120034151231").size());
}

TEST_F(Editors, NoticesSetTheStaleFlagAndTheTasksRunningState) {
    TFoChannelDetail* e = Open(4LL, nullptr);
    // Wrong id here and wrong kind in the next message. Both must match the editor's record before
    // it counts as stale.
    PostAMRMessage(e, WM_AMR_SETUPCHANGED, okChannels, 5);
    PostAMRMessage(e, WM_AMR_SETUPCHANGED, okMeters, 4);
    uitest::Drain();
    EXPECT_FALSE(e->Stale);
    PostAMRMessage(e, WM_AMR_SETUPCHANGED, okChannels, 4);
    // A nonzero count of running tasks disables the two save actions.
    PostAMRMessage(e, WM_AMR_TASKSRUNNING, 1, 0);
    uitest::Drain();
    EXPECT_TRUE(e->Stale);
    EXPECT_FALSE(e->AcFileSaveClose->isEnabled());
    EXPECT_FALSE(e->AcFileSaveCont->isEnabled());
    // The reload waits for the next activation.
    QWidget other;
    other.show();
    // Activating another window first is necessary, because the reload is tied to the editor
    // becoming active again.
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return !e->isActiveWindow(); }));
    EXPECT_EQ(e->reloads, 0);
    QApplication::setActiveWindow(e);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return e->reloads == 1; }));
    EXPECT_FALSE(e->Stale);

    // Enter moves on to the next control and is swallowed.
    e->Name->setFocus();
    ASSERT_TRUE(uitest::ProcessUntil([&] { return e->Name->hasFocus(); }));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(e->Name, &enter);
    EXPECT_TRUE(e->Other->hasFocus());
}

TEST(ValueText, RendersByTheLowSevenBitsOfTheCode) {
    // Fixes the locale so that the decimal point does not depend on the machine.
    std::setlocale(LC_ALL, "C");
    // Numbers are days since 1899-12-30: 46082 is 1 March 2026 and .75 is 18:00. Code 129 has 1 in
    // its low seven bits and so acts as code 1, which cuts 2.9 to 2 and -2.9 to -2. Codes 2 and 12
    // return the text and ignore the number. Code 4 leaves out the time when the fraction is zero.
    const struct {
        int code;
        const char* text;
        double number;
        const char* expected;
    } cases[] = {
        {3, "", 0, "False"},       {3, "", 0.5, "True"},          {128 + 1, "", 2.9, "2"},
        {1, "", -2.9, "-2"},       {12, "as is", 1, "as is"},     {2, "text", 7, "text"},
        {0, "", 1234567.891, "1234567.891"},                        {7, "", 46082.0, "01/03"},
        {8, "", 46082.0, "03/2026"},                               {9, "", 46082.75, "18:00"},
        {6, "", 46082.0, "03/01/26"},                              {4, "", 46082.0, "03/01/26"},
        {4, "", 46082.75, "03/01/26 18:00:00"},                    {5, "", 46082.75, "18:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ValueToText(c.code, c.text, c.number), c.expected);
    }
    EXPECT_EQ(BoolToText(true), "True");
}

TEST(EntryPoints, AnActionGoesLiveWhenItsEntryIsRegistered) {
    uitest::App();
    QAction action("Channel scanning wizard...");
    TEntryPoints& ep = TEntryPoints::Instance();
    // Binding comes before registration here, so the action stays disabled until there is
    // something to run.
    ep.BindAction(&action, ep::kChannelScanWizard);
    EXPECT_FALSE(action.isEnabled());
    int runs = 0;
    ep.Register<bool()>(ep::kChannelScanWizard, [&] { return ++runs > 0; });
    EXPECT_TRUE(action.isEnabled());
    EXPECT_TRUE(ep.Get<bool()>(ep::kChannelScanWizard)());
    // Asking with a signature other than the registered one yields an empty function rather than a
    // wrong call.
    EXPECT_FALSE(ep.Get<void()>(ep::kChannelScanWizard));  // another signature
    // Needed before the test ends: the instance is shared, and the registered lambda refers to the
    // local counter.
    ep.Unregister(ep::kChannelScanWizard);
    EXPECT_FALSE(action.isEnabled());
    EXPECT_EQ(runs, 1);
}

#include "Fo_AMRDetailTest.moc"
