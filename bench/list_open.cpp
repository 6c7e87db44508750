// Opening a list of N readouts (default 100,000) in a list frame on the
// offscreen platform: the time to the first painted rows, to the last row
// focused and painted, and the same list sorted and grouped, with the rows
// the paged query held at most and the peak memory. Closes with the peak
// memory of reading every row at once for comparison.
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/frames/Fo_Main.h"
#include "host/ui/frames/Fr_AMRMainGridFrame.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/frames/Un_GridUtils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace engine;
using namespace ui;

namespace {

long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

class TFrReadouts : public TAMRMainGridFrame {
public:
    TFrReadouts(QWidget* panel, TAMRObjectKind kind, TDbGridModel* model) : TAMRMainGridFrame(panel, kind, model) {
        cxGridDBTableView->KeyFieldNames = "ID_RDH";
    }
};

// Runs events until the grid has painted.
double PaintMs(QWidget& panel, QElapsedTimer& t) {
    panel.repaint();
    QCoreApplication::processEvents();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 100000;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    std::string tmpl = (fs::temp_directory_path() / "listopenXXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());
    CreateDatabaseStructure(dir);
    TDbConnection db("SeMain", "DbMain", dir);
    db.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I+1 FROM N WHERE I<" + std::to_string(n) +
            ") INSERT INTO AMRRDH (ID_RDH, ID_MTR, RE_DT, SYSREAD, SYSCHANGED) "
            "SELECT I, I % 500, 46000 + I / 1000.0, I % 2, 'x' FROM N");
    const long rssStart = PeakRssKb();

    TFoMain hub;
    TPagedQuery query(db, "ID_RDH");
    TDbGridModel model(query);
    model.SetColumns({MakeColumn("cxColId", "ID_RDH", "Id", true), MakeColumn("cxColMtr", "ID_MTR", "Meter", true),
                      MakeColumn("cxColDt", "RE_DT", "Read at", true), MakeColumn("cxColRead", "SYSREAD", "Read")});
    QWidget panel;
    panel.resize(1000, 700);

    QElapsedTimer t;
    t.start();
    model.Reset([&] {
        query.SetSql({"SELECT ID_RDH, ID_MTR, RE_DT, SYSREAD FROM AMRRDH", {}});
        query.Open();
    });
    auto* frame = TAMRMainFrame::Create<TFrReadouts>(&panel, okReadings, &model);
    panel.show();
    const double firstPaint = PaintMs(panel, t);

    t.restart();
    FocusRecordByKey(*frame->cxGridDBTableView, static_cast<qlonglong>(n));
    const double lastRow = PaintMs(panel, t);

    t.restart();
    frame->cxGridDBTableView->horizontalHeader()->setSortIndicator(2, Qt::DescendingOrder);
    const double sorted = PaintMs(panel, t);

    t.restart();
    model.SetGroupColumn(1);
    FocusRecordByKey(*frame->cxGridDBTableView, static_cast<qlonglong>(n / 2));
    const double grouped = PaintMs(panel, t);

    std::printf("list_open: %ld readouts\n", n);
    std::printf("  first paint          %8.1f ms\n", firstPaint);
    std::printf("  last row focused     %8.1f ms\n", lastRow);
    std::printf("  sorted by date desc  %8.1f ms\n", sorted);
    std::printf("  grouped by meter     %8.1f ms (key %ld found and its group opened)\n", grouped, n / 2);
    std::printf("  rows held at most    %8zu (windows read: %zu)\n", query.PeakHeldRows(), query.WindowReads());
    std::printf("  peak RSS             %8ld kB (%ld kB after making the database)\n", PeakRssKb(), rssStart);
    delete frame;

    // For comparison: every row read into memory at once.
    t.restart();
    const long before = PeakRssKb();
    const TRowSet all = ReadRows(db.Db(), "SELECT ID_RDH, ID_MTR, RE_DT, SYSREAD FROM AMRRDH");
    std::printf("  full load (compare)  %8.1f ms, %zu rows, peak RSS %ld kB (was %ld kB)\n",
                static_cast<double>(t.nsecsElapsed()) / 1e6, all.rows.size(), PeakRssKb(), before);

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
