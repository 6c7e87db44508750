/*
 * Builds the text of the occurrence report and shows it in a window that can save, print or
 * acknowledge it. ShowOccurrenceReport creates the window and calls BuildReport, which fixes the
 * period, picks the archive day tables and then queries system, channel and meter rows. The
 * results gather in lines_ as formatted paragraphs, and Render copies them into the text view.
 * Saving writes from lines_, while printing takes the view's document, so both need BuildReport to
 * have run. Acknowledge stores a time in the registry that a later BuildReport reads as the start
 * of its period.
 */
#include "host/ui/browsing/Fo_Report.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Dm_ReadersMain.h"
#include "host/engine/tasks/Un_DateTimeText.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/settings/Un_Options.h"
#include "host/engine/lists/Un_PagedQuery.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/archives/Un_TblArchive.h"
#include "host/engine/settings/Unit_PlxUtils.h"
#include "host/ui/frames/Fo_AMRDetail.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_WindowPlacement.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <fstream>
#include <stdexcept>

using namespace engine;

namespace ui {

namespace {

// The window deletes itself on close, and a QPointer turns null when its object dies, so a later
// call finds no stale pointer here.
QPointer<TFoReport> openReport;

std::string LocalText(mrapi::TDateTime utc) {
    const double local = UTCToLocalTime(utc);
    return FormatShortDate(local) + " " + FormatLongTime(local);
}

// A given connection wins over the main data module's. The result is kept as a reference in db_,
// so the connection has to outlive the window.
TDbConnection& ReportDb(TDbConnection* db) {
    if (db) return *db;
    if (!DmMain) throw std::logic_error("The report needs the main data module");
    return DmMain->DbMain();
}

// A day table's name ends with its date "yyyymmdd"; -1 when it does not.
double TableDay(const std::string& name) {
    // "AMREVN20240315" gives d = "20240315" and so the parts 2024, 3 and 15. The digit test comes
    // before std::stoi, which would throw on letters.
    if (name.size() < 8) return -1;
    const std::string d = name.substr(name.size() - 8);
    for (char c : d)
        if (c < '0' || c > '9') return -1;
    return mrapi::EncodeDateTime({std::stoi(d.substr(0, 4)), std::stoi(d.substr(4, 2)), std::stoi(d.substr(6, 2))});
}

}  // namespace

// These two hooks are static, so replacing one changes it for every report window in the program.
std::function<mrapi::TDateTime()> TFoReport::UtcNow = [] { return engine::UTCNow(); };
std::function<bool(QPrinter&, QWidget*)> TFoReport::ExecPrintDialog = [](QPrinter& printer, QWidget* parent) {
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
};

TFoReport::TFoReport(TDbConnection* db, QWidget* parent) : QMainWindow(parent), db_(ReportDb(db)) {
    setObjectName("FoReport");
    // Closing frees the window, so a pointer returned by ShowOccurrenceReport must not be kept
    // past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Report"));
    setMinimumSize(410, 230);
    auto* central = new QWidget(this);
    auto* top = new QVBoxLayout(central);
    REReport = new QTextEdit;
    REReport->setObjectName("REReport");
    REReport->setReadOnly(true);
    // An occurrence stays on one line however long its description is; the horizontal scroll bar
    // below makes the rest reachable.
    REReport->setLineWrapMode(QTextEdit::NoWrap);
    REReport->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    REReport->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    top->addWidget(REReport, 1);
    auto* buttons = new QHBoxLayout;
    BtnSave = new QPushButton(QStringLiteral("Save"));
    BtnPrint = new QPushButton(QStringLiteral("Print"));
    BtnAcknowledge = new QPushButton(QStringLiteral("Acknowledge report"));
    BtnClose = new QPushButton(QStringLiteral("Close"));
    buttons->addWidget(BtnSave);
    buttons->addWidget(BtnPrint);
    buttons->addStretch(1);
    buttons->addWidget(BtnAcknowledge);
    buttons->addWidget(BtnClose);
    top->addLayout(buttons);
    setCentralWidget(central);
    connect(BtnSave, &QPushButton::clicked, this, [this] { Save(); });
    connect(BtnPrint, &QPushButton::clicked, this, [this] { Print(); });
    connect(BtnAcknowledge, &QPushButton::clicked, this, [this] { Acknowledge(); });
    connect(BtnClose, &QPushButton::clicked, this, &QWidget::close);
    // Return and the keypad's Enter are separate key codes in Qt, so both are listed.
    for (auto key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, &QWidget::close);
    // The default size comes first so that it does not overwrite what RestoreFormPlacement sets.
    resize(640, 480);
    RestoreFormPlacement(this, "TFoReport");
    CentreOnOpeningWindow(this);
}

TFoReport::~TFoReport() {
    // A window made directly, without ShowOccurrenceReport, is not the one held in openReport and
    // must leave that entry alone.
    if (openReport == this) openReport = nullptr;
}

void TFoReport::closeEvent(QCloseEvent* e) {
    StoreFormPlacement(this, "TFoReport");
    QMainWindow::closeEvent(e);
    // The last window of the program closes it, as the last editor does.
    const bool last = CommonMain && CommonMain->Forms().size() <= 1;
    // The call waits for the event loop, so the program is not closed from inside this window's
    // own close event. The lambda captures nothing, because the window deletes itself on close,
    // and it tests CloseProgram again as the hook may have been cleared in the meantime.
    if (last && TFoAMRDetail::CloseProgram) QTimer::singleShot(0, [] {
        if (TFoAMRDetail::CloseProgram) TFoAMRDetail::CloseProgram();
    });
}

void TFoReport::Add(const std::string& text, int pointSize, bool bold) { lines_.push_back({text, pointSize, bold}); }

// Runs one lookup for an occurrence row; ownerSql takes the id as ?1 and returns the name in its
// first column. A missing owner gives "Unknown", while an owner whose name is null gives an empty
// text.
std::string TFoReport::OwnerName(const char* ownerSql, std::int64_t id) {
    SQLite::Statement q(db_.Db(), ownerSql);
    q.bind(1, static_cast<std::int64_t>(id));
    if (!RetryRecordLock([&] { return q.executeStep(); }, "report")) return "Unknown";
    return q.getColumn(0).isNull() ? std::string() : q.getColumn(0).getString();
}

// Appends one titled part to lines_ and returns its row count, which BuildReport adds up for the
// heading. The query has to deliver id, kind, code, time and description in this order, as columns
// are read by position. The title is written with the first row and the blank line after the last,
// so a part without rows leaves no trace.
int TFoReport::AddSection(const std::string& title, const std::string& sql, int kind, int origin,
                          const char* ownerSql) {
    SQLite::Statement q(db_.Db(), sql);
    // SQLite returns the highest parameter number, not how many are used. The ongoing query has
    // ?1, ?2 and ?4 and so gives 4; ?3 is then bound as well, without effect.
    const int binds = q.getBindParameterCount();
    q.bind(1, origin);
    if (binds >= 2) q.bind(2, kind);
    if (binds >= 3) BindTime(q, 3, AcknowledgedTime);
    if (binds >= 4) BindTime(q, 4, ReportTime);
    int rows = 0;
    while (RetryRecordLock([&] { return q.executeStep(); }, "report")) {
        if (rows++ == 0) Add(title, 12, true);
        const std::int64_t id = q.getColumn(0).getInt64();
        const int code = q.getColumn(2).getInt();
        const std::optional<mrapi::TDateTime> t = ColumnTime(q.getColumn(3));
        const std::string description = q.getColumn(4).isNull() ? std::string() : q.getColumn(4).getString();
        std::string line = (t ? LocalText(*t) : std::string()) + ": " + OwnerName(ownerSql, id) + " - " +
                           DriverOccurrenceText(static_cast<std::uint8_t>(code));
        if (!description.empty()) line += " (" + description + ")";
        Add(line, 8);
    }
    if (rows > 0) Add("", 8);
    return rows;
}

void TFoReport::BuildReport() {
    // This one time is the upper bound of all the queries below, so a row stamped later, while the
    // report is being built, stays out of every part.
    ReportTime = UtcNow();
    // 0 stands for never acknowledged: the header then says "Never", and the day tables are read
    // whatever their age.
    AcknowledgedTime = AppRegistry ? AppRegistry->ReadFloat("", kReportAcknowledgeDate, 0) : 0;
    tables_.clear();
    // A day table may hold rows of the period when its day ends after the
    // acknowledgement; the rows themselves are filtered by DT_END.
    if (AcknowledgedTime == 0 || std::floor(ReportTime - AcknowledgedTime) >= AMROptions.EventsInActual()) {
        // Reached when nothing was acknowledged yet or the period is at least as long as the
        // current table's span. With 30 days kept there, an acknowledgement 12.4 days old gives 12
        // and skips the archive, while one 30.2 days old gives 30 and reads it.
        for (const std::string& name : ListArchiveTables(db_.Directory(), "evn")) {
            // rfind with position 0 is a plain prefix test.
            if (name.rfind("AMREVN", 0) != 0) continue;
            const double day = TableDay(name);
            // With an acknowledgement at 45000.6, the table of day 45000 stays, as 45001 is later,
            // and that of day 44999 is dropped, as 45000 is not. Names without a date give -1 and
            // are left out.
            if (day >= 0 && day + 1 > AcknowledgedTime) tables_.push_back("evn." + QuoteSqlIdentifier(name));
        }
    }
    lines_.clear();
    Add((AppFileDescription.empty() ? std::string(kAppFileDescription) : AppFileDescription) + ", " +
            LocalText(ReportTime),
        14);
    Add("Last report was published: " + (AcknowledgedTime == 0 ? std::string("Never") : LocalText(AcknowledgedTime)),
        8);
    Add("", 8);

    // Each part binds ?1 origin, ?3 acknowledgement and ?4 report time.
    auto finished = [this](const std::string& columns) {
        std::string sql;
        // The current table comes first and needs no schema; the names in tables_ already carry
        // "evn.".
        std::vector<std::string> from{"AMREVN"};
        from.insert(from.end(), tables_.begin(), tables_.end());
        for (std::size_t i = 0; i < from.size(); ++i) {
            // UNION drops rows that are equal in all selected columns, so an occurrence found in
            // two tables is listed once. The parts share the same numbered parameters, so one set
            // of binds serves any number of tables.
            if (i) sql += " UNION ";
            // The unary plus keeps SQLite from using an index on ID_OBJ_TYPE and leaves the choice
            // to the other terms.
            sql += "SELECT " + columns + " FROM " + from[i] +
                   " WHERE (+ID_OBJ_TYPE=?1) AND (KIND=?2) AND (DT_END>=?3) AND (DT_END<=?4)";
        }
        // The order applies to the joined result as a whole, so DT_END has to be among the columns
        // passed in.
        return sql + " ORDER BY DT_END";
    };
    {
        std::string sql;
        std::vector<std::string> from{"AMREVN"};
        from.insert(from.end(), tables_.begin(), tables_.end());
        for (std::size_t i = 0; i < from.size(); ++i) {
            if (i) sql += " UNION ";
            sql += "SELECT CODE, DT_END, DESCRIPTION FROM " + from[i] +
                   " WHERE (+ID_OBJ_TYPE=?1) AND (DT_END>=?2) AND (DT_END<=?3)";
        }
        SQLite::Statement q(db_.Db(), sql + " ORDER BY DT_END");
        // Origin 0 selects the system rows. This query has no kind, so ?2 and ?3 are the times
        // here, unlike in the section queries.
        q.bind(1, 0);
        BindTime(q, 2, AcknowledgedTime);
        BindTime(q, 3, ReportTime);
        while (RetryRecordLock([&] { return q.executeStep(); }, "report")) {
            const int code = q.getColumn(0).getInt();
            const std::optional<mrapi::TDateTime> end = ColumnTime(q.getColumn(1));
            const std::string when = end ? LocalText(*end) : std::string();
            const std::string description = q.getColumn(2).isNull() ? std::string() : q.getColumn(2).getString();
            // A code outside the name table leaves the text empty; the line still shows its time
            // and description.
            const std::string text = code >= 0 && code < static_cast<int>(SystemOccurrenceCodeNames.size())
                                         ? SystemOccurrenceCodeNames[static_cast<std::size_t>(code)]
                                         : std::string();
            Add(when + ": " + text + (description.empty() ? std::string() : " - " + description), 8);
            // Code 1 is followed by a rule of 75 dashes with the same time, which divides the list
            // at that point.
            if (code == 1) Add(when + ": " + std::string(75, '-'), 8);
        }
        Add("", 8);
    }

    // Rows without an end are looked up in the current table alone. The columns match those of the
    // finished query, with LAST_ATTEMPT in the place of DT_END, so AddSection can read both.
    const std::string ongoing =
        "SELECT ID_OBJ, KIND, CODE, LAST_ATTEMPT, DESCRIPTION FROM AMREVN WHERE (+ID_OBJ_TYPE=?1) AND (KIND=?2) AND "
        "(LAST_ATTEMPT<=?4) AND (DT_END IS NULL) ORDER BY LAST_ATTEMPT";
    const std::string done = finished("ID_OBJ, KIND, CODE, DT_END, DESCRIPTION");
    auto section = [&](const char* heading, int origin, const char* ownerSql) {
        // The total is known after the four parts, so an empty heading is added now and filled in
        // later. It is kept as an index because Add may move the vector's elements. Parts of 2, 0,
        // 3 and 1 rows give "Meter occurrences (6):".
        const std::size_t placeholder = lines_.size();
        Add("", 14);
        Add("", 8);
        int count = AddSection("Ongoing errors:", ongoing, 0, origin, ownerSql);
        count += AddSection("Ongoing warnings:", ongoing, 1, origin, ownerSql);
        count += AddSection("Finished errors:", done, 0, origin, ownerSql);
        count += AddSection("Finished warnings:", done, 1, origin, ownerSql);
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s (%d):", heading, count);
        lines_[placeholder].text = buf;
        Add("", 8);
    };
    // The origin and the owner query belong together: 2 takes its names from the channels, 1 from
    // the meters.
    section("Channel occurrences", 2, "SELECT NAME FROM AMRCHN WHERE ID_CHN=?1");
    section("Meter occurrences", 1, "SELECT SITE FROM AMRMST WHERE ID_MST=?1");
    Render();
}

void TFoReport::Render() {
    REReport->clear();
    QTextCursor c(REReport->document());
    bool first = true;
    for (const TRtfParagraph& p : lines_) {
        // A cleared document already holds one empty block, which the first paragraph uses; a new
        // block for it would leave a blank line at the top.
        if (!first) c.insertBlock();
        first = false;
        QTextCharFormat f;
        f.setFontPointSize(p.pointSize);
        f.setFontWeight(p.bold ? QFont::Bold : QFont::Normal);
        // The block needs the format too, since inserting an empty text applies none and a blank
        // paragraph would lose its height.
        c.setBlockCharFormat(f);
        c.insertText(QString::fromStdString(p.text), f);
    }
    // Inserting leaves the cursor at the end; moving it back makes the report open at its first
    // line.
    c.movePosition(QTextCursor::Start);
    REReport->setTextCursor(c);
}

// Uses ReportTime, so it is meaningful once BuildReport has run. A short date of 03/15/2024 gives
// "Report 03-15-2024".
QString TFoReport::DocumentTitle() const {
    // A short date may hold "/", which cannot be part of a file name.
    QString date = QString::fromStdString(FormatShortDate(UTCToLocalTime(ReportTime)));
    date.replace('/', '-');
    return QStringLiteral("Report ") + date;
}

void TFoReport::SaveToFile(const std::string& file) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot create the file " + file);
    WriteRtfParagraphs(lines_, out);
    // Buffered data may reach the disk as late as the close, so the stream is tested again
    // afterwards to catch a failed write.
    out.close();
    if (!out) throw std::runtime_error("Cannot write the file " + file);
}

void TFoReport::PrintTo(QPrinter& printer) const {
    printer.setDocName(DocumentTitle());
    REReport->document()->print(&printer);
}

void TFoReport::Save() {
    const QString start = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                              .filePath(DocumentTitle() + ".rtf");
    QString file = DialogBoxes().SaveFile(this, QStringLiteral("Save as"), start, QStringLiteral("RTF Files (*.rtf)"));
    if (file.isEmpty()) return;
    // "May" becomes "May.rtf", while a name with another suffix, such as "notes.txt", is kept as
    // typed.
    if (!file.endsWith(".rtf", Qt::CaseInsensitive) && QFileInfo(file).suffix().isEmpty()) file += ".rtf";
    // Save runs from a button click, and Qt does not support exceptions passing through its event
    // loop, so a failure ends here as a message.
    try {
        SaveToFile(file.toStdString());
    } catch (const std::exception& e) {
        HandleWindowError(this, e);
    }
}

void TFoReport::Print() {
    QPrinter printer;
    printer.setDocName(DocumentTitle());
    if (!ExecPrintDialog(printer, this)) return;
    PrintTo(printer);
}

void TFoReport::Acknowledge() {
    // Without a registry nothing is stored, and the window just closes.
    if (AppRegistry) AppRegistry->WriteFloat("", kReportAcknowledgeDate, UtcNow());
    close();
}

TFoReport* OpenReport() { return openReport.data(); }

TFoReport* ShowOccurrenceReport() {
    if (TFoReport* r = openReport.data()) {
        r->show();
        r->raise();
        r->activateWindow();
        return r;
    }
    auto* r = new TFoReport;
    openReport = r;
    if (CommonMain) CommonMain->RegisterForm(r, TAMRFormClass::Editor);
    // Built before it is shown, so the window first appears with its text in place.
    r->BuildReport();
    r->show();
    return r;
}

}  // namespace ui
