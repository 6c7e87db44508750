/*
 * Turns the period type, counter and band rows of a threshold setting into edits on dm_ and a
 * chart preview. LoadMeters fills dm_ and hands over to Show, which sets the controls and calls
 * RebuildRows and Redraw; SaveChanges reads the rows back and passes them to dm_. Choosing a row's
 * end leads through CBChange, which drops, moves or appends the rows after it so that the bands
 * stay without gaps. bands_ holds the rows in period order, and the other methods rely on that
 * order. showing_ is raised while code fills the controls, which keeps SetModified from counting
 * that as an edit.
 */
#include "host/ui/tools/Fr_th.h"

#include "host/engine/database/Un_DbConnection.h"
#include "host/ui/tools/Fr_ThBand.h"
#include "host/ui/common/Un_DialogBoxes.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QLocale>
#include <QPalette>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ui {

using namespace engine;

namespace {

constexpr int kTypes = 4;

// Days from the period's start to position i.
double PositionOffset(TThresholdType type, int i) {
    const TThresholdTypeInfo& info = ThresholdTypeInfo(type);
    // Months differ in length, so the offset is counted on the calendar of 2002: position 1 gives
    // 31 days, position 2 gives 59 and position 12 gives 365.
    if (type == TThresholdType::ttYearly) return QDate(2002, 1, 1).daysTo(QDate(2002, 1, 1).addMonths(i));
    return i * info.periodDays / info.positions;
}

// A day starts today and a week on the first Monday not before today. The default is 1 January
// 2002, the date PositionOffset counts months from, so yearly positions land on the first of a
// month.
QDateTime PeriodStart(TThresholdType type) {
    QDate day = QDate::currentDate();
    switch (type) {
        case TThresholdType::ttDaily: break;
        // Qt counts Monday as 1, so Monday adds 7 % 7 = 0 days, Tuesday 6 and Sunday 1.
        case TThresholdType::ttWeekly: day = day.addDays((8 - day.dayOfWeek()) % 7); break;
        default: day = QDate(2002, 1, 1); break;
    }
    return QDateTime(day, QTime(0, 0));
}

// 1, 2, 5, 10, 20, 50, ...: the smallest that gives at most 6 ticks over span.
double WholeTickInterval(double span) {
    // An infinite or NaN span would never pass the test in the loop below, which has no other
    // exit.
    if (!std::isfinite(span) || span <= 5) return 1;
    // A span of 12 fails with 1 (12 steps) and 2 (6 steps) and returns 5 (2.4 steps).
    for (double decade = 1;; decade *= 10)
        for (double step : {1.0, 2.0, 5.0})
            if (span / (step * decade) <= 5) return step * decade;
}

const char* AxisFormat(TThresholdType type) {
    switch (type) {
        case TThresholdType::ttDaily: return "hh:mm";
        case TThresholdType::ttWeekly: return "ddd";
        case TThresholdType::ttMonthly: return "d";
        default: return "MMM";
    }
}

}  // namespace

TFrTh::TFrTh(QWidget* parent) : QWidget(parent) {
    setObjectName("FrTh");
    auto* layout = new QVBoxLayout(this);

    RG = new QGroupBox(this);
    auto* rl = new QVBoxLayout(RG);
    RGOff = new QRadioButton("Thresholds not specified for this meter(s)", RG);
    RGOn = new QRadioButton("Thresholds specified for this meter(s)", RG);
    RGOff->setChecked(true);
    rl->addWidget(RGOff);
    rl->addWidget(RGOn);
    layout->addWidget(RG);

    GB = new QGroupBox(this);
    auto* gl = new QGridLayout(GB);
    gl->addWidget(new QLabel("Threshold settings:", GB), 0, 0);
    CBKind = new QComboBox(GB);
    for (int t = 1; t <= kTypes; ++t)
        CBKind->addItem(ThresholdTypeInfo(static_cast<TThresholdType>(t)).caption);
    gl->addWidget(CBKind, 0, 1);
    gl->addWidget(new QLabel("Thresholds apply to:", GB), 1, 0);
    CBCounter = new QComboBox(GB);
    CBCounter->setMinimumWidth(220);
    gl->addWidget(CBCounter, 1, 1);
    gl->setColumnStretch(2, 1);

    auto* heads = new QHBoxLayout;
    heads->setContentsMargins(0, 6, 0, 0);
    const struct {
        const char* text;
        int width;
    } columns[] = {{"", 60}, {"Band name", 110}, {"Is valid from", 95}, {"Is valid till", 105},
                   {"Min. value", 126}, {"Max. value", 126}};
    for (const auto& c : columns) {
        auto* head = new QLabel(c.text, GB);
        head->setFixedWidth(c.width);
        heads->addWidget(head);
    }
    heads->addStretch();
    gl->addLayout(heads, 2, 0, 1, 3);

    SB = new QScrollArea(GB);
    SB->setWidgetResizable(true);
    rowsHost_ = new QWidget(SB);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(2, 2, 2, 2);
    rowsLayout_->setSpacing(0);
    // The stretch stays the last item and pushes the rows to the top; AppendRow inserts in front
    // of it.
    rowsLayout_->addStretch();
    SB->setWidget(rowsHost_);
    SB->setMinimumHeight(150);
    gl->addWidget(SB, 3, 0, 1, 3);
    layout->addWidget(GB, 1);

    GBGraf = new QGroupBox(this);
    auto* cl = new QVBoxLayout(GBGraf);
    chart_ = new QChart;
    chart_->legend()->hide();
    chart_->setMargins(QMargins(2, 2, 2, 2));
    Chart = new QChartView(chart_, GBGraf);
    Chart->setMinimumHeight(190);
    Chart->setRenderHint(QPainter::Antialiasing);
    cl->addWidget(Chart);
    layout->addWidget(GBGraf, 1);

    connect(RGOn, &QRadioButton::toggled, this, [this](bool on) {
        dm_.SetActive(on);
        UpdateVisibility();
        SetModified();
    });
    // The activated signal comes from the user's choice and not from setCurrentIndex, so Show can
    // set the box without running this. Choosing another type drops the current rows and the edits
    // in them.
    connect(CBKind, &QComboBox::activated, this, [this](int index) {
        const auto type = static_cast<TThresholdType>(index + 1);
        if (type == dm_.Type()) return;
        dm_.SetType(type);
        RebuildRows(true);
        Redraw();
        SetModified();
    });
    connect(CBCounter, &QComboBox::activated, this, [this](int index) {
        const int id = CBCounter->itemData(index).toInt();
        if (id == dm_.CounterId()) return;
        dm_.SetCounter(id);
        for (TFrBand* row : bands_) row->SetUnit(CounterUnit());
        SetModified();
    });
    UpdateVisibility();
}

TFrTh::~TFrTh() = default;

// The connection is kept by address and used again by RebuildRows and CancelChanges, so it has to
// outlive those calls.
void TFrTh::LoadMeters(TDbConnection& db, const std::vector<std::int64_t>& meteringPoints) {
    if (loaded_ && db_ == &db && points_ == meteringPoints) return;
    db_ = &db;
    points_ = meteringPoints;
    // Set before the load, so a load that throws counts too: the same call repeated then returns
    // early.
    loaded_ = true;
    try {
        dm_.LoadThresholds(db, points_);
    } catch (const std::exception& e) {
        ShowBox(this, TBoxKind::Error, QString::fromUtf8(e.what()));
    }
    Show();
}

QString TFrTh::CounterUnit() const {
    for (const TThresholdCounter& c : dm_.Counters())
        if (c.idCnd == dm_.CounterId()) return QString::fromStdString(c.unit);
    return {};
}

void TFrTh::Show() {
    showing_ = true;
    {
        // Checking one button unchecks the other, and RGOn's toggled handler would write back to
        // dm_. With the signals blocked, UpdateVisibility has to be called by hand below.
        QSignalBlocker b1(RGOn), b2(RGOff);
        (dm_.Active() ? RGOn : RGOff)->setChecked(true);
    }
    CBKind->setCurrentIndex(static_cast<int>(dm_.Type()) - 1);
    CBCounter->clear();
    for (const TThresholdCounter& c : NumericCounters(dm_.Counters()))
        CBCounter->addItem(QString::fromStdString(c.nameLoc), c.idCnd);
    int index = CBCounter->findData(dm_.CounterId());
    if (index < 0 && CBCounter->count() > 0) {
        // A point without a check yet starts on its first numeric counter.
        index = 0;
        dm_.SetCounter(CBCounter->itemData(0).toInt());
    }
    CBCounter->setCurrentIndex(index);
    // Needs the counter settled first, because the rows take their unit and their scale from it.
    RebuildRows(true);
    UpdateVisibility();
    Redraw();
    showing_ = false;
    modified_ = false;
}

void TFrTh::RebuildRows(bool withStoredBands) {
    // Show calls this with the flag already raised and the type box with it down, so the earlier
    // value is put back at the end instead of false.
    const bool wasShowing = showing_;
    showing_ = true;
    for (TFrBand* row : bands_) RemoveRow(row);
    bands_.clear();
    const TThresholdTypeInfo& info = ThresholdTypeInfo(dm_.Type());
    AppendRow(info.firstPosition);
    std::optional<std::vector<TThresholdBand>> stored;
    if (withStoredBands) {
        try {
            stored = dm_.GetBandsQuery();
        } catch (const std::exception& e) {
            ShowBox(this, TBoxKind::Error, QString("Cannot open thresholds. %1").arg(QString::fromUtf8(e.what())));
        }
    }
    if (stored && db_) {
        const auto [scale, shift] = CounterScaleShift(*db_, dm_.CounterId());
        // Each stored band fills the last row; CBChange then appends the row for the next band
        // unless the period is complete. The row pointer stays valid through that call, since
        // CBChange removes just later rows.
        for (const TThresholdBand& b : *stored) {
            TFrBand* row = bands_.back();
            if (!row->SetEnd(b.endPosition)) break;
            CBChange(*row);
            row->EdCaption->setText(QString::fromStdString(b.name).trimmed().isEmpty()
                                        ? row->LblBand->text()
                                        : QString::fromStdString(b.name));
            // Stored limits are in the base unit and are shown in the counter's own, rounded to
            // the nearest whole number because the boxes take integers: 12.6 becomes 13.
            row->SEMin->setValue(static_cast<int>(std::lround(FieldFromBaseUnit(b.minimum, scale, shift))));
            row->SEMax->setValue(static_cast<int>(std::lround(FieldFromBaseUnit(b.maximum, scale, shift))));
        }
    }
    showing_ = wasShowing;
}

TFrBand* TFrTh::AppendRow(int start) {
    auto* row = new TFrBand(dm_.Type(), start, CounterUnit(), rowsHost_);
    row->OnEndChanged = [this](TFrBand& r) {
        CBChange(r);
        SetModified();
        Redraw();
    };
    row->OnChanged = [this](TFrBand&) {
        SetModified();
        Redraw();
    };
    rowsLayout_->insertWidget(rowsLayout_->count() - 1, row);
    row->show();
    bands_.push_back(row);
    Renumber();
    return row;
}

// Takes the row off the screen but leaves bands_ alone; the callers erase or clear the pointer.
void TFrTh::RemoveRow(TFrBand* row) {
    // A row may be inside one of its own handlers (a box losing the focus
    // as it goes): it is freed once control is back in the event loop.
    row->OnEndChanged = nullptr;
    row->OnChanged = nullptr;
    rowsLayout_->removeWidget(row);
    row->hide();
    row->deleteLater();
}

void TFrTh::Renumber() {
    for (std::size_t i = 0; i < bands_.size(); ++i) bands_[i]->SetNumber(static_cast<int>(i) + 1);
}

// Restores the unbroken chain after a row has got its end. Later rows that end at or before it go,
// the first one left gets a new start, and a new row is appended if none is left and the period
// isn't full. With ends 5, 8 and 15 in a period of 24 positions, moving the first end to 10
// removes the second row and restarts the third.
void TFrTh::CBChange(TFrBand& row) {
    const auto it = std::find(bands_.begin(), bands_.end(), &row);
    if (it == bands_.end() || !row.End()) return;
    const int end = *row.End();
    const TThresholdTypeInfo& info = ThresholdTypeInfo(dm_.Type());
    // The offset decides whether neighbours share a position: after end 10, an offset of 0 starts
    // the next row at 11 and an offset of 1 at 10.
    const int nextStart = end - info.offset + 1;
    const std::size_t index = static_cast<std::size_t>(it - bands_.begin());
    // Rows that end within this one go; at the period's end nothing follows.
    for (std::size_t j = index + 1; j < bands_.size();) {
        const std::optional<int> e = bands_[j]->End();
        if (end >= info.positions || (e && *e <= end)) {
            RemoveRow(bands_[j]);
            bands_.erase(bands_.begin() + static_cast<std::ptrdiff_t>(j));
        } else {
            ++j;
        }
    }
    if (index + 1 < bands_.size()) {
        bands_[index + 1]->SetStart(nextStart);
        Renumber();
    } else if (end < info.positions) {
        AppendRow(nextStart);
    } else {
        Renumber();
    }
}

void TFrTh::SetModified() {
    if (!showing_) modified_ = true;
}

void TFrTh::UpdateVisibility() {
    const bool active = RGOn->isChecked();
    GB->setVisible(active);
    GBGraf->setVisible(active);
}

void TFrTh::Redraw() {
    const TThresholdType type = dm_.Type();
    const TThresholdTypeInfo& info = ThresholdTypeInfo(type);
    bars_.clear();
    int from = 0;
    double lowest = 0, highest = 0;
    bool any = false;
    for (const TFrBand* row : bands_) {
        if (!row->End()) break;
        const int end = *row->End();
        const double lo = row->SEMin->value(), hi = row->SEMax->value();
        // The loop starts at the previous end, so that position gets a bar from both bands: ends 8
        // and 24 draw 0 to 8 and 8 to 24.
        for (int p = from; p <= end; ++p) bars_.push_back({p, lo, hi});
        lowest = any ? std::min(lowest, lo) : lo;
        highest = any ? std::max(highest, hi) : hi;
        any = true;
        from = end;
    }
    // The scale gets a fifth of headroom, and zero stays the floor unless a limit is negative:
    // limits from -10 to 50 give -12 to 60.
    axisMin_ = lowest < 0 ? std::trunc(1.2 * lowest) : 0;
    axisMax_ = std::trunc(1.2 * highest);
    if (axisMax_ <= axisMin_) axisMax_ = axisMin_ + 1;

    chart_->removeAllSeries();
    for (QAbstractAxis* axis : chart_->axes()) {
        // removeAxis hands the axis back to the caller, so it has to be deleted here.
        chart_->removeAxis(axis);
        delete axis;
    }
    const QDateTime start = PeriodStart(type);
    auto at = [&](int position) {
        return static_cast<qreal>(start.addMSecs(static_cast<qint64>(PositionOffset(type, position) * 86400000.0))
                                      .toMSecsSinceEpoch());
    };
    QAbstractAxis* xAxis = nullptr;
    if (type == TThresholdType::ttDaily || type == TThresholdType::ttWeekly) {
        auto* axis = new QDateTimeAxis;
        axis->setFormat(AxisFormat(type));
        axis->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at(0))),
                       QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at(info.positions))));
        axis->setTickCount(type == TThresholdType::ttWeekly ? 8 : 13);
        xAxis = axis;
    } else {
        // Days and months are not of one length: each gets its own label.
        auto* axis = new QCategoryAxis;
        axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
        axis->setRange(at(0), at(info.positions));
        axis->setStartValue(at(0));
        for (int k = 0; k < info.positions; ++k) {
            // In a yearly period k = 1 gives day 31, which is 1 February, and the label Feb; the C
            // locale keeps the names English.
            const QDate day = start.date().addDays(static_cast<qint64>(PositionOffset(type, k)));
            // The value is the label's upper end; its lower end is the previous one, or the start
            // value for the first.
            axis->append(QLocale::c().toString(day, AxisFormat(type)), at(k + 1));
        }
        xAxis = axis;
    }
    auto* yAxis = new QValueAxis;
    yAxis->setRange(axisMin_, axisMax_);
    yAxis->setLabelFormat("%d");
    // Whole-number labels need whole-number ticks.
    yAxis->setTickType(QValueAxis::TicksDynamic);
    yAxis->setTickAnchor(0);
    yAxis->setTickInterval(WholeTickInterval(axisMax_ - axisMin_));
    chart_->addAxis(xAxis, Qt::AlignBottom);
    chart_->addAxis(yAxis, Qt::AlignLeft);

    // The stripes mark the positions of the period.
    stripes_ = info.positions;
    const QColor face = palette().color(QPalette::Button);
    // Stripe k covers the full height from position k to k + 1. The stripes are added before the
    // bars, so the bars are drawn over them.
    for (int k = 0; k < info.positions; ++k) {
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        upper->append(at(k), axisMax_);
        upper->append(at(k + 1), axisMax_);
        lower->append(at(k), axisMin_);
        lower->append(at(k + 1), axisMin_);
        auto* stripe = new QAreaSeries(upper, lower);
        QColor c = k % 2 == 0 ? QColor(Qt::white) : face;
        c.setAlphaF(0.2);
        stripe->setBrush(c);
        stripe->setPen(Qt::NoPen);
        chart_->addSeries(stripe);
        stripe->attachAxis(xAxis);
        stripe->attachAxis(yAxis);
    }
    for (const TPreviewBar& b : bars_) {
        auto* bar = new QLineSeries;
        bar->append(at(b.position), b.minimum);
        bar->append(at(b.position), b.maximum);
        QPen pen(QColor(30, 90, 200));
        pen.setWidth(4);
        bar->setPen(pen);
        chart_->addSeries(bar);
        bar->attachAxis(xAxis);
        bar->attachAxis(yAxis);
    }
}

bool TFrTh::SaveChanges() {
    std::vector<TThresholdBandEdit> bands;
    for (const TFrBand* row : bands_) {
        // Rows are read up to the first without an end, so an unfinished last row isn't saved.
        if (!row->End()) break;
        bands.push_back({*row->End(), row->EdCaption->text().toStdString(), row->Unit().toStdString(),
                         static_cast<double>(row->SEMin->value()), static_cast<double>(row->SEMax->value())});
    }
    try {
        // A warning still counts as saved; an exception leaves modified_ as it was and returns
        // false.
        const std::string warning = dm_.SaveChanges(bands);
        if (!warning.empty()) ShowBox(this, TBoxKind::Warning, QString::fromStdString(warning));
    } catch (const std::exception& e) {
        ShowBox(this, TBoxKind::Error, QString::fromUtf8(e.what()));
        return false;
    }
    modified_ = false;
    return true;
}

void TFrTh::CancelChanges() {
    if (!modified_ || !db_) return;
    // Without this LoadMeters would return at once, as the connection and the list are the same.
    loaded_ = false;
    LoadMeters(*db_, std::vector<std::int64_t>(points_));
    modified_ = false;
}

}  // namespace ui
