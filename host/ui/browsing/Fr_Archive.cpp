/*
 * Draws the summary page of an archive: a sentence on its settings and size, and a box with one
 * row per month of the archive window. RefreshAll rebuilds the whole page, on InitFrame and on a
 * data notice of the page's own kind; an options notice renews the sentence. The two derived pages
 * supply the archive manager, the day counts and the wording. A month link posts its position in
 * the manager's month list to the current view, so the rows are tied to the list they were built
 * from.
 */
#include "host/ui/browsing/Fr_Archive.h"

#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/settings/Un_Options.h"
#include "host/engine/archives/Un_TblArchive.h"
#include "host/ui/frames/Fo_ReadersMain.h"
#include "host/ui/browsing/Fr_MyDatabase.h"

#include <QDate>
#include <QLabel>
#include <QLocale>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

using namespace engine;

namespace ui {

namespace {

// The mean month length, 365.25 / 12.
constexpr double kDaysPerMonth = 30.4375;

QDate ToQDate(double day) {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(day);
    return QDate(p.year, p.month, p.day);
}

double FromQDate(const QDate& d) { return mrapi::EncodeDateTime({d.year(), d.month(), d.day()}); }

// Null when there is no main form or it is of another class; the pages then work without an
// archive manager.
TFoReadersMain* Main() { return dynamic_cast<TFoReadersMain*>(CommonMain); }

}  // namespace

// Lays out an empty page. The sentence and the day counts are pure virtual at this level and
// cannot be called until the derived object exists, so InitFrame fills the page later.
TFrArchive::TFrArchive(QWidget* dockPanel, TAMRObjectKind kind, TArchiveAdmin* archiveAdmin)
    : TAMRMainFrame(dockPanel, kind), ArchiveAdmin(archiveAdmin), UtcNow([] { return engine::UTCNow(); }) {
    setObjectName("FrArchive");
    auto* top = new QVBoxLayout(this);
    LblTitle = new QLabel;
    QFont f = LblTitle->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 4);
    LblTitle->setFont(f);
    top->addWidget(LblTitle);
    LblDescr = new QLabel;
    LblDescr->setObjectName("LblDescr");
    LblDescr->setWordWrap(true);
    top->addWidget(LblDescr);
    PnlCountInDays = new QFrame;
    PnlCountInDays->setObjectName("PnlCountInDays");
    PnlCountInDays->setFrameShape(QFrame::Box);
    // A child widget does not paint its own background by default; without this the white set
    // below would not show.
    PnlCountInDays->setAutoFillBackground(true);
    QPalette pal = PnlCountInDays->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    PnlCountInDays->setPalette(pal);
    PnlCountInDays->setFixedWidth(320);
    top->addWidget(PnlCountInDays);
    top->addStretch(1);
}

void TFrArchive::PostToView(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    PostToCurrentView(msg, wParam, lParam);
}

// The format must take three ints in the order InArchive, months, days, as asprintf cannot check
// them. With a = 45350 and an oldest month of 45261, the months are 119 / 30.4375, cut to 3, and
// the days are 89. An empty archive sets b to a, and 30 / 30.4375 is cut to 0 months.
void TFrArchive::Describe(const char* format) {
    const double a = std::floor(UTCToLocalTime(UtcNow()) - InActual());
    double b = ArchiveAdmin ? ArchiveAdmin->GetOldestMonth() : 0;
    if (b == 0) b = a;
    const int months = static_cast<int>(std::floor(std::fabs(a + 30 - b) / kDaysPerMonth));
    const int days = static_cast<int>(std::floor(std::fabs(a - b)));
    LblDescr->setText(QString::asprintf(format, InArchive(), months, days));
}

// On 15 June 2024 with 30 days current and 90 archived, the window runs from 16 February to 16
// May, so first becomes 1 February and last 2 May.
void TFrArchive::GetMonthRange(double& first, double& last) {
    last = std::floor(UTCToLocalTime(UtcNow()) - InActual());
    first = last - InArchive();
    const QDate f = ToQDate(first), l = ToQDate(last);
    first = FromQDate(QDate(f.year(), f.month(), 1));
    last = FromQDate(QDate(l.year(), l.month(), 2));
}

void TFrArchive::RefreshAll() {
    DescribeArchive();
    for (QObject* child : PnlCountInDays->children())
        if (child->isWidgetType()) delete child;
    rows_ = 0;
    // The height of the header alone; AddMonthRow adds 16 for a row, so four rows make 96.
    PnlCountInDays->setFixedHeight(32);
    auto* month = new QLabel(QStringLiteral("Month"), PnlCountInDays);
    auto* days = new QLabel(QStringLiteral("Days available"), PnlCountInDays);
    for (QLabel* l : {month, days}) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        l->adjustSize();
    }
    month->move(8, 8);
    // The property marks a label for PlaceRightLabels, which sets its real x position; the 0 in
    // move is provisional.
    days->setProperty("rightMargin", 8);
    days->move(0, 8);
    // A named object, since list may refer to it until the end of the method.
    const TMonthList empty;
    const TMonthList& list = ArchiveAdmin ? ArchiveAdmin->GetMonthList() : empty;
    PnlCountInDays->setVisible(list.Count() > 0);
    double first = 0, last = 0;
    GetMonthRange(first, last);
    QDate m = ToQDate(last);
    const QDate stop = ToQDate(first);
    // Steps back from the second day of the newest month to the first day of the oldest. From 2
    // May to 1 February this gives May, April, March and February: 2 February is still later than
    // the stop, 2 January is not.
    for (int i = 0; m > stop; ++i, m = m.addMonths(-1)) {
        // A month without tables has index -1 and appears as plain text with a count of 0.
        const int index = list.IndexOfMonth(m.month(), m.year());
        AddMonthRow(i, m.year(), m.month(), index >= 0 ? list.GetItem(index).FileCount : 0, index);
    }
    PlaceRightLabels();
    // Widgets added to a parent that is already visible stay hidden until they are shown.
    for (QObject* child : PnlCountInDays->children())
        if (auto* w = qobject_cast<QWidget*>(child)) w->show();
}

void TFrArchive::AddMonthRow(int row, int year, int month, int fileCount, int listIndex) {
    PnlCountInDays->setFixedHeight(PnlCountInDays->height() + 16);
    const int top = 24 + 16 * row;
    const QString caption = QString::fromStdString(MonthCaption(year, month));
    QLabel* name;
    QLabel* count;
    if (listIndex >= 0) {
        auto* n = new TLinkLabel(caption, PnlCountInDays);
        auto* c = new TLinkLabel(QString::number(fileCount), PnlCountInDays);
        for (TLinkLabel* l : {n, c}) {
            l->setProperty("tag", listIndex);
            // The link captures the list position by value, so it stays correct as long as the
            // month list keeps its order.
            l->OnClick = [this, listIndex] { PostToView(WM_AMR_SELECTARCHIVEDAY, ObjectKind, listIndex); };
        }
        name = n;
        count = c;
    } else {
        name = new QLabel(caption, PnlCountInDays);
        count = new QLabel(QString::number(fileCount), PnlCountInDays);
    }
    name->setObjectName(QStringLiteral("LblMonth%1").arg(row));
    count->setObjectName(QStringLiteral("LblDays%1").arg(row));
    name->adjustSize();
    count->adjustSize();
    name->move(8, top);
    count->setProperty("rightMargin", 16);
    count->move(0, top);
    ++rows_;
}

// Aligns the marked labels by their right edge, so it has to run after adjustSize has set their
// widths. In the 320 wide box, a count 12 wide with margin 16 lands at x = 292.
void TFrArchive::PlaceRightLabels() {
    for (QObject* child : PnlCountInDays->children()) {
        auto* l = qobject_cast<QLabel*>(child);
        if (!l || !l->property("rightMargin").isValid()) continue;
        l->move(PnlCountInDays->width() - l->property("rightMargin").toInt() - l->width(), l->y());
    }
}

void TFrArchive::resizeEvent(QResizeEvent* e) {
    TAMRMainFrame::resizeEvent(e);
    PlaceRightLabels();
}

void TFrArchive::AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (msg == WM_AMR_DATACHANGED) {
        // A data notice for another kind is dropped here and not passed to the base.
        if (wParam == ObjectKind) RefreshAll();
        return;
    }
    if (msg == WM_AMR_OPTIONSCHANGED) {
        DescribeArchive();
        return;
    }
    TAMRMainFrame::AMRMessage(msg, wParam, lParam);
}

// A manager passed in wins over the main form's; with neither, the page shows an empty archive.
TFrRdtArchive::TFrRdtArchive(QWidget* dockPanel, TAMRObjectKind kind, TRdtArchiveAdmin* archive)
    : TFrArchive(dockPanel, kind,
                 archive ? archive : (Main() ? static_cast<TArchiveAdmin*>(Main()->RdtArchiveAdmin.get()) : nullptr)) {
    setObjectName("FrRdtArchive");
    LblTitle->setText(QStringLiteral("Meter readings archive"));
}

void TFrRdtArchive::DescribeArchive() {
    Describe("Readings archive is sets on %d days. Current size of archive is %d months (%d days).");
}
int TFrRdtArchive::InActual() const { return AMROptions.ReadoutsInActual(); }
int TFrRdtArchive::InArchive() const { return AMROptions.ReadoutsInArchive(); }

TFrEvnArchive::TFrEvnArchive(QWidget* dockPanel, TAMRObjectKind kind, TEvnArchiveAdmin* archive)
    : TFrArchive(dockPanel, kind,
                 archive ? archive : (Main() ? static_cast<TArchiveAdmin*>(Main()->EvnArchiveAdmin.get()) : nullptr)) {
    setObjectName("FrEvnArchive");
    LblTitle->setText(QStringLiteral("Occurrences archive"));
}

void TFrEvnArchive::DescribeArchive() {
    Describe("Occurrences archive is sets on %d days. Current size of archive is %d months (%d days).");
}
// The report window compares this same setting with the age of its last acknowledgement to decide
// whether it reads the day tables.
int TFrEvnArchive::InActual() const { return AMROptions.EventsInActual(); }
int TFrEvnArchive::InArchive() const { return AMROptions.EventsInArchive(); }

}  // namespace ui
