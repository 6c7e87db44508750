/*
 * Builds a scrolling page of link labels and fills it from counts over the AMRMST, AMRRDH and
 * AMREVN tables. The constructor only lays out widgets and wires signals; InitFrame runs the first
 * Refresh, and later ones come from a timer started by WM_AMR_DATACHANGED. Changing the date
 * choice reruns just CountMetersByReading. That method also stores the chosen start day as a
 * property of the combo box, which the tagged links read back when clicked. With no data module
 * the captions are still written, but no query runs.
 */
#include "host/ui/browsing/Fr_MyDatabase.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/browsing/Fr_Archive.h"
#include "host/ui/browsing/Fr_Evn.h"
#include "host/ui/frames/Un_FrameClasses.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QEnterEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace engine;

namespace ui {

namespace {

constexpr int kRefreshDelayMs = 500;

QDate ToQDate(mrapi::TDateTime day) {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(day);
    return QDate(p.year, p.month, p.day);
}

mrapi::TDateTime FromQDate(const QDate& d) { return mrapi::EncodeDateTime({d.year(), d.month(), d.day()}); }

void SetBold(QLabel* label, bool bold) {
    QFont f = label->font();
    f.setBold(bold);
    label->setFont(f);
}

QLabel* Caption(const QString& text, bool bold = false) {
    auto* l = new QLabel(text);
    if (bold) SetBold(l, true);
    return l;
}

}  // namespace

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

// The plain colour comes from the application's palette, because the label's own WindowText has
// been overwritten by the highlight and could not give the old colour back.
void TLinkLabel::SetHover(bool on) {
    hovered_ = on;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, on ? palette().color(QPalette::Highlight)
                                          : QApplication::palette().color(QPalette::WindowText));
    setPalette(pal);
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
    if (on)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void TLinkLabel::enterEvent(QEnterEvent* e) {
    SetHover(true);
    QLabel::enterEvent(e);
}

void TLinkLabel::leaveEvent(QEvent* e) {
    SetHover(false);
    QLabel::leaveEvent(e);
}

// A click counts on release, with the left button and the pointer still inside, so dragging off
// the label before letting go cancels it. A label without OnClick does nothing.
void TLinkLabel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick) OnClick();
    QLabel::mouseReleaseEvent(e);
}

// Counts back i - 1 days from today; the array has Monday at 0 while w has it at 1, which makes
// the index w - i. Adding 7 keeps it from going negative: on a Wednesday (w 3), i 2 gives 8 % 7 =
// 1, Tuesday, and i 7 gives 3, Thursday.
QString ReadingDayCaption(int i, int w) {
    static const char* const kNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    if (i == 1) return QStringLiteral("Today");
    return QString::fromUtf8(kNames[(w + 7 - i) % 7]);
}

TFrMyDatabase::TFrMyDatabase(QWidget* dockPanel, TAMRObjectKind kind, TDmReadersMain* dm)
    : TAMRMainFrame(dockPanel, kind), UtcNow([] { return engine::UTCNow(); }), dm_(dm ? dm : DmMain) {
    setObjectName("FrMyDatabase");
    setAutoFillBackground(true);
    // The page scrolls on a low screen rather than making the window taller
    // than the screen.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("ScrollMyDatabase");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* page = new QWidget(scroll);
    page->setAutoFillBackground(false);
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* top = new QVBoxLayout(page);

    auto* dbBox = new QGroupBox(QStringLiteral("Current database"));
    auto* dbGrid = new QGridLayout(dbBox);
    LblDatabaseName = new QLabel;
    LblDatabaseName->setObjectName("LblDatabaseName");
    LblDate = new QLabel;
    LblDate->setObjectName("LblDate");
    dbGrid->addWidget(LblDatabaseName, 0, 0);
    dbGrid->addWidget(LblDate, 1, 0);
    top->addWidget(dbBox);

    auto* mtrBox = new QGroupBox;
    auto* mtr = new QGridLayout(mtrBox);
    mtr->addWidget(Link(QStringLiteral("Meters"), okMeters), 0, 0);
    SetBold(static_cast<QLabel*>(mtr->itemAtPosition(0, 0)->widget()), true);
    mtr->addWidget(Caption(QStringLiteral("Click to open meter list.")), 0, 1, 1, 2);
    mtr->addWidget(Link(QStringLiteral("Total number of meters:"), okMeters), 1, 0);
    mtr->addWidget(LblMtrCount = Link(QString(), okMeters), 1, 1);
    mtr->addWidget(Link(QStringLiteral("Active meters"), okActiveMeters), 2, 0);
    mtr->addWidget(LblMtrActive = Link(QString(), okActiveMeters), 2, 1);
    mtr->addWidget(Link(QStringLiteral("Inactive meters"), okInactiveMeters), 3, 0);
    mtr->addWidget(LblMtrInactive = Link(QString(), okInactiveMeters), 3, 1);
    mtr->addWidget(Caption(QStringLiteral("Status report:"), true), 4, 0);
    mtr->addWidget(Caption(QStringLiteral("Status OK")), 5, 0);
    mtr->addWidget(LblMtrOk = new QLabel, 5, 1);
    mtr->addWidget(Caption(QStringLiteral("Reporting errors")), 6, 0);
    mtr->addWidget(LblMtrErrors = new QLabel, 6, 1);
    mtr->addWidget(Caption(QStringLiteral("Reporting warnings")), 7, 0);
    mtr->addWidget(LblMtrWarnings = new QLabel, 7, 1);
    mtr->addWidget(Caption(QStringLiteral("Reading report:"), true), 8, 0);
    CBDate = new QComboBox;
    CBDate->setObjectName("CBDate");
    CBDate->addItems({QStringLiteral("Today"), QStringLiteral("Today and Yesterday"), QStringLiteral("Last 3 days"),
                      QStringLiteral("This week"), QStringLiteral("This month")});
    CBDate->setCurrentIndex(0);
    CBDate->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    CBDate->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    mtr->addWidget(CBDate, 8, 1, 1, 2, Qt::AlignLeft);
    mtr->addWidget(Link(QStringLiteral("Meters without any reading"), okMetersWithoutReading, true), 9, 0);
    mtr->addWidget(LblMtrWithoutRdt = Link(QString(), okMetersWithoutReading, true), 9, 1);
    mtr->addWidget(Link(QStringLiteral("Meters with at least one reading"), okMetersWithReading, true), 10, 0);
    mtr->addWidget(LblMtrWithRdt = Link(QString(), okMetersWithReading, true), 10, 1);
    mtr->setColumnStretch(2, 1);
    top->addWidget(mtrBox);

    // Builds one seven-day box and stores its labels in the caller's arrays. Index 0 is today,
    // while object names and grid rows count from 1, row 0 being the heading: index 2 is
    // LblRdtDay3 in row 3. The texts stay empty until CountDays runs.
    auto dayBox = [&](const QString& title, const QString& hint, TAMRObjectKind link, std::array<QLabel*, 7>& days,
                      std::array<QLabel*, 7>& counts, const char* prefix) {
        auto* box = new QGroupBox;
        auto* g = new QGridLayout(box);
        TLinkLabel* head = Link(title, link);
        SetBold(head, true);
        g->addWidget(head, 0, 0);
        g->addWidget(Caption(hint), 0, 1, 1, 2);
        for (int i = 0; i < 7; ++i) {
            days[i] = Link(QString(), link);
            days[i]->setObjectName(QStringLiteral("Lbl%1Day%2").arg(prefix).arg(i + 1));
            counts[i] = Link(QString(), link);
            counts[i]->setObjectName(QStringLiteral("Lbl%1DayCount%2").arg(prefix).arg(i + 1));
            g->addWidget(days[i], i + 1, 0);
            g->addWidget(counts[i], i + 1, 1);
        }
        g->setColumnStretch(2, 1);
        top->addWidget(box);
    };
    dayBox(QStringLiteral("Meter readings"), QStringLiteral("Click to open list of all readings."), okReadings,
           LblRdtDay, LblRdtDayCount, "Rdt");
    dayBox(QStringLiteral("Occurrences (errors, warnings, ...)"), QStringLiteral("Click to open list of all occurrences."),
           okOccurrences, LblEvnDay, LblEvnDayCount, "Evn");
    top->addStretch(1);

    LblMtrCount->setObjectName("LblMtrCount");
    LblMtrActive->setObjectName("LblMtrActive");
    LblMtrInactive->setObjectName("LblMtrInactive");
    LblMtrOk->setObjectName("LblMtrOk");
    LblMtrErrors->setObjectName("LblMtrErrors");
    LblMtrWarnings->setObjectName("LblMtrWarnings");
    LblMtrWithoutRdt->setObjectName("LblMtrWithoutRdt");
    LblMtrWithRdt->setObjectName("LblMtrWithRdt");

    TiRefresh = new QTimer(this);
    TiRefresh->setSingleShot(true);
    TiRefresh->setInterval(kRefreshDelayMs);
    connect(TiRefresh, &QTimer::timeout, this, [this] { Refresh(); });
    // Connected after the items and the index are set, so filling the combo box above cannot start
    // a query.
    connect(CBDate, &QComboBox::currentIndexChanged, this, [this] { CountMetersByReading(); });
}

void TFrMyDatabase::InitFrame() {
    if (dm_) LblDatabaseName->setText(QString::fromStdString(dm_->DbMain().Directory().string()));
    Refresh();
}

// The lambda reads DateTag at the click, not here, so a tagged link follows later changes of the
// date choice. The label has no parent yet; the layout it is added to takes it over.
TLinkLabel* TFrMyDatabase::Link(const QString& text, std::intptr_t kind, bool withTag) {
    auto* l = new TLinkLabel(text);
    l->OnClick = [this, kind, withTag] { PostToView(WM_AMR_SELECTFOLDER, kind, withTag ? DateTag() : 0); };
    return l;
}

void TFrMyDatabase::PostToView(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    PostToCurrentView(msg, wParam, lParam);
}

// The floor is taken after the conversion, so the day turns at local midnight: at 23:30 UTC on 10
// January, one hour east of UTC, the result is 11 January.
mrapi::TDateTime TFrMyDatabase::LocalToday() const { return std::floor(UTCToLocalTime(UtcNow())); }

// Gives 0 until CountMetersByReading has run once, because a missing property converts to 0.
int TFrMyDatabase::DateTag() const { return CBDate->property("StartDay").toInt(); }

void TFrMyDatabase::Refresh() {
    LblDate->setText(QLocale().toString(ToQDate(LocalToday()), QLocale::LongFormat));
    CountMeters();
    CountReadingDays();
    CountOccurrenceDays();
}

// Runs a query that gives one number. An empty bound means the SQL has no parameter; otherwise it
// fills ?1. The step's result is not tested, so the SQL must yield a row, as COUNT(*) does even
// over no records. Callers must have checked dm_.
std::int64_t TFrMyDatabase::Count(const std::string& sql, const std::string& bound) {
    SQLite::Statement q(dm_->DbMain().Db(), sql);
    if (!bound.empty()) q.bind(1, bound);
    RetryRecordLock([&] { return q.executeStep(); }, "home page");
    return q.getColumn(0).getInt64();
}

void TFrMyDatabase::CountMeters() {
    if (!dm_) return;
    LblMtrCount->setNum(dm_->GetMeterCount(0));
    LblMtrActive->setNum(dm_->GetMeterCount(1));
    LblMtrInactive->setNum(dm_->GetMeterCount(2));
    // A visible meter, active or not, is OK when it has no open occurrence of any kind. An open
    // row whose KIND is neither 0 nor 1 therefore takes its meter out of this figure without
    // adding to the errors or warnings below. The unary plus keeps SQLite from using an index for
    // the ID_OBJ_TYPE term.
    LblMtrOk->setNum(static_cast<int>(
        Count("SELECT COUNT(*) FROM AMRMST WHERE (RMTVISIBLE=TRUE) AND (ID_MST NOT IN (SELECT ID_OBJ AS ID_MST "
              "FROM AMREVN WHERE (+ID_OBJ_TYPE=1) AND (DT_END IS NULL)))")));
    // Open occurrence rows, not points: a point with two open errors counts twice.
    SQLite::Statement q(dm_->DbMain().Db(),
                        "SELECT COALESCE(SUM(KIND=0),0), COALESCE(SUM(KIND=1),0) FROM AMREVN "
                        "WHERE (+ID_OBJ_TYPE=1) AND (DT_END IS NULL)");
    // KIND=0 yields 1 or 0, so each SUM counts matching rows. Over no rows SUM is NULL and
    // COALESCE makes it 0; the aggregate still returns one row, so the columns below can be read.
    RetryRecordLock([&] { return q.executeStep(); }, "home page");
    LblMtrErrors->setNum(q.getColumn(0).getInt());
    LblMtrWarnings->setNum(q.getColumn(1).getInt());
    CountMetersByReading();
}

void TFrMyDatabase::CountMetersByReading() {
    const mrapi::TDateTime today = LocalToday();
    QDate start = ToQDate(today);
    switch (CBDate->currentIndex()) {
        case 1: start = start.addDays(-1); break;
        case 2: start = start.addDays(-2); break;
        // dayOfWeek is 1 for Monday, so this steps back to the week's Monday: Wednesday 10 January
        // 2024 moves by 1 - 3 = -2 days to 8 January.
        case 3: start = start.addDays(1 - start.dayOfWeek()); break;
        case 4: start = QDate(start.year(), start.month(), 1); break;
        default: break;
    }
    const mrapi::TDateTime s = FromQDate(start);
    CBDate->setProperty("StartDay", static_cast<int>(s));
    if (!dm_) return;
    // The full UTC time of the local start midnight: the meter list the
    // links open filters on the local time of the last reading.
    const std::string from = TimeToDbText(LocalTimeToUTC(s));
    // A NULL RE_DT would fail RE_DT<?1, so meters never read need the separate test. The bound is
    // text and relies on stored times sorting in time order. This query and the next split the
    // visible active meters between them; a reading exactly at the start counts as present.
    LblMtrWithoutRdt->setNum(static_cast<int>(
        Count("SELECT COUNT(*) FROM AMRMST WHERE (RMTVISIBLE=TRUE) AND (ACTIVE=TRUE) AND ((RE_DT IS NULL) OR "
              "(RE_DT<?1))",
              from)));
    LblMtrWithRdt->setNum(static_cast<int>(
        Count("SELECT COUNT(*) FROM AMRMST WHERE (RMTVISIBLE=TRUE) AND (ACTIVE=TRUE) AND ((RE_DT IS NOT NULL) AND "
              "(RE_DT>=?1))",
              from)));
}

// sql must take two times, ?1 and ?2, and return the total and the unread count in that order. The
// captions are set ahead of the dm_ test, so they show without a database.
void TFrMyDatabase::CountDays(const char* sql, std::array<QLabel*, 7>& days, std::array<QLabel*, 7>& counts) {
    const int weekday = ToQDate(LocalToday()).dayOfWeek();
    for (int i = 1; i <= 7; ++i) days[i - 1]->setText(ReadingDayCaption(i, weekday));
    if (!dm_) return;
    const mrapi::TDateTime base = std::floor(UtcNow());  // today's UTC midnight
    SQLite::Statement q(dm_->DbMain().Db(), sql);
    for (int i = 1; i <= 7; ++i) {
        // One prepared statement serves all seven days. SQLite refuses new bindings on a statement
        // that has been stepped, so it must be reset first.
        q.reset();
        BindTime(q, 1, base - i + 1);
        BindTime(q, 2, base - i + 2);
        RetryRecordLock([&] { return q.executeStep(); }, "home page");
        const int total = q.getColumn(0).getInt();
        const int unread = q.getColumn(1).getInt();
        QLabel* count = counts[i - 1];
        if (unread < 1)
            count->setNum(total);
        else
            count->setText(QString::asprintf("%d (%d %s)", total, unread, "unread"));
        // Set in both directions, so the bold goes away once the day has no unread row left.
        SetBold(days[i - 1], unread >= 1);
        SetBold(count, unread >= 1);
    }
}

void TFrMyDatabase::CountReadingDays() {
    CountDays("SELECT COUNT(*), COALESCE(SUM(SYSREAD=0),0) FROM AMRRDH WHERE (RE_DT>=?1 AND RE_DT<=?2)", LblRdtDay,
              LblRdtDayCount);
}

void TFrMyDatabase::CountOccurrenceDays() {
    CountDays("SELECT COUNT(*), COALESCE(SUM(SYSREAD=0),0) FROM AMREVN WHERE (DT_START>=?1 AND DT_START<=?2)",
              LblEvnDay, LblEvnDayCount);
}

void TFrMyDatabase::AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (msg == WM_AMR_DATACHANGED) {
        // Starting a running timer sets it back to the full delay, so notices that keep coming
        // less than 500 ms apart hold the refresh off until they pause.
        TiRefresh->start();
        return;
    }
    TAMRMainFrame::AMRMessage(msg, wParam, lParam);
}

// Only the occurrence list uses the archive node id; the other three factories drop it.
void RegisterBrowsingFrames() {
    RegisterFrameClass(okDatabase, [](QWidget* panel, TAMRObjectKind kind, int) -> TAMRMainFrame* {
        return TAMRMainFrame::Create<TFrMyDatabase>(panel, kind);
    });
    RegisterFrameClass(okOccurrences, [](QWidget* panel, TAMRObjectKind kind, int archiveNodeId) -> TAMRMainFrame* {
        return TAMRMainFrame::Create<TFrEvn>(panel, kind, archiveNodeId);
    });
    // The pages take the kinds of their tables, so the table notices reach them.
    RegisterFrameClass(okReadingsArchive, [](QWidget* panel, TAMRObjectKind, int) -> TAMRMainFrame* {
        return TAMRMainFrame::Create<TFrRdtArchive>(panel, okReadings);
    });
    RegisterFrameClass(okOccurrencesArchive, [](QWidget* panel, TAMRObjectKind, int) -> TAMRMainFrame* {
        return TAMRMainFrame::Create<TFrEvnArchive>(panel, okOccurrences);
    });
}

}  // namespace ui
