// The export-set window over a database of the engine harness: readings are
// stored by the engine's readout store, whose notices reach the window
// through the main form's routing, as they do in the program.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/Un_MrapiDateTime.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_MrapiTexts.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/export/Un_Export.h"
#include "host/engine/gridexport/Un_GridExportValue.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/tasks/Un_ReadoutStore.h"
#include "host/engine/tests/WorkbookCells.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"
#include "host/ui/frames/Di_GridWysiwygExport.h"
#include "host/ui/frames/Fo_AMRDetail.h"
#include "host/ui/frames/Fo_Main.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/common/Un_ShellExecute.h"
#include "host/ui/tests/UiTestSupport.h"
#include "host/wizards/charts/Di_DbProgress.h"
#include "host/wizards/charts/Fo_Export.h"
#include "host/wizards/charts/Fr_Export.h"

using namespace engine;
using namespace wizards;
namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kSimulation = 2;
constexpr const char* kSimulationName = "Channel Driver Simulation";
constexpr std::int32_t kActiveEnergy = 8;

// Binary mode keeps the bytes as written, which the checks of the workbook signature and of the
// number of line ends rely on.
std::string File(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test its own database with one simulated channel and two metering points. Sets are
// written straight into the tables, while readings pass through the readout store so that the
// window gets its notices. Dialogs, the shell and the program end are replaced by hooks that
// record the call or answer at once, as a real one would block or end the test run.
class ExportWindow : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::App();
        harness_ = std::make_unique<TEngineHarness>(tmp_.path, VTR_TEST_BIN_DIR);
        // The cache of the readout store is not owned by the harness, so it is reset for the new
        // database.
        ResetReadoutStoreCache();
        main_ = std::make_unique<ui::TFoMain>();
        const auto chn = harness_->AddChannel("Channel", kSimulation, kSimulationName, SimChannelSetup(0));
        for (int m = 1; m <= 2; ++m)
            points_.push_back(harness_->AddMeteringPoint(
                chn, "P" + std::to_string(m), SimMeterSetup(4, m, "M" + std::to_string(m), "F" + std::to_string(m))));
        // These hooks are static and outlive the fixture; the ones that capture this must not be
        // called after the test is over.
        ui::TFoAMRDetail::CloseProgram = [this] { ++programClosed_; };
        ui::SetShellOpenHandler([](const std::string&) { return true; });
        ui::ShowExportError = [this](QWidget*, const QString& text) { exportErrors_.push_back(text); };
        // The registry is one instance for the whole process, so an editor registered elsewhere is
        // taken out to give every test the same start.
        ui::TEntryPoints::Instance().Unregister(ui::ep::kEditExportSet);
    }
    void TearDown() override {
        // Windows are closed and their pending deletes drained while the main form and the
        // database still exist. CloseProgram is cleared only after that, because closing the last
        // window may still call it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TFoExport*>(w)) w->close();
        uitest::Drain();
        ui::TFoAMRDetail::CloseProgram = nullptr;
        ui::TEntryPoints::Instance().Unregister(ui::ep::kEditExportSet);
        TFrExport::InputBox = savedInputBox_;
        main_.reset();
        harness_.reset();
    }

    // A multi-line set of every point over all of 2024 and the energy counter.
    std::int32_t AddSet(int kind, const std::string& name = "Night", int mode = 0, bool singleLine = false) {
        // The placeholders are name, kind, start, end, single line and mode, in that order. Kind 1
        // is a listed set and kind 3 a quick one; mode 0 takes every point, mode 1 only those
        // listed in AMRCHROBJ.
        SQLite::Statement q(harness_->Db().Db(),
                            "INSERT INTO AMRCHR (NAME, KIND, RANGE_TYPE, DT_FROM, DT_TO, ONLY_LAST, "
                            "INCLUDE_NONREADED, SINGLELINE, RMTVISIBLE, MODE) VALUES (?, ?, 0, ?, ?, 0, 0, ?, 1, ?)");
        q.bind(1, name);
        q.bind(2, kind);
        BindTime(q, 3, mrapi::EncodeDateTime({2024, 1, 1}));
        BindTime(q, 4, mrapi::EncodeDateTime({2025, 1, 1}));
        q.bind(5, singleLine ? 1 : 0);
        q.bind(6, mode);
        q.exec();
        // Must be read before the next insert, which would replace the last id with that of the
        // counter row.
        const auto id = static_cast<std::int32_t>(harness_->Db().LastInsertId());
        harness_->Db().Exec("INSERT INTO AMRCHRCND (ID_CHR, ID_CND, CNDINDEX) VALUES (" + std::to_string(id) + ", " +
                            std::to_string(kActiveEnergy) + ", 1)");
        return id;
    }

    // One readout of the point through the engine's store, minute n of a day in 2024.
    void StoreReading(std::int64_t point, int n, double kwh) {
        TMrapiMeterReadout r;
        // Zeroing the record gives the fields that are not filled below a defined value and starts
        // count at 0, so the counter lands in slot 0.
        std::memset(&r, 0, sizeof r);
        // The numbers are built from the point's id. They equal the M1/F1 and M2/F2 given in SetUp
        // only because the points of a fresh database get the ids 1 and 2.
        mrapi::WriteShortString(r.meterId, "M" + std::to_string(point));
        mrapi::WriteShortString(r.fabricationNumber, "F" + std::to_string(point));
        // The minute wraps at 60 and the whole quotient is added to the time, so a larger n never
        // repeats a reading time. The tests stay below 60, where n = 12 simply gives 10:12.
        r.readingTime = mrapi::EncodeDateTime({2024, 6, 1, 10, n % 60, 0, 0}) + n / 60;
        TMrapiCounter& c = r.counters[r.count++];
        c.info.counterType = kActiveEnergy;
        c.info.valueType = 0;
        c.info.medium = 0x1A;
        mrapi::WriteShortString(c.unit, "kWh");
        c.value.number = kwh;
        // A failed ASSERT leaves only this helper; the calling test goes on and fails on its
        // counts.
        ASSERT_TRUE(StoreMeterReadout(harness_->Db(), r, point));
    }

    std::int64_t Count(const std::string& sql) { return harness_->Count(sql); }

    // Lists the visible columns in model order, which differs from the shown order once columns
    // have been moved.
    static QStringList Captions(const TFrExport& f) {
        QStringList out;
        const QAbstractItemModel* m = f.cxGridDBTableView->model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (!f.cxGridDBTableView->isColumnHidden(c)) out << m->headerData(c, Qt::Horizontal).toString();
        return out;
    }

    // Counts the refreshes of the window's frame from now on.
    void Watch(TFoExport* w) {
        // The window is the context object, so the connection ends with it. Call this once per
        // window: a second call would add another connection and count each refresh twice.
        refreshes_ = 0;
        QObject::connect(w->Frame(), &TFrExport::Refreshed, w, [this] {
            ++refreshes_;
            lastRefresh_.start();
        });
    }

    // Declared first and therefore destroyed last, so the folder outlives the database inside it.
    uitest::TempDir tmp_;
    std::unique_ptr<TEngineHarness> harness_;
    std::unique_ptr<ui::TFoMain> main_;
    std::vector<std::int64_t> points_;
    int programClosed_ = 0;
    int refreshes_ = 0;
    QElapsedTimer lastRefresh_;
    std::vector<QString> exportErrors_;
    // Copied when the fixture is built, before a test can replace the hook, and put back in
    // TearDown.
    decltype(TFrExport::InputBox) savedInputBox_ = TFrExport::InputBox;
};

}  // namespace

TEST_F(ExportWindow, OpensOneWindowPerSetAndASecondOpenBringsItForwardRefreshed) {
    StoreReading(points_[0], 1, 10);
    StoreReading(points_[1], 2, 20);
    const std::int32_t id = AddSet(1);
    const auto show = ui::TEntryPoints::Instance().Get<void(const std::string&, int)>(ui::ep::kShowExportSet);
    ASSERT_TRUE(show);
    show(tmp_.path.string(), id);
    TFoExport* w = TFoExport::Find(id);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), QString("FoExport%1").arg(id));
    EXPECT_EQ(w->windowTitle(), "Export set [Night]");
    EXPECT_EQ(w->size(), QSize(800, 600));
    EXPECT_TRUE(w->isVisible());
    TFrExport* f = w->Frame();
    EXPECT_EQ(f->LblCount->text(), "# 2 ");
    EXPECT_TRUE(f->LblDate->text().startsWith("Readings from "));
    EXPECT_TRUE(f->AcAutoUpdate->isChecked());
    EXPECT_FALSE(f->AcAddExport->isVisible());
    // Loading the set may show the progress window; 0 means that every show was matched by a hide.
    EXPECT_EQ(TDiDbProgress::Counter(), 0);
    if (const char* dir = std::getenv("VTR_UI_PICTURES"))
        w->grab().save(QString::fromStdString(std::string(dir) + "/export_window.png"));

    // Connected after the first load, so only what the second open causes is counted.
    Watch(w);
    StoreReading(points_[0], 3, 30);
    show(tmp_.path.string(), id);
    EXPECT_EQ(TFoExport::Find(id), w);
    // The stored reading also starts the delayed update, but no events have been processed since,
    // so this one refresh comes from the second open.
    EXPECT_EQ(refreshes_, 1);
    EXPECT_EQ(f->LblCount->text(), "# 3 ");
    int windows = 0;
    // Counts the real top-level windows, because Find alone would not reveal a duplicate for the
    // same set.
    for (QWidget* t : QApplication::topLevelWidgets())
        if (qobject_cast<TFoExport*>(t)) ++windows;
    EXPECT_EQ(windows, 1);

    // A negative id opens nothing; what is no export set raises and shows nothing.
    show(tmp_.path.string(), -1);
    harness_->Db().Exec("INSERT INTO AMRCHR (NAME, KIND, MODE) VALUES ('A chart', 0, 0)");
    const auto chart = static_cast<std::int32_t>(harness_->Db().LastInsertId());
    // Called directly instead of through the entry point to see the exception itself; kind 0 is a
    // chart, not an export set.
    EXPECT_THROW(TFoExport::ShowExportSet(tmp_.path, chart), EExportParamError);
    EXPECT_EQ(TFoExport::Find(chart), nullptr);
}

TEST_F(ExportWindow, TenReadingsWithinASecondGiveOneRefreshTwoSecondsAfterTheLastAndNoneWithAutoUpdateOff) {
    const std::int32_t id = AddSet(1);
    TFoExport::ShowExportSet(tmp_.path, id);
    TFoExport* w = TFoExport::Find(id);
    ASSERT_NE(w, nullptr);
    TFrExport* f = w->Frame();
    EXPECT_EQ(f->LblCount->text(), "# 0 ");
    Watch(w);

    QElapsedTimer sinceLast;
    for (int i = 0; i < 10; ++i) {
        StoreReading(points_[i % 2], 10 + i, i);
        sinceLast.start();
        // A condition that is never true turns ProcessUntil into a plain wait that keeps events
        // running, here 90 ms between readings.
        uitest::ProcessUntil([] { return false; }, 90);
    }
    EXPECT_EQ(refreshes_, 0);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return refreshes_ > 0; }, 5000));
    // Shows that each reading restarts the delay. The ten readings span nine gaps of 90 ms, about
    // 810 ms; a two-second delay counted from the first would end some 1200 ms after the last. The
    // missing 100 ms allow for timer inaccuracy.
    EXPECT_GE(sinceLast.elapsed(), 1900);
    EXPECT_EQ(f->LblCount->text(), "# 10 ");
    // Longer than the delay, so a second refresh still waiting would show up here.
    uitest::ProcessUntil([] { return false; }, 2500);
    EXPECT_EQ(refreshes_, 1);

    // Off: the readings are announced but nothing refreshes.
    f->AcAutoUpdate->trigger();
    EXPECT_FALSE(f->AcAutoUpdate->isChecked());
    for (int i = 0; i < 10; ++i) {
        // Minutes 30 to 39 do not collide with the 10 to 19 used above, so ten new rows are really
        // added.
        StoreReading(points_[i % 2], 30 + i, i);
        uitest::ProcessUntil([] { return false; }, 90);
    }
    uitest::ProcessUntil([] { return false; }, 2500);
    EXPECT_EQ(refreshes_, 1);
    EXPECT_EQ(f->LblCount->text(), "# 10 ");
    // Turning it on again refreshes at once.
    f->AcAutoUpdate->trigger();
    // No events run between the trigger and this check, so the refresh happens inside the action
    // and not through the delay. It picks up the ten readings missed meanwhile: 10 + 10 = 20.
    EXPECT_EQ(refreshes_, 2);
    EXPECT_EQ(f->LblCount->text(), "# 20 ");
}

TEST_F(ExportWindow, AQuickSetGoesWithItsWindowUnlessItWasAddedToTheExportList) {
    StoreReading(points_[0], 1, 10);
    const struct {
        const char* name;
        int kind;
        bool add;
        bool kept;
    } cases[] = {
        {"a listed set", 1, false, true},
        {"a quick set", 3, false, false},
        {"a quick set added to the list", 3, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t id = AddSet(c.kind, "Export set_1");
        // Each set has a layout file of its own, named by its id, which must not outlive a set
        // that is removed.
        const fs::path layout = tmp_.path / "expset" / ("setting" + std::to_string(id) + ".exs");
        TFoExport::ShowExportSet(tmp_.path, id);
        TFoExport* w = TFoExport::Find(id);
        ASSERT_NE(w, nullptr);
        TFrExport* f = w->Frame();
        // Listed sets start with automatic update on, quick sets with it off; only quick sets
        // offer to be added to the list.
        EXPECT_EQ(f->AcAutoUpdate->isChecked(), c.kind == 1);
        EXPECT_EQ(f->AcAddExport->isVisible(), c.kind == 3);
        if (c.add) {
            std::vector<QString> asked;
            // The lambda refers to the local list and stays installed until TearDown, so nothing
            // may ask for a name after this block.
            TFrExport::InputBox = [&](QWidget*, const QString& title, const QString& prompt, const QString& text) {
                asked = {title, prompt, text};
                return std::optional<QString>("Kept");
            };
            f->AcAddExport->trigger();
            // The current name of the set is offered as the preset text.
            EXPECT_EQ(asked, (std::vector<QString>{"Input export set name", "Export set name", "Export set_1"}));
            EXPECT_EQ(w->windowTitle(), "Export set [Kept]");
            EXPECT_FALSE(f->AcAddExport->isVisible());
            EXPECT_FALSE(f->AcAutoUpdate->isChecked());  // keeps its state
            // Adding changes the existing row from kind 3 to kind 1 and keeps its id, so the open
            // window stays valid.
            EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHR WHERE KIND=1 AND NAME='Kept' AND ID_CHR=" +
                            std::to_string(id)),
                      1);
        }
        // Nothing is written while the window is open; the layout file appears at the close.
        EXPECT_FALSE(fs::exists(layout));
        w->close();
        // The close alone does not finish the window; its pending events must run before the
        // results are checked.
        uitest::Drain();
        EXPECT_EQ(TFoExport::Find(id), nullptr);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHR WHERE ID_CHR=" + std::to_string(id)), c.kept ? 1 : 0);
        EXPECT_EQ(fs::exists(layout), c.kept);
    }
}

TEST_F(ExportWindow, CancellingTheNameKeepsAQuickSetQuick) {
    const std::int32_t id = AddSet(3, "Quick");
    TFoExport::ShowExportSet(tmp_.path, id);
    TFrExport* f = TFoExport::Find(id)->Frame();
    // An empty optional stands for a cancelled dialog, as opposed to an empty text that was
    // confirmed.
    TFrExport::InputBox = [](QWidget*, const QString&, const QString&, const QString&) {
        return std::optional<QString>();
    };
    f->AcAddExport->trigger();
    EXPECT_TRUE(f->AcAddExport->isVisible());
    // Count returns the first value of the query, so it also serves to read a single column.
    EXPECT_EQ(Count("SELECT KIND FROM AMRCHR WHERE ID_CHR=" + std::to_string(id)), 3);
}

TEST_F(ExportWindow, TheLayoutComesBackAndTheLastWindowEndsTheProgram) {
    StoreReading(points_[0], 1, 10);
    const std::int32_t id = AddSet(1);
    TFoExport::ShowExportSet(tmp_.path, id);
    TFrExport* f = TFoExport::Find(id)->Frame();
    QTableView* view = f->cxGridDBTableView;
    auto* model = view->model();
    int site = -1;
    // Takes the first visible column, so the test does not depend on which columns the set hides
    // by itself.
    for (int c = 0; c < model->columnCount(); ++c)
        if (!view->isColumnHidden(c) && site < 0) site = c;
    ASSERT_GE(site, 0);
    const QString caption = model->headerData(site, Qt::Horizontal).toString();
    view->setColumnHidden(site, true);

    // Another window is open: closing this one does not end the program.
    QObject other;
    // A bare object is enough to count as another open window for the main form.
    main_->RegisterForm(&other, ui::TAMRFormClass::View);
    TFoExport::Find(id)->close();
    uitest::Drain();
    EXPECT_EQ(programClosed_, 0);
    main_->UnregisterForm(&other);

    TFoExport::ShowExportSet(tmp_.path, id);
    // The old frame and view went with the closed window, so both pointers must be fetched again.
    f = TFoExport::Find(id)->Frame();
    view = f->cxGridDBTableView;
    model = view->model();
    // The saved column number is only meaningful if the columns are built in the same order again;
    // the caption confirms that it is the same column.
    EXPECT_EQ(model->headerData(site, Qt::Horizontal).toString(), caption);
    EXPECT_TRUE(view->isColumnHidden(site));
    // The layout is written at the close: a set deleted at once keeps no file.
    const fs::path layout = tmp_.path / "expset" / ("setting" + std::to_string(id) + ".exs");
    TFoExport::Find(id)->close();
    // Checked before events are processed, so the file must have been written during close itself.
    ASSERT_TRUE(fs::exists(layout));
    fs::remove(layout);
    // The window is destroyed here; if that wrote the layout again, the removed file would
    // reappear.
    uitest::Drain();
    EXPECT_FALSE(fs::exists(layout));
    EXPECT_EQ(programClosed_, 1);
}

TEST_F(ExportWindow, EditingTheSetReloadsItUnlessCancelled) {
    StoreReading(points_[0], 1, 10);
    const std::int32_t id = AddSet(1);
    int answer = -1;
    ui::TEntryPoints::Instance().Register<int(const std::string&, int)>(
        ui::ep::kEditExportSet, [&](const std::string& folder, int edited) {
            EXPECT_EQ(folder, tmp_.path.string());
            EXPECT_EQ(edited, id);
            // The name is changed whatever the answer will be. After a cancel the title must still
            // be the old one, which shows that the set was not read again.
            harness_->Db().Exec("UPDATE AMRCHR SET NAME='Renamed' WHERE ID_CHR=" + std::to_string(id));
            return answer;
        });
    TFoExport::ShowExportSet(tmp_.path, id);
    TFoExport* w = TFoExport::Find(id);
    TFrExport* f = w->Frame();
    ASSERT_TRUE(f->AcExportWizard->isEnabled());
    Watch(w);
    f->AcExportWizard->trigger();
    EXPECT_EQ(refreshes_, 0);
    EXPECT_EQ(w->windowTitle(), "Export set [Night]");
    // The edited set's id as the answer means accepted, -1 means cancelled.
    answer = id;
    f->AcExportWizard->trigger();
    EXPECT_EQ(refreshes_, 1);
    EXPECT_EQ(w->windowTitle(), "Export set [Renamed]");

    // A change notice of another set leaves the window alone; its own reloads it.
    harness_->Db().Exec("UPDATE AMRCHR SET NAME='Again' WHERE ID_CHR=" + std::to_string(id));
    // Changed in the database but announced for a different id, so the title must stay.
    PostMainFormMessage(WM_AMR_SETUPCHANGED, okExportSets, id + 100);
    uitest::Drain();
    EXPECT_EQ(w->windowTitle(), "Export set [Renamed]");
    PostMainFormMessage(WM_AMR_SETUPCHANGED, okExportSets, id);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return refreshes_ == 2; }));
    EXPECT_EQ(w->windowTitle(), "Export set [Again]");
}

TEST_F(ExportWindow, AnEmptyObjectListGivesNoRowsAndNoError) {
    StoreReading(points_[0], 1, 10);
    // Mode 1 without rows in AMRCHROBJ. The stored reading would appear in a set of all points, so
    // 0 rows show that the empty list is honoured and not taken as no filter.
    const std::int32_t id = AddSet(1, "Points", 1);  // points, none chosen
    TFoExport::ShowExportSet(tmp_.path, id);
    TFrExport* f = TFoExport::Find(id)->Frame();
    EXPECT_EQ(f->LblCount->text(), "# 0 ");
    EXPECT_EQ(f->cxGridDBTableView->model()->rowCount(), 0);
}

TEST_F(ExportWindow, ExportWritesTheGridAsShownInEachFormat) {
    ui::RegisterGridExportDialog();
    StoreReading(points_[0], 1, 12.5);
    StoreReading(points_[1], 2, 20);
    const std::int32_t id = AddSet(1);
    TFoExport::ShowExportSet(tmp_.path, id);
    TFrExport* f = TFoExport::Find(id)->Frame();
    ASSERT_TRUE(f->AcExport->isEnabled());
    QTableView* view = f->cxGridDBTableView;
    // The shown columns as labels, in shown order.
    QStringList shown;
    for (int v = 0; v < view->horizontalHeader()->count(); ++v) {
        // The header is walked by position and mapped to the model column, because the export
        // follows the order on screen.
        const int c = view->horizontalHeader()->logicalIndex(v);
        if (!view->isColumnHidden(c)) shown << view->model()->headerData(c, Qt::Horizontal).toString();
    }
    ASSERT_GE(shown.size(), 2);

    QString target;
    // Replaces the file dialog. The suffix comes from the chosen format, so each case writes a
    // file of its own and cannot pass on the result of an earlier one.
    ui::ChooseExportFile = [&](QWidget*, const QString&, const QString&, const QString&, const QString& suffix) {
        return QString::fromStdString((tmp_.path / "out").string()) + "." + suffix;
    };
    const struct {
        int type;
        const char* suffix;
        std::function<void(const std::string&)> check;
    } cases[] = {
        {0, "html",
         [&](const std::string& s) {
             EXPECT_NE(s.find(shown[0].toStdString()), std::string::npos);
             EXPECT_NE(s.find("P2"), std::string::npos);
         }},
        {1, "xml", [&](const std::string& s) { EXPECT_NE(s.find("P1"), std::string::npos); }},
        {2, "xlsx",
         [&](const std::string& s) {
             // A workbook is a ZIP package, and those begin with the letters PK.
             EXPECT_EQ(s.substr(0, 2), "PK");
             // The stored values are numeric cells, the reading times date-time cells.
             std::vector<double> numbers;
             int times = 0;
             // A workbook stores a date as a number too, so only the cell format separates reading
             // times from values. Two readings give two date cells, while 12.5 and 20 must be
             // among the rest.
             for (const auto& [ref, cell] : workbook_test::ReadCells(tmp_.path / "out.xlsx")) {
                 if (!cell.number) continue;
                 if (cell.format == WorkbookDateFormat("%x %X") || cell.format == WorkbookDateFormat("%x"))
                     ++times;
                 else
                     numbers.push_back(std::stod(cell.value));
             }
             EXPECT_NE(std::find(numbers.begin(), numbers.end(), 12.5), numbers.end());
             EXPECT_NE(std::find(numbers.begin(), numbers.end(), 20.0), numbers.end());
             EXPECT_EQ(times, 2);
         }},
        {3, "txt",
         [&](const std::string& s) {
             EXPECT_EQ(s.substr(0, s.find('\n')), shown.join(';').toStdString());
             // One header line and two readings, each closed by a line end.
             EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 3);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        // Triggering the action opens a modal dialog and does not return until it is closed. The
        // click must therefore be queued beforehand, to run inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<ui::TDialogcxGridWysiwygExport*>(QApplication::activeModalWidget());
            // A failure here leaves only the lambda, not the test.
            ASSERT_NE(d, nullptr);
            d->WysiwygGroupSaveAll->SetItemIndex(1);
            d->WysiwygGroupType->SetItemIndex(c.type);
            // Selects the semicolon that the text check expects between the columns.
            d->xRadioGroupDelimiter->SetItemIndex(2);
            d->WysiwygOpen->setChecked(false);
            d->BtnExport->click();
        });
        f->AcExport->trigger();
        const fs::path file = tmp_.path / (std::string("out.") + c.suffix);
        ASSERT_TRUE(fs::exists(file));
        c.check(File(file));
    }
    EXPECT_TRUE(exportErrors_.empty());
}

TEST_F(ExportWindow, ARenamedCounterRelabelsASingleLineSetOnlyWithAutoUpdate) {
    StoreReading(points_[0], 1, 10);
    const struct {
        const char* name;
        bool autoUpdate;
        const char* label;
    } cases[] = {{"auto update", true, "Energy"}, {"manual refresh", false, "Active Energy Total"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one database, and the first leaves the caption "Energy" behind; without
        // this reset the second would start with the new label.
        harness_->Db().Exec("UPDATE AMRCND SET CAPTION=NULL WHERE ID_CND=8");
        const std::int32_t id = AddSet(1, "Single", 0, true);
        TFoExport::ShowExportSet(tmp_.path, id);
        TFoExport* w = TFoExport::Find(id);
        TFrExport* f = w->Frame();
        // A single-line set puts counters into columns, so the counter's name appears as a column
        // caption.
        EXPECT_TRUE(Captions(*f).contains("Active Energy Total"));
        if (!c.autoUpdate) f->AcAutoUpdate->trigger();
        // Connected after the switch, so only what the notice causes is counted.
        Watch(w);
        harness_->Db().Exec("UPDATE AMRCND SET CAPTION='Energy' WHERE ID_CND=8");
        PostMainFormMessage(WM_AMR_COUNTERNAMESCHANGED, 0, 0);
        if (c.autoUpdate) {
            ASSERT_TRUE(uitest::ProcessUntil([&] { return refreshes_ == 1; }));
        } else {
            // Waits longer than the two-second delay before concluding that nothing will refresh.
            uitest::ProcessUntil([] { return false; }, 2500);
            EXPECT_EQ(refreshes_, 0);
            // A manual refresh does not take up the new name: the expected label in this case is
            // still the old one, although the database already holds "Energy".
            f->AcRefresh->trigger();
        }
        EXPECT_TRUE(Captions(*f).contains(c.label)) << Captions(*f).join('|').toStdString();
        // Closed before the next case, so the next notice meets one window only.
        w->close();
        uitest::Drain();
    }
}

TEST_F(ExportWindow, AQuickSetWithAHiddenPointOffersNoAdding) {
    // Hides one of the two chosen points. A quick set normally shows the add action, so its
    // absence below is due to this point.
    harness_->Db().Exec("UPDATE AMRMST SET RMTVISIBLE=0 WHERE ID_MST=" + std::to_string(points_[1]));
    const std::int32_t id = AddSet(3, "Quick", 1);
    for (const auto p : points_)
        harness_->Db().Exec("INSERT INTO AMRCHROBJ (ID_CHR, ID_OBJ) VALUES (" + std::to_string(id) + ", " +
                            std::to_string(p) + ")");
    TFoExport::ShowExportSet(tmp_.path, id);
    TFrExport* f = TFoExport::Find(id)->Frame();
    EXPECT_FALSE(f->AcAddExport->isVisible());
    EXPECT_FALSE(f->AcAutoUpdate->isChecked());
}

TEST_F(ExportWindow, TheDateFilterOfTheHeaderMenuHidesRowsButNotTheCount) {
    StoreReading(points_[0], 1, 10);
    StoreReading(points_[1], 2, 20);
    const std::int32_t id = AddSet(1);
    TFoExport::ShowExportSet(tmp_.path, id);
    TFrExport* f = TFoExport::Find(id)->Frame();
    QTableView* view = f->cxGridDBTableView;
    int date = -1;
    // Found by caption among the visible columns, so the test does not rely on a fixed position.
    for (int c = 0; c < view->model()->columnCount() && date < 0; ++c)
        if (!view->isColumnHidden(c) && view->model()->headerData(c, Qt::Horizontal).toString().startsWith("Date"))
            date = c;
    ASSERT_GE(date, 0);
    QHeaderView* header = view->horizontalHeader();
    // The section's viewport position is only usable for a click once the column has been scrolled
    // into view; 3 pixels further in lies inside the section, off its border.
    view->scrollTo(view->model()->index(0, date));
    const QPoint at(header->sectionViewportPosition(date) + 3, 3);
    // Picks an entry of the "Filter" submenu of the open header menu.
    const auto pick = [&](const QString& entry) {
        // The menu blocks while it is open, so the choice is queued first and made from within the
        // menu's event loop. Closing the menu afterwards lets the request below return.
        QTimer::singleShot(0, [entry] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* a : menu->actions())
                if (a->menu() && a->text() == "Filter")
                    for (QAction* item : a->menu()->actions())
                        if (item->text() == entry) item->trigger();
            menu->close();
        });
        // Sends the signal of a right click directly, which needs no real mouse events offscreen.
        emit header->customContextMenuRequested(at);
    };
    pick("Today");  // the readings are of 2024
    EXPECT_EQ(view->model()->rowCount(), 0);
    // The label counts the rows read for the set, whereas rowCount of the view's model sees only
    // those that pass the filter.
    EXPECT_EQ(f->LblCount->text(), "# 2 ");
    pick("This year");
    EXPECT_EQ(view->model()->rowCount(), 0);
    pick("(All)");
    // Both rows are back, so a new choice replaces the previous filter instead of adding to it.
    EXPECT_EQ(view->model()->rowCount(), 2);
}
