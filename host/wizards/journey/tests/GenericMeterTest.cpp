// A generic M-Bus meter through the program's windows, with the real M-Bus
// driver against the slave emulator on a pseudo-terminal: found by the meter
// scanning wizard and read again on demand, every record with its name,
// value and unit in the readings pane, the point pane and the editor's "Last
// reading" and "Counters" pages, a counter past the seventh made active and
// stored at the next read, and the values in a quick chart, a quick export
// set and the set's text and xlsx exports.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QtCharts/QLineSeries>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zip.h>

#include "host/engine/database/Dm_Main.h"
#include "host/engine/export/Un_TaskExport.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"
#include "host/ui/points/Fo_MstDetail.h"
#include "host/ui/points/Fr_DetCnt.h"
#include "host/ui/points/Fr_Mst.h"
#include "host/ui/points/Fr_MstCnt.h"
#include "host/ui/points/Fr_MstRdt.h"
#include "host/ui/points/Fr_Rdt.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/tests/ProgramTestSupport.h"
#include "host/wizards/charts/Fo_Chart.h"
#include "host/wizards/charts/Fo_Export.h"
#include "host/wizards/charts/Fr_Chart.h"
#include "host/wizards/charts/Fr_Export.h"
#include "host/wizards/scan/Di_MtrCnfWzr.h"
#include "host/wizards/scan/tests/MBusScanChannel.h"
#include "tools/CommPeers.h"
#include "tools/MBusSlaves.h"

using namespace wizards;
namespace fs = std::filesystem;

namespace {

// Names the port in both places that must agree: the VTR_COM12 variable and the channel stored in
// the database.
constexpr int kCom = 12;

// Ten records of a heat meter that no shipped meter type recognises: energy
// (12345 kWh in Wh), volume 0.332 m3, flow and return temperature, their
// difference, power, volume flow, the date and time (type F), and the
// volume and date (type G) of storage 1.
tools::TMBusSlaveSetup Slave() {
    tools::TMBusSlaveSetup s;
    s.primary = 5;
    s.ident = 0x12345678;
    s.manufacturer = 0x0443;
    s.version = 1;
    s.medium = 4;
    // The order of the records fixes the numbering of the counters: the first one becomes counter
    // 1 with the caption suffix (000), the tenth counter 10.
    s.telegrams = {tools::TMBusTelegram::Records(tools::HexToBytes(
        "0C 06 45 23 01 00  0C 13 32 03 00 00  0A 5A 12 05  0A 5E 67 03  0A 62 45 01  0B 2D 23 01 00 "
        "0B 3B 45 00 00  04 6D 08 07 05 33  4C 13 00 03 00 00  42 6C 01 33"))};
    return s;
}

std::string File(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns an empty string if the archive cannot be opened or has no such member, so a search in
// the result simply finds nothing.
std::string Unzip(const fs::path& archive, const char* member) {
    int error = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!z) return {};
    std::string out;
    if (zip_file_t* f = zip_fopen(z, member, 0)) {
        char buf[4096];
        // zip_fread gives 0 at the end and -1 on an error; both end the loop, and what was read
        // until then is returned.
        for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        zip_fclose(f);
    }
    zip_close(z);
    return out;
}

// One shown row of a readout's counters.
struct TShownCounter {
    // The counter number from CNTORD, counted from 1, while the caption's suffix counts from 0:
    // "Volume (001)" has order 2.
    int order;
    std::string caption, value, unit;
};

std::vector<TShownCounter> Shown(const ui::TDbGridModel& m, const std::string& prefix) {
    // Takes the display texts and not the stored values, so the formatting of numbers and dates is
    // tested as well. The prefix is the grid view's name, which starts the column names.
    std::vector<TShownCounter> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.push_back({m.DisplayText(r, m.ColumnByName(prefix + "CNTORD")).toInt(),
                       m.DisplayText(r, m.ColumnByName(prefix + "NAME_LOC")).toStdString(),
                       m.DisplayText(r, m.ColumnByName(prefix + "RE_VALF_CALC")).toStdString(),
                       m.DisplayText(r, m.ColumnByName(prefix + "UNT")).toStdString()});
    // Sorted by counter number, so that ExpectRecords can compare by position whatever order the
    // grid shows.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    return out;
}

// What every place shows of the meter's counters 1..n.
void ExpectRecords(const std::vector<TShownCounter>& rows, std::size_t n) {
    // Ends this function on a mismatch, before a row that does not exist is indexed. The caller
    // goes on.
    ASSERT_EQ(rows.size(), n);
    // One table serves both lengths: the first seven entries are the counters active after the
    // scan, so n = 7 checks just the front of it. n must not exceed 10.
    const struct {
        const char* caption;
        const char* value;  // empty: only not empty and not a day number
        const char* unit;
    } expected[] = {
        {"Energy (000)", "12345.00", "kWh"},
        {"Volume (001)", "0.332", "m3"},
        {"Flow Temperature (002)", "51.20", "C"},
        {"Return Temperature (003)", "36.70", "C"},
        {"Temperature Difference (004)", "14.50", "K"},
        {"Power (005)", "12.30", "kW"},
        {"Volume Flow (006)", "0.045", "m3/h"},
        {"", "", ""},  // the date and time
        {"Volume (008)", "0.30", "m3"},
        {"", "", ""},  // the date of storage 1
    };
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].order, static_cast<int>(i) + 1);
        // An empty caption marks the two date records, whose exact text is not fixed here: they
        // need a caption, an "03" in the value and no "453", the start of a bare day number.
        if (*expected[i].caption) {
            EXPECT_EQ(rows[i].caption, expected[i].caption);
            EXPECT_EQ(rows[i].value, expected[i].value);
            EXPECT_EQ(rows[i].unit, expected[i].unit);
        } else {
            EXPECT_FALSE(rows[i].caption.empty());
            EXPECT_NE(rows[i].value.find("03"), std::string::npos) << "a date, not a day number: " << rows[i].value;
            EXPECT_EQ(rows[i].value.find("453"), std::string::npos) << rows[i].value;
        }
    }
}

// Runs the program against an emulated meter on a pseudo-terminal. SetUp has to keep its order:
// the emulator answers on the line, the port variable is set and the channel is in the database
// before the program starts. The helpers then drive the windows and read the database directly, so
// a test can compare what is shown with what is stored.
class GenericMeter : public ::testing::Test, public uitest::TProgramFixture {
protected:
    tools::TPtyMeter pty;
    tools::TMBusLine line;  // after the peer: stops first
    std::int64_t channel = 0;

    void SetUp() override {
        // Points COM 12 at the pseudo-terminal; it must be set before the program opens the port.
        setenv(("VTR_COM" + std::to_string(kCom)).c_str(), pty.DevicePath().c_str(), 1);
        line.ServeOn(pty);
        line.AddSlave(Slave());
        {
            // The inner block ends the harness, and with it its use of the database folder, before
            // the program starts on the same folder.
            engine::TEngineHarness h(DefaultFolder(), VTR_TEST_BIN_DIR);
            channel = scantest::AddMBusScanChannel(h, kCom, 5, 5);
        }
        // Answers message boxes with true without showing them, as nobody is there to close one.
        ui::DialogBoxes().Show = [](QWidget*, ui::TBoxKind, const QString&) { return true; };
        // If the program does not start, googletest skips the test body but still runs TearDown.
        ASSERT_TRUE(StartAndWait());
    }
    void TearDown() override {
        // A failed assertion can leave editors open. Their changes are dropped first, so that
        // closing them has nothing left to save.
        for (ui::TFoAMRDetail* e : ui::TFoAMRDetail::OpenEditors()) {
            if (auto* m = qobject_cast<ui::TFoMstDetail*>(e)) m->DropChanges();
            e->close();
        }
        // The pending events of the closed editors are handled while the replaced message box is
        // still in place.
        uitest::Drain();
        ui::ResetDialogBoxes();
        unsetenv(("VTR_COM" + std::to_string(kCom)).c_str());
    }

    std::int64_t Count(const std::string& sql) {
        // Gives the first column of the first row, so it also serves to read a single id or flag
        // and not just a COUNT. The query must return a row, or SQLiteCpp throws.
        return engine::DmMain->DbMain().Db().execAndGet(sql).getInt64();
    }
    // Selects a top-level folder and returns its frame, or null if the frame is of another type.
    // Selecting another folder changes the client frame, so the test fetches the list again each
    // time it comes back.
    template <class T>
    T* Folder(int path) {
        ui::CurrentView->SelectPath({path});
        uitest::Drain();
        return dynamic_cast<T*>(ui::CurrentView->ClientFrame);
    }
    ui::TFrMst* Meters() { return Folder<ui::TFrMst>(0); }
    // Here readouts is the total number of rows expected in AMRRDH after the read, not the number
    // to add: the first read after the scan passes 2. The result is false if the action is
    // disabled or the read takes longer than a minute.
    bool ReadOnDemand(ui::TFrMst& list, std::int64_t point, std::int64_t readouts) {
        ui::FocusRecordByKey(*list.cxGridDBTableView, QVariant(qlonglong(point)));
        uitest::Drain();
        // Brings the action's enabled state up to date with the record just focused.
        list.UpdateActions();
        if (!list.AcReadOnceDefault->isEnabled()) return false;
        list.AcReadOnceDefault->trigger();
        // Waiting for the row alone would not do: the task may still be running when its readout
        // appears, so the running tasks must also have ended.
        return uitest::ProcessUntil(
            [&] { return Count("SELECT COUNT(*) FROM AMRRDH") >= readouts && program->RunningTaskCount == 0; },
            60000);
    }
    // The highest id is the latest readout, so it is taken right after a read and before the next
    // one.
    std::int64_t Newest() { return Count("SELECT MAX(ID_RDH) FROM AMRRDH"); }
    std::int64_t Values(std::int64_t rdh) {
        return Count("SELECT COUNT(*) FROM AMRRDT WHERE ID_RDH=" + std::to_string(rdh));
    }
};

}  // namespace

// The steps build on each other through the stored readouts: the scan stores ten values, the
// second readout seven, and the third eight once counter 9 is active.
TEST_F(GenericMeter, EveryRecordIsShownChartedAndExportedWithNameValueAndUnit) {
    // The meter scanning wizard finds the meter and stores its first readout.
    {
        TDiMtrCnfWzr w(DefaultFolder(), false, true);
        w.FillGrid(true);
        ASSERT_EQ(w.Grid->rowCount(), 1);
        w.show();
        w.BtnNext->click();
        ASSERT_TRUE(uitest::ProcessUntil([&] { return w.Finished(); }, 120000));
    }
    uitest::Drain();
    ASSERT_EQ(Count("SELECT COUNT(*) FROM AMRMST"), 1);
    const std::int64_t point = Count("SELECT ID_MST FROM AMRMST");
    EXPECT_EQ(Count("SELECT ID_MTP FROM AMRMSTMTP"), 0) << "a generic meter";
    ASSERT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), 1);
    const std::int64_t scanned = Newest();
    // The scan stores a value for all ten records, although only seven of the counters are active
    // afterwards.
    EXPECT_EQ(Values(scanned), 10);
    // The inner join drops a counter without a definition, so a result of ten means that none
    // lacks one.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCNT CNT INNER JOIN AMRCND CND ON CND.ID_CND=CNT.ID_CND"), 10)
        << "every counter has a definition";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCNT WHERE ACTIVE=1"), 7);

    // Read again: the seven active counters.
    ui::TFrMst* list = Meters();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return list->DataSource()->Query().RecordCount() == 1; }));
    ASSERT_TRUE(ReadOnDemand(*list, point, 2));
    const std::int64_t second = Newest();
    EXPECT_EQ(Values(second), 7);

    // The readings list's pane: the scan's readout with all ten records, the
    // second with its seven.
    auto* readings = Folder<ui::TFrRdt>(1);
    ASSERT_NE(readings, nullptr);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return readings->DataSource()->Query().RecordCount() == 2; }));
    auto* pane = qobject_cast<ui::TFrDetCnt*>(readings->DetailPane());
    ASSERT_NE(pane, nullptr);
    const std::string detail = "cxDetailGridDBTableView";
    for (const auto& [rdh, n] : {std::pair{scanned, std::size_t{10}}, std::pair{second, std::size_t{7}}}) {
        SCOPED_TRACE(rdh);
        ui::FocusRecordByKey(*readings->cxGridDBTableView, QVariant(qlonglong(rdh)));
        // The row count tells the new content from the old: the pane goes from ten rows to seven
        // when the second readout gets the focus.
        ASSERT_TRUE(uitest::ProcessUntil(
            [&] { return pane->DataModule().QuDetCnt().Active() && pane->DataModule().Model()->rowCount() == int(n); }));
        ExpectRecords(Shown(*pane->DataModule().Model(), detail), n);
        EXPECT_EQ(pane->LblCount->text().toStdString(), std::to_string(n));
    }
    // The scan's readout with all its records, as the picture shows it.
    ui::FocusRecordByKey(*readings->cxGridDBTableView, QVariant(qlonglong(scanned)));
    // Not asserted, because the rows were checked above and this wait only serves the picture.
    uitest::ProcessUntil([&] { return pane->DataModule().Model()->rowCount() == 10; });
    pane->resize(900, 420);
    uitest::SavePicture(pane, "generic-meter-readings-pane");

    // The point list's pane and the editor's pages.
    list = Meters();
    ui::FocusRecordByKey(*list->cxGridDBTableView, QVariant(qlonglong(point)));
    uitest::Drain();
    auto* mpane = qobject_cast<ui::TFrDetCnt*>(list->DetailPane());
    ASSERT_NE(mpane, nullptr);
    // Seven and not ten: the point's pane shows the second readout, not the scan's.
    ASSERT_TRUE(uitest::ProcessUntil([&] { return mpane->DataModule().Model()->rowCount() == 7; }));
    ExpectRecords(Shown(*mpane->DataModule().Model(), detail), 7);
    mpane->resize(900, 320);
    uitest::SavePicture(mpane, "generic-meter-point-pane");

    auto* ed = ui::TFoAMRDetail::ShowDetail<ui::TFoMstDetail>(QVariant(qlonglong(point)),
                                                              DefaultFolder().string(), nullptr);
    ASSERT_NE(ed, nullptr);
    // The condition is never true, so this just keeps the event loop running for 250 ms while the
    // editor settles.
    uitest::ProcessUntil([] { return false; }, 250);
    ed->resize(1000, 600);
    ed->PCMain->setCurrentIndex(ui::TFoMstDetail::pgLastReading);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return ed->FrMstRdt->CounterCount() == 7; }));
    ExpectRecords(Shown(*ed->FrMstRdt->Grid()->GridModel(), detail), 7);
    ed->PCMain->setCurrentIndex(ui::TFoMstDetail::pgCounters);
    QTableWidget* counters = ed->FrMstCnt->Grid;
    // This page lists the inactive counters too, hence ten rows where "Last reading" has seven.
    ASSERT_TRUE(uitest::ProcessUntil([&] { return counters->rowCount() == 10; }));
    int ninth = -1;
    for (int r = 0; r < counters->rowCount(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_FALSE(counters->item(r, 2)->text().isEmpty());
        EXPECT_NE(counters->item(r, 2)->text(), "Unknown (New?)");
        EXPECT_EQ(counters->item(r, 1)->checkState() == Qt::Checked, r < 7);
        // The row is looked up by its counter number in column 0, so the later steps do not rely
        // on where it stands. Counter 9 is the one captioned "Volume (008)".
        if (counters->item(r, 0)->text() == "9") ninth = r;
    }
    EXPECT_EQ(counters->item(1, 2)->text(), "Volume (001)");
    EXPECT_EQ(counters->item(1, 3)->text(), "Volume");
    EXPECT_EQ(counters->item(1, 4)->text(), "m3");
    ASSERT_GE(ninth, 0);
    EXPECT_EQ(counters->item(ninth, 2)->text(), "Volume (008)");
    uitest::SavePicture(ed, "generic-meter-counters-page");

    // The ninth counter made active is stored at the next read.
    counters->item(ninth, 1)->setCheckState(Qt::Checked);
    EXPECT_TRUE(ed->FrMstCnt->IsModified());
    ASSERT_TRUE(ed->Save());
    EXPECT_EQ(Count("SELECT ACTIVE FROM AMRCNT WHERE CNTORD=9"), 1);
    ed->close();
    uitest::Drain();
    list = Meters();
    // The scan, the second readout and this one make three.
    ASSERT_TRUE(ReadOnDemand(*list, point, 3));
    const std::int64_t third = Newest();
    // The seven counters active from the start plus the ninth.
    EXPECT_EQ(Values(third), 8);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDT RDT INNER JOIN AMRCNT CNT ON CNT.ID_CNT=RDT.ID_CNT "
                    "WHERE CNT.CNTORD=9 AND RDT.ID_RDH=" + std::to_string(third)),
              1);

    // The editor's chart of the point: the volume's three readouts in its series.
    ed = ui::TFoAMRDetail::ShowDetail<ui::TFoMstDetail>(QVariant(qlonglong(point)), DefaultFolder().string(),
                                                         nullptr);
    ASSERT_NE(ed, nullptr);
    uitest::ProcessUntil([] { return false; }, 250);
    ed->resize(1000, 600);
    ed->PCMain->setCurrentIndex(ui::TFoMstDetail::pgChart);
    auto* chart = qobject_cast<TFrChart*>(ed->ChartFrame);
    ASSERT_NE(chart, nullptr);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return !chart->Series().empty(); }, 10000));
    const QLineSeries* volume = nullptr;
    QStringList names;
    for (const auto& s : chart->Series()) {
        if (!s.series) continue;
        names << s.series->name();
        // The number and unit in the prefix single out counter 2; "Volume" alone would also match
        // "Volume Flow (006)" and "Volume (008)".
        if (s.series->name().startsWith("Volume (001) [m3]")) volume = s.series;
    }
    ASSERT_NE(volume, nullptr) << names.join(" | ").toStdString();
    // Counter 2 was active all along, so each of the three readouts gives one point. The last one,
    // at index 2, has the value of the newest readout.
    ASSERT_EQ(volume->count(), 3);
    EXPECT_DOUBLE_EQ(volume->at(2).y(), 0.332);
    uitest::SavePicture(ed, "generic-meter-chart");
    ed->close();
    uitest::Drain();

    // A quick export set of the point shows 0.332; its text and xlsx exports
    // write it so.
    using TCreate = int(const std::string&, int, const std::vector<std::int32_t>&, bool);
    using TShow = void(const std::string&, int);
    // The functions are fetched by name, so the signatures above have to fit them; both results
    // are tested before they are called.
    const auto create = ui::TEntryPoints::Instance().Get<TCreate>(ui::ep::kCreateQuickExportSet);
    const auto show = ui::TEntryPoints::Instance().Get<TShow>(ui::ep::kShowExportSet);
    ASSERT_TRUE(create && show);
    const int setId = create(DefaultFolder().string(), 0, {static_cast<std::int32_t>(point)}, false);
    ASSERT_GE(setId, 0);
    show(DefaultFolder().string(), setId);
    TFoExport* window = nullptr;
    // The window is looked up by the set's id until it exists; the assignment inside the condition
    // keeps the pointer for the steps below.
    ASSERT_TRUE(uitest::ProcessUntil([&] { return (window = TFoExport::Find(setId)) != nullptr; }));
    QAbstractItemModel* grid = window->Frame()->cxGridDBTableView->model();
    // Looks through all cells for an exact display text, so the test does not depend on the export
    // grid's layout.
    auto gridHas = [&](const QString& text) {
        for (int r = 0; r < grid->rowCount(); ++r)
            for (int c = 0; c < grid->columnCount(); ++c)
                if (grid->index(r, c).data().toString() == text) return true;
        return false;
    };
    // Rows alone are not enough: the value itself must have arrived before the picture is taken.
    ASSERT_TRUE(uitest::ProcessUntil([&] { return grid->rowCount() > 0 && gridHas("0.332"); }, 10000));
    uitest::SavePicture(window, "generic-meter-export-set");
    // Kept in the export list, so that each export below finds it.
    TFrExport::InputBox = [](QWidget*, const QString&, const QString&, const QString&) {
        return std::optional<QString>("Generic meter");
    };
    window->Frame()->AcAddExport->trigger();
    ASSERT_EQ(Count("SELECT KIND FROM AMRCHR WHERE ID_CHR=" + std::to_string(setId)), 1);
    for (const auto& [type, name] : {std::pair{engine::etText, "set.txt"}, std::pair{engine::etXls, "set.xlsx"}}) {
        SCOPED_TRACE(name);
        engine::TExportSetup setup;
        setup.enabled = true;
        setup.exportId = setId;
        setup.exportType = type;
        setup.fileName = (dir.path / name).string();
        // With this delimiter the search for ";0.332;" matches a whole field and not part of a
        // longer number.
        setup.columnDelimiter = ";";
        std::vector<std::string> log;
        const fs::path written = engine::RunTaskExport(
            DefaultFolder(), "Generic", setup, [&](engine::TTaskExportLine, const std::string& s) { log.push_back(s); });
        // One log line is expected for an export; if there are more, the message prints them all.
        EXPECT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
        ASSERT_EQ(written, dir.path / name);
        if (type == engine::etText) {
            EXPECT_NE(File(written).find(";0.332;"), std::string::npos) << File(written);
        } else {
            // A text or a number cell.
            const std::string cells =
                Unzip(written, "xl/worksheets/sheet1.xml") + Unzip(written, "xl/sharedStrings.xml");
            // A number stands in the sheet itself and a text usually in the shared strings, so
            // both are searched together. The angle brackets make the match cover the full content
            // of an element, so 0.3320 would not pass.
            EXPECT_NE(cells.find(">0.332<"), std::string::npos);
        }
    }
    window->close();
    uitest::Drain();
}
