// A started program over a database whose readout values table has a
// damaged page: the lists, their panes and the point editor's pages open and
// show nothing where the page is needed, the program keeps running, the
// user is told once (pointing to the database check) with one system
// occurrence, and the database check finds the damage.
#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Dm_ReadersMain.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/tasks/Un_TaskSetup.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"
#include "host/ui/tools/Di_DataCheck.h"
#include "host/ui/points/Fo_MstDetail.h"
#include "host/ui/points/Fr_DetCnt.h"
#include "host/ui/points/Fr_Mst.h"
#include "host/ui/points/Fr_MstRdt.h"
#include "host/ui/points/Fr_Rdt.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/tests/ProgramTestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace fs = std::filesystem;
using namespace engine;
using namespace ui;
using namespace uitest;
using namespace std::chrono_literals;

namespace {

// Garbage over a table's root page, past the page header's first bytes.
void DamageRootPage(const fs::path& file, const std::string& table) {
    // Both numbers come from SQLite itself, so the byte position worked out below fits whatever
    // page size the database was made with.
    int root = 0, pageSize = 0;
    {
        // The connection lives in this inner block alone, so it is closed before the raw write and
        // cannot write its own copy of a page over the junk.
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
        // The checkpoint moves pages still waiting in the write-ahead log into the main file and
        // empties the log. A page left in the log would be read instead of the damaged one, and
        // the test would see good data.
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        root = db.execAndGet("SELECT rootpage FROM sqlite_master WHERE name='" + table + "'").getInt();
        pageSize = db.execAndGet("PRAGMA page_size").getInt();
    }
    // Page 1 carries the file header and the schema. Junk there would stop the whole database from
    // opening, not one table.
    ASSERT_GT(root, 1);
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers its pages from 1, so root page 5 with pages of 4096 bytes starts at 4 * 4096
    // = 16384, and writing begins 8 bytes later, at 16392.
    f.seekp(static_cast<std::streamoff>(root - 1) * pageSize + 8);
    // The junk is 16 bytes shorter than the page: with 4096 bytes it covers bytes 8 to 4087, so it
    // ends 8 bytes before the next page and leaves the neighbours whole.
    const std::string junk(static_cast<std::size_t>(pageSize) - 16, '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// Builds a database with real readings through the engine, damages it while nothing has it open,
// and then starts the program over it. The order matters: the readings need a whole table, and the
// program must meet the damage from its first read.
class DamagedPage : public ::testing::Test, public TProgramFixture {
protected:
    // Texts of the boxes shown through DialogBoxes(). The report of the damage is expected in the
    // fixture's errors instead, so this list has to stay empty.
    std::vector<std::string> boxes;
    std::int64_t point = 0;

    void SetUp() override {
        {
            // The harness is gone at the end of this block, before the file is damaged and the
            // program opens the same folder.
            TEngineHarness h(DefaultFolder(), VTR_TEST_BIN_DIR);
            const auto channel = h.AddChannel("Sim", 2, "Channel Driver Simulation", SimChannelSetup(5));
            point = h.AddMeteringPoint(channel, "P1", SimMeterSetup(4, 1, "1", "F1"));
            h.AddMeteringPoint(channel, "P2", SimMeterSetup(4, 2, "2", "F2"));
            h.AddTask("Read", osAllMeters, {});
            ASSERT_TRUE(h.RunScheduler(60s));
            // Without stored values the empty panes checked later would prove nothing.
            ASSERT_GT(h.Count("SELECT COUNT(*) FROM AMRRDT"), 0);
            // With the task removed, the started program has no leftover reading to run against
            // the damaged table.
            h.Db().Exec("DELETE FROM AMRTSK");
        }
        DamageRootPage(DefaultFolder() / "AMR.db", "AMRRDT");
        ASSERT_TRUE(StartAndWait());
        DialogBoxes().Show = [this](QWidget*, TBoxKind, const QString& text) {
            boxes.push_back(text.toStdString());
            return true;
        };
    }
    // Changes are dropped before closing so that an editor left open by a failed test has nothing
    // to ask about. The damage noted for this folder is cleared last, after the windows are gone.
    void TearDown() override {
        for (TFoAMRDetail* e : TFoAMRDetail::OpenEditors()) {
            if (auto* m = qobject_cast<TFoMstDetail*>(e)) m->DropChanges();
            e->close();
        }
        Drain();
        ResetDialogBoxes();
        ClearDatabaseDamage(DefaultFolder());
    }

    TFoView& V() { return *CurrentView; }
    // Gives null when the node's frame is of another type, so callers check the pointer before
    // using it.
    template <class T>
    T* Open(std::initializer_list<int> path) {
        V().SelectPath(path);
        Drain();
        return dynamic_cast<T*>(V().ClientFrame);
    }
    static void FocusAndWait(TAMRMainGridFrame& f) {
        ASSERT_TRUE(ProcessUntil([&] { return f.DataSource()->Query().Active(); }));
        FocusRecordByKey(*f.cxGridDBTableView, QVariant());
        Drain();
    }
    // Keeps the damage reports of origin 0 alone, so the occurrence of the program's start does
    // not disturb the count.
    std::vector<TOccurrence> DamageOccurrences() {
        std::vector<TOccurrence> out;
        for (const auto& o : Occurrences(DefaultFolder()))
            if (o.origin == 0 && o.code == kDatabaseDamagedOccurrence) out.push_back(o);
        return out;
    }
};

}  // namespace

// Walks through several windows that need the damaged table and counts the reports only at the
// end, so a second report from any step on the way fails the test.
TEST_F(DamagedPage, ListsPanesAndPagesShowNothingAndTheUserIsToldOnce) {
    // The meters list and its pane: the pane reads the damaged table.
    auto* meters = Open<TFrMst>({0});
    ASSERT_NE(meters, nullptr);
    FocusAndWait(*meters);
    // The points are in another table, which is whole, so the list has both rows while its pane
    // has none.
    EXPECT_EQ(meters->DataSource()->Query().RecordCount(), 2);
    auto* pane = qobject_cast<TFrDetCnt*>(meters->DetailPane());
    ASSERT_NE(pane, nullptr);
    // The report reaches the main thread through the event loop, so it is waited for and not
    // expected at once.
    ASSERT_TRUE(ProcessUntil([&] { return !errors.empty(); }));
    Drain();
    EXPECT_EQ(pane->DataModule().Model()->rowCount(), 0);
    EXPECT_EQ(pane->LblCount->text(), "0");

    // The readings list and its pane, then back: the frames are freed on the way.
    auto* readings = Open<TFrRdt>({1});
    ASSERT_NE(readings, nullptr);
    FocusAndWait(*readings);
    auto* rpane = qobject_cast<TFrDetCnt*>(readings->DetailPane());
    ASSERT_NE(rpane, nullptr);
    EXPECT_EQ(rpane->DataModule().Model()->rowCount(), 0);
    // Moving over the rows gives the pane further chances to read the table; a repeated report
    // would show in the count of errors below.
    for (int row = 0; row < readings->DataSource()->rowCount(); ++row) {
        readings->cxGridDBTableView->FocusRow(row);
        Drain();
    }

    // The point editor's readout page reads it too.
    meters = Open<TFrMst>({0});
    ASSERT_NE(meters, nullptr);
    FocusAndWait(*meters);
    FocusRecordByKey(*meters->cxGridDBTableView, QVariant(qlonglong(point)));
    meters->UpdateActions();
    meters->AcEdit->trigger();
    Drain();
    const auto editors = TFoAMRDetail::OpenEditors();
    ASSERT_FALSE(editors.empty());
    auto* editor = qobject_cast<TFoMstDetail*>(editors.back());
    ASSERT_NE(editor, nullptr);
    editor->PCMain->setCurrentIndex(TFoMstDetail::pgLastReading);
    Drain();
    EXPECT_EQ(editor->FrMstRdt->CounterCount(), 0);
    editor->close();
    Drain();

    // One message, pointing to the check, and one occurrence; no window adds its own.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].toStdString().find("(Tools, Check database...)"), std::string::npos)
        << errors[0].toStdString();
    EXPECT_NE(errors[0].toStdString().find("malformed"), std::string::npos) << errors[0].toStdString();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    const auto occurrences = DamageOccurrences();
    ASSERT_EQ(occurrences.size(), 1u);
    // The occurrence keeps at most the first 250 bytes of the message, so the message is cut the
    // same way before comparing.
    EXPECT_EQ(occurrences[0].text, errors[0].toStdString().substr(0, 250));
    EXPECT_TRUE(DatabaseDamaged(DefaultFolder()));
    EXPECT_FALSE(program->Closed());

    // The database check finds it.
    QStringList lines;
    // Starts as true, so the test fails if the dialog never comes and the lambda never stores a
    // result.
    bool result = true;
    // Queued before the command is triggered, because the command does not return until its modal
    // dialog closes. The lambda runs inside that wait and, if the dialog is not up yet, handles
    // events for up to 500 rounds until it is.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TDiDataCheck*>(QApplication::activeModalWidget());
        for (int i = 0; i < 500 && !d; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            d = qobject_cast<TDiDataCheck*>(QApplication::activeModalWidget());
        }
        ASSERT_NE(d, nullptr);
        // The Close button becoming enabled is taken as the end of the check, which gets up to 30
        // seconds.
        ASSERT_TRUE(ProcessUntil([&] { return d->BtnClose->isEnabled(); }, 30000));
        // The text and the result are read before the click, while the dialog is sure to exist.
        lines = d->MeMain->toPlainText().split('\n');
        result = d->Result();
        d->BtnClose->click();
    });
    V().Action("AcToolsCheckDb")->trigger();
    EXPECT_FALSE(result);
    EXPECT_FALSE(lines.filter("main.AMRRDT: ").isEmpty()) << lines.join('\n').toStdString();
    EXPECT_FALSE(program->Closed());
}
