/*
 * Shows one stored chart as line series, each with its own value axis over a shared time axis,
 * plus a series list, a value grid, copying, printing and file export. LoadDefinition must run
 * before LoadSeries, since it sets the filter for the rows that become series. Loading and new
 * readings both end in PointsChanged, which reapplies the zoom preset or rescales the value axes.
 * Times are day numbers in the frame but milliseconds since the epoch on the chart; TimeToChartX
 * and ChartXToTime convert between them. The flags Loading and updatingEdits_ keep notifications
 * and edit signals from re-entering running work.
 */
#include "host/wizards/charts/Fr_Chart.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDateEdit>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "host/engine/gridexport/Un_GridExport.h"
#include "host/engine/gridexport/Un_GridExportSource.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/export/Un_ValueToText.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/common/Un_SaveStart.h"
#include "host/wizards/charts/Di_DbProgress.h"
#include "host/wizards/charts/Dm_Chart.h"

using namespace engine;

namespace wizards {

namespace {

// 23:59:59.099 as a fraction of a day, about 0.99999. Added to a midnight it stays on the same
// date, so a range that ends on the 31st does not reach into the 1st.
constexpr double kEndOfDay = (23 * 3600 + 59 * 60 + 59 + 0.099) / 86400.0;

// The colours handed out series by series.
const QColor kPalette[] = {QColor(224, 32, 32), QColor(0, 150, 0),   QColor(30, 80, 224),
                           QColor(220, 160, 0), QColor(160, 0, 160), QColor(0, 128, 128),
                           QColor(255, 120, 0), QColor(128, 128, 0), QColor(128, 0, 0),
                           QColor(0, 0, 128),   QColor(96, 96, 96),  QColor(0, 180, 200)};
constexpr std::size_t kPaletteSize = sizeof kPalette / sizeof kPalette[0];

// Midnight at the start of the date, as a day number: the hour and the smaller parts are left at
// their defaults.
double DayStart(const QDate& d) { return mrapi::EncodeDateTime({d.year(), d.month(), d.day()}); }

QDate DateOf(double t) {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(t);
    return QDate(p.year, p.month, p.day);
}

QTime TimeOf(double t) {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(t);
    return QTime(p.hour, p.minute, p.second, p.millisecond);
}

// Puts back together what DateOf and TimeOf take apart, down to the millisecond.
double Compose(const QDate& d, const QTime& t) {
    return mrapi::EncodeDateTime({d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()});
}

// Readings of value types 4 to 9 hold a point in time instead of a quantity. Their series get a
// time axis, and their values go through TimeToChartX on the way in and ChartXToTime on the way
// out.
bool IsDateValueType(int valType) { return valType >= 4 && valType <= 9; }

double Round3(double v) { return std::round(v * 1000.0) / 1000.0; }

// Prints three decimals, then strips trailing zeros and a bare point: 12.5 becomes "12.500" and
// then "12.5", 100 becomes "100.000", "100." and then "100". The point stops the stripping, so
// zeros of the whole part survive. A small negative such as -0.0001 would end as "-0" and is
// turned into "0".
std::string NumberText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

// Draws a series marker on a transparent square. The last pixel is m and the middle c, so a size
// of 7 gives m = 6 and c = 3.
QImage MarkImage(TMarkShape shape, int size, const QColor& color) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Smoothing a mark of four pixels or fewer would just blur it.
    p.setRenderHint(QPainter::Antialiasing, size > 4);
    p.setPen(QPen(color, 1));
    p.setBrush(color);
    const qreal m = size - 1;
    const qreal c = m / 2;
    switch (shape) {
        case TMarkShape::Rectangle:
            p.fillRect(0, 0, size, size, color);
            break;
        case TMarkShape::Triangle:
            p.drawPolygon(QPolygonF({QPointF(c, 0), QPointF(m, m), QPointF(0, m)}));
            break;
        case TMarkShape::DownTriangle:
            p.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(m, 0), QPointF(c, m)}));
            break;
        case TMarkShape::Cross:
            p.drawLine(QPointF(c, 0), QPointF(c, m));
            p.drawLine(QPointF(0, c), QPointF(m, c));
            break;
        case TMarkShape::DiagCross:
            p.drawLine(QPointF(0, 0), QPointF(m, m));
            p.drawLine(QPointF(0, m), QPointF(m, 0));
            break;
        case TMarkShape::Star:
            p.drawLine(QPointF(c, 0), QPointF(c, m));
            p.drawLine(QPointF(0, c), QPointF(m, c));
            p.drawLine(QPointF(0, 0), QPointF(m, m));
            p.drawLine(QPointF(0, m), QPointF(m, 0));
            break;
    }
    return img;
}

// The desktop theme's icon, else a picture of the widget style, so that the
// toolbars keep their pictures on a desktop without an icon theme.
QIcon ThemeIcon(const char* name) {
    static const std::map<std::string, QStyle::StandardPixmap> fallbacks = {
        {"document-properties", QStyle::SP_FileDialogContentsView},
        {"view-list-details", QStyle::SP_FileDialogListView},
        {"view-list-text", QStyle::SP_FileDialogInfoView},
        {"x-office-spreadsheet", QStyle::SP_FileDialogDetailedView},
        {"edit-undo", QStyle::SP_ArrowBack},
        {"document-print-preview", QStyle::SP_FileIcon},
        {"edit-copy", QStyle::SP_FileLinkIcon},
        {"image-x-generic", QStyle::SP_FileIcon},
        {"view-refresh", QStyle::SP_BrowserReload},
        {"media-seek-forward", QStyle::SP_MediaSeekForward},
        {"list-add", QStyle::SP_FileDialogNewFolder},
        {"applications-graphics", QStyle::SP_DesktopIcon},
        {"document-save-as", QStyle::SP_DialogSaveButton},
        {"zoom-fit-best", QStyle::SP_TitleBarMaxButton},
    };
    // The theme is asked first. A name that neither the theme nor the table knows gives an empty
    // icon, and the action then shows without a picture.
    QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull()) return icon;
    const auto it = fallbacks.find(name);
    return it == fallbacks.end() ? QIcon() : QApplication::style()->standardIcon(it->second);
}

// A chart view whose mouse zooms can be undone one by one: a drag with the
// left button zooms in, the right button undoes the last zoom.
class TChartZoomView : public QChartView {
public:
    TChartZoomView(QChart* chart, QWidget* parent, std::function<void()> beforeZoom,
                   std::function<void()> undo)
        : QChartView(chart, parent), beforeZoom_(std::move(beforeZoom)), undo_(std::move(undo)) {}

protected:
    // The right button is kept from QChartView in both the press and the release handler, because
    // with a rubber band set the base class would zoom out on it by itself.
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::RightButton) {
            e->accept();
            return;
        }
        if (e->button() == Qt::LeftButton) pressed_ = e->position().toPoint();
        QChartView::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::RightButton) {
            undo_();
            e->accept();
            return;
        }
        if (e->button() == Qt::LeftButton) {
            const QPoint d = e->position().toPoint() - pressed_;
            // The view has to be saved before the base class handles the release, since that is
            // where the zoom changes the axes. A movement of two pixels or less in either
            // direction counts as a click and saves nothing.
            if (std::abs(d.x()) > 2 && std::abs(d.y()) > 2) beforeZoom_();
        }
        QChartView::mouseReleaseEvent(e);
    }

private:
    std::function<void()> beforeZoom_;
    std::function<void()> undo_;
    QPoint pressed_;
};

// The merged export table as a grid for the file writers.
class TExportTableSource : public IGridExportSource {
public:
    explicit TExportTableSource(const TChartExportTable& table) : table_(table) {}
    std::vector<TGridExportColumn> Columns() const override {
        std::vector<TGridExportColumn> cols;
        for (std::size_t i = 0; i < table_.captions.size(); ++i)
            cols.push_back({table_.captions[i], i == 0 ? 20 : 14, i != 0});
        return cols;
    }
    // Hands over one row per reading time, the time first and then one cell per series. A series
    // without a point at that time yields an empty cell, so the cells stay in line with the
    // captions. The walk ends as soon as the callback returns false.
    void ForEachRow(bool, bool, const std::function<bool(const TGridExportRow&)>& row) const override {
        for (const auto& r : table_.rows) {
            TGridExportRow out;
            out.cells.push_back(ValueToText(4, {}, r.time));
            for (const auto& y : r.ys) out.cells.push_back(y ? NumberText(*y) : std::string());
            if (!row(out)) return;
        }
    }

private:
    // Held by reference: the table must outlive this source, as it does in ExportTo.
    const TChartExportTable& table_;
};

// The three arrays below run in parallel and are indexed by the 1-based filter index minus one, so
// index 2 means the Excel filter, "xlsx" and Xlsx. A new format needs an entry at the same place
// in each, and the limit of 4 in ExportData has to follow.
const char* const kExportFilters[] = {"Export to text file (*.txt)", "Export to Excel (*.xlsx)",
                                      "Export to HTML (*.html)", "Export to XML (*.xml)"};
const char* const kExportExtensions[] = {"txt", "xlsx", "html", "xml"};
const TExportFormat kExportFormats[] = {TExportFormat::Text, TExportFormat::Xlsx, TExportFormat::Html,
                                        TExportFormat::Xml};

// The span of a preset that ends at the last point.
int PresetMinutes(TZoomPreset preset) {
    switch (preset) {
        case TZoomPreset::LastHour:
            return 60;
        case TZoomPreset::Last30Mins:
            return 30;
        case TZoomPreset::Last10Mins:
            return 10;
        case TZoomPreset::Last5Mins:
            return 5;
        // Reached for LastMinute; the calendar presets are not passed in here.
        default:
            return 1;
    }
}

// A time axis over two chart x values (milliseconds).
void SetTimeAxisRange(QDateTimeAxis* axis, double fromX, double toX) {
    axis->setRange(QDateTime::fromMSecsSinceEpoch(std::llround(fromX)),
                   QDateTime::fromMSecsSinceEpoch(std::llround(toX)));
}

}  // namespace

// Works out the time range of a preset from the time of the last point. The calendar presets cover
// the whole year, month, week or day that contains the point, while the short ones end exactly at
// it. ApplyPreset handles WholeChart itself from the points, so there this function is not asked
// for it.
void PresetRange(TZoomPreset preset, double lastPointTime, double& from, double& to) {
    const QDate d = DateOf(lastPointTime);
    switch (preset) {
        case TZoomPreset::WholeChart:
        case TZoomPreset::LastYear:
            from = DayStart(QDate(d.year(), 1, 1));
            to = DayStart(QDate(d.year(), 12, 31)) + kEndOfDay;
            break;
        case TZoomPreset::LastMonth:
            from = DayStart(QDate(d.year(), d.month(), 1));
            to = DayStart(QDate(d.year(), d.month(), d.daysInMonth())) + kEndOfDay;
            break;
        case TZoomPreset::LastWeek: {
            // Qt counts Monday as 1 and Sunday as 7. A Wednesday (3) goes back 1 - 3 = -2 days to
            // Monday, a Sunday goes back 6, so the week runs from Monday to Sunday.
            const QDate monday = d.addDays(1 - d.dayOfWeek());
            from = DayStart(monday);
            to = DayStart(monday.addDays(6)) + kEndOfDay;
            break;
        }
        case TZoomPreset::LastDay:
            from = DayStart(d);
            to = from + kEndOfDay;
            break;
        case TZoomPreset::LastHour:
        case TZoomPreset::Last30Mins:
        case TZoomPreset::Last10Mins:
        case TZoomPreset::Last5Mins:
        case TZoomPreset::LastMinute:
            // A day has 1440 minutes, so the last half hour starts 30 / 1440, about 0.0208 days,
            // before the point.
            from = lastPointTime - PresetMinutes(preset) / 1440.0;
            to = lastPointTime;
            break;
    }
}

// Asks for the export file through a replaceable function. fileName and filterIndex carry the
// proposal in and the choice out, filterIndex counting from 1. On cancel both keep their values
// and the result is false.
std::function<bool(QWidget*, QString&, const QStringList&, int&)> TFrChart::ExecSaveDialog =
    [](QWidget* parent, QString& fileName, const QStringList& filters, int& filterIndex) {
        QFileDialog dialog(parent, QStringLiteral("Export Data"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters(filters);
        if (filterIndex >= 1 && filterIndex <= filters.size())
            dialog.selectNameFilter(filters[filterIndex - 1]);
        dialog.selectFile(fileName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        fileName = dialog.selectedFiles().first();
        // indexOf gives -1 for a filter that is not in the list, which becomes 0 here; ExportData
        // turns that back into 1.
        filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
        return true;
    };

std::function<std::optional<QString>(QWidget*, const QString&, const QString&, const QString&)>
    TFrChart::ExecInputName = [](QWidget* parent, const QString& caption, const QString& prompt,
                                 const QString& text) -> std::optional<QString> {
    return ui::InputText(parent, caption, prompt, text);
};

std::function<void(QWidget*)> TFrChart::ExecPrintPreview = [](QWidget* view) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintPreviewDialog dialog(&printer, view->window());
    // Each time the preview needs the page, the view is drawn again. The painter's window is the
    // view's rectangle and its viewport the largest area of the same proportions on the page: a
    // view of 900 x 500 on a page of 2700 x 2000 is scaled by 3 to 2700 x 1500, so nothing is
    // distorted or cut off.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, view, [view](QPrinter* p) {
        QPainter painter(p);
        const QRect page = painter.viewport();
        QSize size = view->size();
        size.scale(page.size(), Qt::KeepAspectRatio);
        painter.setViewport(page.x(), page.y(), size.width(), size.height());
        painter.setWindow(view->rect());
        view->render(&painter);
    });
    dialog.exec();
};

// One value for every chart frame, counted from 1, so the format chosen last is proposed in the
// next export of any chart.
int TFrChart::ExportFilterIndex = 1;

// Reads the day number as local time and returns milliseconds since the epoch, the unit of Qt's
// time axis. Where a clock change repeats an hour, two readings with the same local time get the
// same x.
double TFrChart::TimeToChartX(double localTime) {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(localTime);
    const QDateTime dt(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.millisecond),
                       Qt::LocalTime);
    return static_cast<double>(dt.toMSecsSinceEpoch());
}

double TFrChart::ChartXToTime(double x) {
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(std::llround(x), Qt::LocalTime);
    return Compose(dt.date(), dt.time());
}

// The order matters: BuildLayout puts the actions on the toolbars, and LoadDefinition sets the
// state of an action and needs DmChart. An id that cannot be loaded makes the constructor throw.
// Loading stays true until the first LoadSeries has finished, so a reload or rebuild requested
// before that is noted instead of run on an empty chart.
TFrChart::TFrChart(QWidget* owner, const std::filesystem::path& databaseDir, std::int32_t chartId)
    : QWidget(owner) {
    setObjectName("FrChart");
    DmChart = std::make_unique<TDmChart>(databaseDir);
    ChartId = chartId;
    DatabaseDir = databaseDir;
    BuildActions();
    BuildLayout();
    LoadDefinition(chartId);
    ZoomPreset = TZoomPreset::WholeChart;
    Loading = true;
}

TFrChart::~TFrChart() {
    // A destructor must not let an exception out, so a failed delete is reported here. The report
    // gets no parent window because this frame is already going away.
    try {
        DeleteIfTemporary();
    } catch (const std::exception& e) {
        ui::HandleWindowError(nullptr, e);
    }
    // The chart goes while the frame is still whole: its signals reach
    // handlers of this frame.
    ChartListBox->disconnect(this);
    BottomAxis->disconnect(this);
    // The entries point to objects that belong to the chart, which goes with its view in the next
    // statement.
    series_.clear();
    delete ChartView;
}

// Removes the stored row of a temporary chart when its frame goes. AddChart sets the kind to
// ckChart, and from then on the row is kept.
void TFrChart::DeleteIfTemporary() {
    if (Setup.Kind == ckTempChart && ChartId >= 0) DmChart->DeleteChart(ChartId);
}

// Finds the menu action of a preset, for connecting it and for the text of the zoom button.
// BuildActions must have created the actions first.
QAction* TFrChart::PresetAction(TZoomPreset preset) const {
    switch (preset) {
        case TZoomPreset::WholeChart:
            return AcWholeChart;
        case TZoomPreset::LastYear:
            return AcLastYear;
        case TZoomPreset::LastMonth:
            return AcLastMonth;
        case TZoomPreset::LastWeek:
            return AcLastWeek;
        case TZoomPreset::LastDay:
            return AcLastDay;
        case TZoomPreset::LastHour:
            return AcLastHour;
        case TZoomPreset::Last30Mins:
            return AcLast30Mins;
        case TZoomPreset::Last10Mins:
            return AcLast10Mins;
        case TZoomPreset::Last5Mins:
            return AcLast5Mins;
        case TZoomPreset::LastMinute:
            return AcLastMinute;
    }
    return AcWholeChart;
}

void TFrChart::BuildActions() {
    auto make = [this](const char* name, const QString& text, const char* icon = nullptr,
                       const QString& hint = {}) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        if (icon) a->setIcon(ThemeIcon(icon));
        // An action without a hint of its own shows its text, freed of the '&' that marks the
        // shortcut key.
        a->setToolTip(hint.isEmpty() ? QString(text).remove('&') : hint);
        a->setStatusTip(a->toolTip());
        return a;
    };
    AcChrWzr = make("AcChrWzr", "Edit chart...", "document-properties");
    AcSeries = make("AcSeries", "Show chart series list", "view-list-details");
    AcLegend = make("AcLegend", "Show chart legend", "view-list-text");
    AcValues = make("AcValues", "Show chart values", "x-office-spreadsheet");
    AcSelAllSeries = make("AcSelAllSeries", "Check all");
    AcUnselAllSeries = make("AcUnselAllSeries", "Uncheck all");
    AcInvSelSeries = make("AcInvSelSeries", "Reverse selection");
    AcUndoZoom = make("AcUndoZoom", "Undo last zoom", "edit-undo");
    AcPrint = make("AcPrint", "Print chart", "document-print-preview");
    AcCopy = make("AcCopy", "CopyToClipboard", "edit-copy");
    AcBMP = make("AcBMP", "Copy as bitmap (BMP)", "image-x-generic");
    AcRefresh = make("AcRefresh", "Refresh chart", "view-refresh");
    AcAutoUpdate = make("AcAutoUpdate", "Auto shift chart on new meter reading", "media-seek-forward");
    AcWholeChart = make("AcWholeChart", "Show whole chart");
    AcLastYear = make("AcLastYear", "Show this year");
    AcLastMonth = make("AcLastMonth", "Show this month");
    AcLastWeek = make("AcLastWeek", "Show this week");
    AcLastDay = make("AcLastDay", "Show this day");
    AcLastHour = make("AcLastHour", "Show last available hour");
    AcLast30Mins = make("AcLast30Mins", "Show last available 30 mins");
    AcLast10Mins = make("AcLast10Mins", "Show last available 10 mins");
    AcLast5Mins = make("AcLast5Mins", "Show last available 5 mins");
    AcLastMinute = make("AcLastMinute", "Show last available minute");
    AcCustom = make("AcCustom", "Customize");
    AcAddChart = make("AcAddChart", "Add this chart into chart list", "list-add");
    AcSchemeColor = make("AcSchemeColor", "Color Scheme", "applications-graphics");
    AcSchemeOsc = make("AcSchemeOsc", "Oscilloscope Scheme");
    AcSchemeOscLime = make("AcSchemeOscLime", "Oscilloscope Scheme (Lime)");
    AcSchemeOscTeal = make("AcSchemeOscTeal", "Oscilloscope Scheme (Teal)");
    AcSchemeBW = make("AcSchemeBW", "Black and White Scheme");
    AcExportData = make("AcExportData", "Export Data", "document-save-as", "Exports chart data");

    for (QAction* a : {AcSeries, AcLegend, AcValues, AcAutoUpdate}) a->setCheckable(true);
    // Checked before its handler is connected: the handler uses Chart, which BuildLayout has not
    // created yet.
    AcLegend->setChecked(true);

    connect(AcChrWzr, &QAction::triggered, this, [this] { EditChart(); });
    ui::TEntryPoints::Instance().BindAction(AcChrWzr, ui::ep::kEditChart);
    connect(AcSeries, &QAction::toggled, this, [this](bool on) {
        PnlSeries->setVisible(on);
        if (on) RefreshSeriesList();
    });
    connect(AcLegend, &QAction::toggled, this, [this](bool on) { Chart->legend()->setVisible(on); });
    connect(AcValues, &QAction::toggled, this, [this](bool on) {
        ChartGrid->setVisible(on);
        // PointsChanged leaves a hidden grid alone, so it has to be filled again when it is shown.
        if (on) RefreshGrid();
    });
    connect(AcSelAllSeries, &QAction::triggered, this, [this] { SetAllSeries(1); });
    connect(AcUnselAllSeries, &QAction::triggered, this, [this] { SetAllSeries(0); });
    connect(AcInvSelSeries, &QAction::triggered, this, [this] { SetAllSeries(-1); });
    connect(AcUndoZoom, &QAction::triggered, this, [this] { UndoZoom(); });
    connect(AcPrint, &QAction::triggered, this, [this] { ExecPrintPreview(ChartView); });
    connect(AcCopy, &QAction::triggered, this, [this] { CopyBitmap(); });
    connect(AcBMP, &QAction::triggered, this, [this] { CopyBitmap(); });
    connect(AcRefresh, &QAction::triggered, this, [this] {
        try {
            LoadSeries(false);
        } catch (const std::exception& e) {
            ui::HandleWindowError(this, e);
        }
    });
    // Connected to triggered, not toggled: LoadDefinition sets this check mark from code, and that
    // must not start a refresh. A user who switches it on gets the readings missed in the meantime
    // at once.
    connect(AcAutoUpdate, &QAction::triggered, this, [this](bool on) {
        if (on) AcRefresh->trigger();
    });
    for (TZoomPreset p :
         {TZoomPreset::WholeChart, TZoomPreset::LastYear, TZoomPreset::LastMonth, TZoomPreset::LastWeek,
          TZoomPreset::LastDay, TZoomPreset::LastHour, TZoomPreset::Last30Mins, TZoomPreset::Last10Mins,
          TZoomPreset::Last5Mins, TZoomPreset::LastMinute})
        connect(PresetAction(p), &QAction::triggered, this, [this, p] { ApplyPreset(p); });
    // No preset stands for the custom range, which unlocks the date and time edits.
    connect(AcCustom, &QAction::triggered, this, [this] { ApplyPreset(std::nullopt); });
    connect(AcAddChart, &QAction::triggered, this, [this] { AddChart(); });
    connect(AcSchemeColor, &QAction::triggered, this, [this] { ApplyScheme(TChartScheme::Color); });
    connect(AcSchemeOsc, &QAction::triggered, this,
            [this] { ApplyScheme(TChartScheme::Oscilloscope, Qt::black); });
    connect(AcSchemeOscLime, &QAction::triggered, this,
            [this] { ApplyScheme(TChartScheme::Oscilloscope, QColor(0, 255, 0)); });
    connect(AcSchemeOscTeal, &QAction::triggered, this,
            [this] { ApplyScheme(TChartScheme::Oscilloscope, QColor(0, 128, 128)); });
    connect(AcSchemeBW, &QAction::triggered, this, [this] { ApplyScheme(TChartScheme::BlackAndWhite); });
    connect(AcExportData, &QAction::triggered, this, [this] { ExportData(); });
}

void TFrChart::BuildLayout() {
    Chart = new QChart;
    Chart->setObjectName("Chart");
    Chart->setBackgroundRoundness(0);
    Chart->legend()->setAlignment(Qt::AlignBottom);
    Chart->legend()->setBackgroundVisible(true);
    Chart->legend()->setShowToolTips(true);
    // The view reports to the frame just before a mouse zoom and on a right click; the undo stack
    // itself lives in the frame.
    ChartView = new TChartZoomView(
        Chart, this, [this] { PushZoom(); }, [this] { UndoZoom(); });
    ChartView->setObjectName("ChartView");
    ChartView->setRubberBand(QChartView::RectangleRubberBand);
    ChartView->setRenderHint(QPainter::Antialiasing);
    ChartView->setFrameShape(QFrame::StyledPanel);
    BottomAxis = new QDateTimeAxis;
    // Two lines per label: the long date-time form fits below its tick.
    BottomAxis->setFormat("d.M.yyyy'<br>'hh:mm:ss");
    BottomAxis->setTitleText("Reading time");
    BottomAxis->setTickCount(9);
    Chart->addAxis(BottomAxis, Qt::AlignBottom);
    LeftAxis = new QValueAxis;
    LeftAxis->setTitleText("Values");
    LeftAxis->setRange(0, 1);
    Chart->addAxis(LeftAxis, Qt::AlignLeft);
    // Catches every change of the time range, mouse zooms included, so the edits and
    // ZoomFrom/ZoomTo follow the axis.
    connect(BottomAxis, &QDateTimeAxis::rangeChanged, this, [this] { UpdateEditsFromChart(); });
    // Labels that do not fit hide the whole axis: the ticks follow the plot's width.
    connect(
        Chart, &QChart::plotAreaChanged, this,
        [this](const QRectF& plot) {
            // One tick for each 100 pixels, between 2 and 10: a plot 720 wide gets 7, one 150 wide
            // gets 2. Setting the count changes the layout, so it is done just when the number
            // differs, and through a queued connection, outside the layout pass that reported the
            // new area.
            const int ticks = std::clamp(static_cast<int>(plot.width()) / 100, 2, 10);
            if (BottomAxis->tickCount() != ticks) BottomAxis->setTickCount(ticks);
        },
        Qt::QueuedConnection);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->addAction(AcChrWzr);
    ToolBar1->addSeparator();
    ToolBar1->addAction(AcSeries);
    ToolBar1->addAction(AcLegend);
    ToolBar1->addAction(AcValues);
    ToolBar1->addSeparator();
    ToolBar1->addAction(AcUndoZoom);
    ToolBar1->addAction(AcPrint);
    auto* copyMenu = new QMenu(this);
    copyMenu->addAction(AcBMP);
    auto* copyButton = new QToolButton(this);
    copyButton->setObjectName("TBCopy");
    copyButton->setDefaultAction(AcCopy);
    copyButton->setMenu(copyMenu);
    copyButton->setPopupMode(QToolButton::MenuButtonPopup);
    ToolBar1->addWidget(copyButton);
    auto* schemeMenu = new QMenu(this);
    for (QAction* a : {AcSchemeColor, AcSchemeOsc, AcSchemeOscLime, AcSchemeOscTeal, AcSchemeBW})
        schemeMenu->addAction(a);
    auto* schemeButton = new QToolButton(this);
    schemeButton->setObjectName("TBScheme");
    schemeButton->setDefaultAction(AcSchemeColor);
    schemeButton->setMenu(schemeMenu);
    schemeButton->setPopupMode(QToolButton::MenuButtonPopup);
    ToolBar1->addWidget(schemeButton);
    ToolBar1->addSeparator();
    ToolBar1->addAction(AcRefresh);
    ToolBar1->addAction(AcAutoUpdate);
    ToolBar1->addAction(AcExportData);

    ToolBar2 = new QToolBar(this);
    ToolBar2->setObjectName("ToolBar2");
    ToolBar2->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ToolBar2->setIconSize(QSize(16, 16));
    auto* presetMenu = new QMenu(this);
    for (QAction* a : {AcWholeChart, AcLastYear, AcLastMonth, AcLastWeek, AcLastDay, AcLastHour, AcLast30Mins,
                       AcLast10Mins, AcLast5Mins, AcLastMinute})
        presetMenu->addAction(a);
    presetMenu->addSeparator();
    presetMenu->addAction(AcCustom);
    TBZoomWholeChart = new QToolButton(this);
    TBZoomWholeChart->setObjectName("TBZoomWholeChart");
    TBZoomWholeChart->setText("&Show whole chart");
    TBZoomWholeChart->setToolTip("Quick zoom/restore original zoom");
    TBZoomWholeChart->setIcon(ThemeIcon("zoom-fit-best"));
    TBZoomWholeChart->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    TBZoomWholeChart->setMenu(presetMenu);
    TBZoomWholeChart->setPopupMode(QToolButton::InstantPopup);
    ToolBar2->addWidget(TBZoomWholeChart);
    ToolBar2->addSeparator();
    auto makeDate = [&](const char* name) {
        auto* e = new QDateEdit(this);
        e->setObjectName(name);
        e->setCalendarPopup(true);
        // Without this the edits would signal after every key, and EditedDate would judge, and
        // perhaps reject, a date that is half typed.
        e->setKeyboardTracking(false);
        e->setDateRange(QDate(1899, 1, 1), QDate(9999, 12, 31));
        // Locked until the custom range is chosen; ApplyPreset switches the edits on and off.
        e->setEnabled(false);
        return e;
    };
    auto makeTime = [&](const char* name) {
        auto* e = new QTimeEdit(this);
        e->setObjectName(name);
        e->setDisplayFormat("HH:mm:ss");
        e->setKeyboardTracking(false);
        e->setEnabled(false);
        return e;
    };
    EdDate1 = makeDate("EdDate1");
    EdTime1 = makeTime("EdTime1");
    EdDate2 = makeDate("EdDate2");
    EdTime2 = makeTime("EdTime2");
    ToolBar2->addWidget(EdDate1);
    ToolBar2->addWidget(EdTime1);
    ToolBar2->addWidget(new QLabel(QStringLiteral(" - "), this));
    ToolBar2->addWidget(EdDate2);
    ToolBar2->addWidget(EdTime2);
    ToolBar2->addSeparator();
    ToolBar2->addAction(AcAddChart);
    // The same action under a second name: hiding it takes the button off the toolbar.
    TBItemAddChart = AcAddChart;
    connect(EdDate1, &QDateEdit::dateChanged, this, [this] { EditedDate(true); });
    connect(EdTime1, &QTimeEdit::timeChanged, this, [this] { EditedDate(true); });
    connect(EdDate2, &QDateEdit::dateChanged, this, [this] { EditedDate(false); });
    connect(EdTime2, &QTimeEdit::timeChanged, this, [this] { EditedDate(false); });

    PnlSeries = new QWidget(this);
    PnlSeries->setObjectName("PnlSeries");
    auto* pl = new QVBoxLayout(PnlSeries);
    pl->setContentsMargins(0, 0, 0, 0);
    ChartListBox = new QListWidget(PnlSeries);
    ChartListBox->setObjectName("ChartListBox");
    pl->addWidget(ChartListBox, 1);
    auto* bl = new QHBoxLayout;
    for (QAction* a : {AcSelAllSeries, AcUnselAllSeries, AcInvSelSeries}) {
        auto* b = new QToolButton(PnlSeries);
        b->setDefaultAction(a);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        bl->addWidget(b);
    }
    pl->addLayout(bl);
    // This is the one place where a check mark turns into visibility. The legend and the three
    // selection buttons change the check state and let this handler do the rest.
    connect(ChartListBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int i = ChartListBox->row(item);
        // Row i of the list belongs to series_[i]. A row beyond the series is ignored.
        if (i < 0 || static_cast<std::size_t>(i) >= series_.size()) return;
        const bool on = item->checkState() == Qt::Checked;
        // itemChanged also reports changes other than the check mark; with the visibility already
        // right there is nothing to do.
        if (series_[i].series->isVisible() == on) return;
        series_[i].series->setVisible(on);
        // Qt hides the legend marker along with its series. It is shown again so that a click on
        // it can bring the series back.
        for (QLegendMarker* m : Chart->legend()->markers(series_[i].series)) m->setVisible(true);
        if (series_[i].axis) series_[i].axis->setVisible(on);
    });

    ChartGrid = new QTableWidget(this);
    ChartGrid->setObjectName("ChartGrid");
    ChartGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ChartGrid->verticalHeader()->setVisible(false);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->addWidget(PnlSeries);
    Splitter1->addWidget(ChartView);
    Splitter1->setStretchFactor(1, 1);
    Splitter2 = new QSplitter(Qt::Vertical, this);
    Splitter2->setObjectName("Splitter2");
    Splitter2->addWidget(Splitter1);
    Splitter2->addWidget(ChartGrid);
    Splitter2->setStretchFactor(0, 1);
    Splitter1->setSizes({180, 720});
    Splitter2->setSizes({450, 150});
    // Hidden to match their actions, which start unchecked.
    PnlSeries->hide();
    ChartGrid->hide();

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(ToolBar1);
    top->addWidget(ToolBar2);
    top->addWidget(Splitter2, 1);
    // Comes last because it colours the chart, its legend and both axes, which have to exist.
    ApplyScheme(TChartScheme::Color);
}

// Reads the stored definition into Setup and passes its choice of points and counters on to
// DmChart. It throws EChartParamError for the id -1, for a missing row and for a row of a kind
// that is not a chart. The series on screen are left alone; LoadSeries brings them up to date
// afterwards.
void TFrChart::LoadDefinition(std::int32_t chartId) {
    if (chartId == -1) throw EChartParamError("Invalid table key.");
    ChartId = chartId;
    const TChrExpRow row = DmChart->QuChr(chartId);
    if (!row.found) throw EChartParamError("Invalid table key.");
    Setup.Name = row.name;
    Setup.Description = row.description;
    Setup.Kind = row.kind;
    Setup.Mode = row.mode;
    if (Setup.Kind != ckChart && Setup.Kind != ckTempChart)
        throw EChartParamError("This table record doesn't contain any chart data.");
    // Mode 0 needs no list of objects, so none is read and the text stays empty.
    Setup.ObjectIds = Setup.Mode != 0 ? DmChart->QuChrObj(chartId) : std::string();
    std::string counters;
    // Joins the ids with commas: 3 and 7 give "3,7", no counters give an empty text.
    for (std::int32_t id : DmChart->QuChrCnd(chartId)) {
        if (!counters.empty()) counters += ",";
        counters += std::to_string(id);
    }
    Setup.CounterIds = counters;
    DmChart->SetChartFilter(Setup.Mode, Setup.ObjectIds, Setup.CounterIds);
    // A stored chart starts by following new readings, a temporary one does not. Being set from
    // code, the check mark does not trigger a refresh.
    AcAutoUpdate->setChecked(Setup.Kind == ckChart);
    // A chart that is already in the list cannot be added again.
    TBItemAddChart->setVisible(Setup.Kind != ckChart);
}

// Takes every series and its axis out of the chart. Removing them hands ownership back to the
// caller, so they must be deleted here.
void TFrChart::ClearSeries() {
    for (TSeries& s : series_) {
        Chart->removeSeries(s.series);
        delete s.series;
        if (s.axis) {
            Chart->removeAxis(s.axis);
            delete s.axis;
        }
    }
    series_.clear();
    // The saved zooms hold one range per series by position, which means nothing once the series
    // are gone.
    zoomStack_.clear();
    leftMargin_ = 4;
    LeftAxis->setVisible(true);
}

// Creates the series of one row, without points, together with its value axis, tool tip and legend
// click. FillSeries adds the points and StyleSeries the colours.
void TFrChart::AddSeries(const TMstCntRow& row) {
    // A single row that is not RMTVISIBLE is enough to take away the offer to add the chart to the
    // list.
    if (!row.RMTVISIBLE) TBItemAddChart->setVisible(false);
    TSeries s;
    s.series = new QLineSeries;
    s.series->setName(QString::fromStdString(row.NAME_LOC + " [" + row.UNT + "] (" + row.SITE + ")"));
    s.idMst = row.ID_MST;
    s.idCnd = row.ID_CND;
    s.valType = row.ID_VALTYPE;
    // The site of the first row becomes the proposed export name and is kept through later
    // rebuilds.
    if (DefaultExportName.empty()) DefaultExportName = row.SITE;
    // Qt attaches an axis just to a series of the same chart, so both the series and, below, its
    // axis are added to the chart before attachAxis.
    Chart->addSeries(s.series);
    s.series->attachAxis(BottomAxis);
    if (IsDateValueType(row.ID_VALTYPE)) {
        auto* axis = new QDateTimeAxis;
        axis->setFormat("d.M.yyyy hh:mm");
        s.axis = axis;
    } else {
        s.axis = new QValueAxis;
    }
    s.axis->setGridLineVisible(false);
    s.axis->setMinorGridLineVisible(false);
    Chart->addAxis(s.axis, Qt::AlignLeft);
    s.series->attachAxis(s.axis);
    LeftAxis->setVisible(false);
    series_.push_back(s);
    const int k = static_cast<int>(series_.size());
    // The left margin in percent grows with the number of axes k: k = 1 gives 100 * 8 / 108,
    // rounded to 7, and k = 3 gives 100 * 16 / 116, rounded to 14. For k = 0 the formula gives the
    // 4 that ClearSeries sets.
    leftMargin_ = static_cast<int>(std::lround(100.0 * (4 * k + 4) / (4 * k + 104)));
    QLineSeries* ls = s.series;
    connect(ls, &QLineSeries::hovered, this, [this, ls](const QPointF& p, bool state) {
        if (!state) return;
        // The tip appears a tenth of a second later, and a rebuild may have deleted the series by
        // then. The captured pointer is therefore just compared with the current entries, and no
        // tip is shown when it is not among them.
        QTimer::singleShot(100, this, [this, ls, p] {
            const auto it = std::find_if(series_.begin(), series_.end(),
                                         [ls](const TSeries& s) { return s.series == ls; });
            if (it == series_.end()) return;
            const std::string x = ValueToText(4, {}, ChartXToTime(p.x()));
            const std::string y =
                IsDateValueType(it->valType) ? ValueToText(4, {}, ChartXToTime(p.y())) : NumberText(p.y());
            QToolTip::showText(QCursor::pos(), QString::fromStdString(x + "\n" + y), ChartView);
        });
    });
    for (QLegendMarker* m : Chart->legend()->markers(ls))
        connect(m, &QLegendMarker::clicked, this, [this, ls] {
            for (std::size_t i = 0; i < series_.size(); ++i)
                if (series_[i].series == ls && ChartListBox->count() > static_cast<int>(i)) {
                    QListWidgetItem* item = ChartListBox->item(static_cast<int>(i));
                    // Clicking a legend entry flips the check mark in the list, whose handler
                    // shows or hides the series. List and chart thus agree even while the list
                    // panel is hidden.
                    item->setCheckState(ls->isVisible() ? Qt::Unchecked : Qt::Checked);
                    return;
                }
        });
}

void TFrChart::FillSeries(std::size_t index) {
    TSeries& s = series_[index];
    QList<QPointF> points;
    // Value type 2 gets no points, but its series remains in place so that the indexes still match
    // the rows.
    if (s.valType != 2) {
        for (const TRdtRow& r : DmChart->OpenRdt(s.idMst, s.idCnd)) {
            // A reading without a time or without a value cannot be drawn and is left out.
            if (!r.RE_DT_LOCAL || !r.RE_VALF) continue;
            const double y = IsDateValueType(s.valType) ? TimeToChartX(*r.RE_VALF) : *r.RE_VALF;
            points.append(QPointF(TimeToChartX(*r.RE_DT_LOCAL), y));
        }
    }
    // Replacing all points in one call makes the chart update once instead of once per point.
    s.series->replace(points);
}

// Loads the readings and then runs whatever was asked for while the load was going on. The timer
// starts that work after the caller has returned.
void TFrChart::LoadSeries(bool rebuild) {
    LoadSeriesNow(rebuild);
    if (pendingRebuild_ || pendingReload_) QTimer::singleShot(0, this, [this] { RunPending(); });
}

void TFrChart::RunPending() {
    // The flags are copied and cleared first, because the work below may set them anew. Reload
    // rebuilds the series as well, so it covers both requests.
    const bool reload = pendingReload_, rebuild = pendingRebuild_;
    pendingReload_ = pendingRebuild_ = false;
    try {
        if (reload)
            Reload();
        else if (rebuild)
            LoadSeries(true);
    } catch (const std::exception& e) {
        ui::HandleWindowError(this, e);
    }
}

// Reloads at once, or, during a load, leaves a note that LoadSeries picks up when it is done.
// Reloading in the middle would delete the series that are being filled.
void TFrChart::ReloadWhenIdle() {
    if (Loading) {
        pendingReload_ = true;
        return;
    }
    Reload();
}

// Reads the rows and fills one series per row. Without rebuild the existing series are reused and
// keep their colours, axes and visibility; with it they are all made anew.
void TFrChart::LoadSeriesNow(bool rebuild) {
    Loading = true;
    TDiDbProgress::ShowProgress("Preparing data");
    // The destructor of this local struct runs on a normal return and on an exception alike, so
    // the progress window goes and Loading falls back to false even when a query fails.
    struct TDone {
        TFrChart* frame;
        ~TDone() {
            frame->DmChart->UnprepareRdt();
            TDiDbProgress::HideProgress();
            frame->Loading = false;
        }
    } done{this};
    const std::vector<TMstCntRow> rows = DmChart->OpenMstCnt();
    DmChart->PrepareRdt();
    // The maximum is passed as a short, so larger row counts are capped at 32767.
    TDiDbProgress::SetMax(static_cast<short>(std::min<std::size_t>(rows.size(), 32767)));
    // Rows and series are matched by position, so a different number of rows forces a rebuild.
    if (rows.size() != series_.size()) rebuild = true;
    if (rebuild) ClearSeries();
    for (std::size_t p = 0; p < rows.size(); ++p) {
        if (rebuild) {
            AddSeries(rows[p]);
        } else {
            series_[p].series->clear();
            // The tags follow the rows, so new readings find their series.
            series_[p].idMst = rows[p].ID_MST;
            series_[p].idCnd = rows[p].ID_CND;
            series_[p].valType = rows[p].ID_VALTYPE;
        }
        FillSeries(p);
        TDiDbProgress::StepIt();
    }
    if (rebuild) {
        // Styling waits until all series exist; the list comes after it because it copies their
        // colours.
        for (std::size_t p = 0; p < series_.size(); ++p) StyleSeries(p);
        RefreshSeriesList();
    }
    PointsChanged();
}

// Reads the definition again, rebuilds the series and then tells the owner, whose title shows the
// chart's name. ChartId stays the same.
void TFrChart::Reload() {
    LoadDefinition(ChartId);
    LoadSeries(true);
    emit SetupChanged();
}

// Finds the latest time over all series, hidden ones included, or 0 when there are no points. The
// any flag is needed because times before 1970 have a negative x and would lose against a plain
// start value of 0.
void TFrChart::RecomputeLastPointTime() {
    bool any = false;
    qreal maxX = 0;
    for (const TSeries& s : series_)
        for (const QPointF& p : s.series->points())
            if (!any || p.x() > maxX) {
                maxX = p.x();
                any = true;
            }
    LastPointTime = any ? ChartXToTime(maxX) : 0;
}

// Must run after every change of the points. With a preset, the range is worked out again, so the
// view moves along to the newest point; with a custom range the time axis stays and just the value
// axes adapt.
void TFrChart::PointsChanged() {
    RecomputeLastPointTime();
    if (ZoomPreset)
        ApplyPreset(ZoomPreset);
    else
        AutoScaleValueAxes();
    if (AcValues->isChecked()) RefreshGrid();
}

// Fits each value axis to all points of its series, not merely to those in the visible time range.
// A series without points gets 0 to 1.
void TFrChart::AutoScaleValueAxes() {
    LeftAxis->setRange(0, 1);
    for (TSeries& s : series_) {
        const QList<QPointF> points = s.series->points();
        qreal lo = 0, hi = 1;
        if (!points.isEmpty()) {
            lo = hi = points.first().y();
            for (const QPointF& p : points) {
                lo = std::min(lo, p.y());
                hi = std::max(hi, p.y());
            }
            // Leaves 5 percent of the span free on each side: values from 10 to 30 give an axis
            // from 9 to 31. When all values are equal the span would be zero, so the pad is 1, or
            // one hour (3600000 ms) for date values; a constant 5 gives 4 to 6.
            const qreal pad = hi > lo ? (hi - lo) * 0.05 : (IsDateValueType(s.valType) ? 3600000.0 : 1.0);
            lo -= pad;
            hi += pad;
        }
        if (auto* v = qobject_cast<QValueAxis*>(s.axis)) {
            v->setRange(lo, hi);
        } else if (auto* d = qobject_cast<QDateTimeAxis*>(s.axis)) {
            SetTimeAxisRange(d, lo, hi);
        }
    }
}

// Sets the time axis to a preset and locks the edits. With no preset it unlocks the edits and
// leaves the visible range as it is, ready to be changed by hand.
void TFrChart::ApplyPreset(std::optional<TZoomPreset> preset) {
    if (!preset) {
        ZoomPreset.reset();
        for (QWidget* e : std::initializer_list<QWidget*>{EdDate1, EdTime1, EdDate2, EdTime2})
            e->setEnabled(true);
        TBZoomWholeChart->setText(AcCustom->text());
        return;
    }
    for (QWidget* e : std::initializer_list<QWidget*>{EdDate1, EdTime1, EdDate2, EdTime2})
        e->setEnabled(false);
    double from = 0, to = 0;
    // The whole chart reaches from the earliest to the latest point of all series, also of those
    // switched off.
    if (*preset == TZoomPreset::WholeChart) {
        bool any = false;
        qreal lo = 0, hi = 0;
        for (const TSeries& s : series_)
            for (const QPointF& p : s.series->points()) {
                if (!any || p.x() < lo) lo = p.x();
                if (!any || p.x() > hi) hi = p.x();
                any = true;
            }
        if (any) {
            from = ChartXToTime(lo);
            to = ChartXToTime(hi);
        } else {
            from = to = LastPointTime;
        }
        // One point, or none: a minute either side keeps the axis drawable.
        if (to - from < 1.0 / 86400) {
            from -= 1.0 / 1440;
            to += 1.0 / 1440;
        }
    } else {
        PresetRange(*preset, LastPointTime, from, to);
    }
    if (from > to) std::swap(from, to);
    SetTimeAxisRange(BottomAxis, TimeToChartX(from), TimeToChartX(to));
    AutoScaleValueAxes();
    // Called directly as well, because the axis does not signal when the new range equals the old
    // one.
    UpdateEditsFromChart();
    ZoomPreset = preset;
    TBZoomWholeChart->setText(PresetAction(*preset)->text());
}

// Shows a given range; the bounds may come in either order. Clearing the preset makes
// PointsChanged keep this range when readings arrive.
void TFrChart::SetTimeRange(double from, double to) {
    if (from > to) std::swap(from, to);
    ZoomFrom = from;
    ZoomTo = to;
    SetTimeAxisRange(BottomAxis, TimeToChartX(from), TimeToChartX(to));
    ZoomPreset.reset();
    UpdateEditsFromChart();
}

// Copies the range of the time axis into ZoomFrom, ZoomTo and the four edits.
void TFrChart::UpdateEditsFromChart() {
    ZoomFrom = ChartXToTime(static_cast<double>(BottomAxis->min().toMSecsSinceEpoch()));
    ZoomTo = ChartXToTime(static_cast<double>(BottomAxis->max().toMSecsSinceEpoch()));
    // Setting the edits fires their change signals. The flag makes EditedDate ignore them,
    // otherwise a half-updated pair of date and time would be taken for input and move the axis.
    updatingEdits_ = true;
    EdDate1->setDate(DateOf(ZoomFrom));
    EdTime1->setTime(TimeOf(ZoomFrom));
    EdDate2->setDate(DateOf(ZoomTo));
    EdTime2->setTime(TimeOf(ZoomTo));
    updatingEdits_ = false;
}

// Handles a change by the user in the start edits (start true) or the end edits. The date and time
// of that side are read together.
void TFrChart::EditedDate(bool start) {
    if (updatingEdits_) return;
    QDateEdit* date = start ? EdDate1 : EdDate2;
    QTimeEdit* time = start ? EdTime1 : EdTime2;
    const double value = Compose(date->date(), time->time());
    // The start may not lie after the end, though both may be equal. With a range from 08:00 to
    // 10:00, a start of 11:00 is refused and the edits go back to 08:00.
    const bool accepted = start ? value <= ZoomTo : value >= ZoomFrom;
    if (!accepted) {
        const double old = start ? ZoomFrom : ZoomTo;
        updatingEdits_ = true;
        date->setDate(DateOf(old));
        time->setTime(TimeOf(old));
        updatingEdits_ = false;
        return;
    }
    const double from = start ? value : ZoomFrom;
    const double to = start ? ZoomTo : value;
    ZoomFrom = from;
    ZoomTo = to;
    updatingEdits_ = true;
    SetTimeAxisRange(BottomAxis, TimeToChartX(from), TimeToChartX(to));
    updatingEdits_ = false;
    // Moving the axis ran UpdateEditsFromChart, which read both bounds back in whole milliseconds;
    // the exact values are put in place again.
    ZoomFrom = from;
    ZoomTo = to;
    ZoomPreset.reset();
}

// Saves the time range and one value range per series, in the order of series_, for UndoZoom. Date
// axes are saved in milliseconds, the form SetTimeAxisRange takes.
void TFrChart::PushZoom() {
    TZoomState z{static_cast<qreal>(BottomAxis->min().toMSecsSinceEpoch()),
                 static_cast<qreal>(BottomAxis->max().toMSecsSinceEpoch()),
                 {}};
    for (const TSeries& s : series_) {
        if (auto* v = qobject_cast<QValueAxis*>(s.axis))
            z.values.emplace_back(v->min(), v->max());
        else if (auto* d = qobject_cast<QDateTimeAxis*>(s.axis))
            z.values.emplace_back(d->min().toMSecsSinceEpoch(), d->max().toMSecsSinceEpoch());
    }
    zoomStack_.push_back(std::move(z));
}

void TFrChart::UndoZoom() {
    // A right click without an earlier zoom does nothing.
    if (zoomStack_.empty()) return;
    const TZoomState z = zoomStack_.back();
    zoomStack_.pop_back();
    // Entry i belongs to series i. ClearSeries empties the stack, so a saved state is not applied
    // to series built later.
    for (std::size_t i = 0; i < series_.size() && i < z.values.size(); ++i) {
        if (auto* v = qobject_cast<QValueAxis*>(series_[i].axis))
            v->setRange(z.values[i].first, z.values[i].second);
        else if (auto* d = qobject_cast<QDateTimeAxis*>(series_[i].axis))
            SetTimeAxisRange(d, z.values[i].first, z.values[i].second);
    }
    SetTimeAxisRange(BottomAxis, z.timeMin, z.timeMax);
}

// Adds the values of one new readout without loading everything again. The id -1 names no single
// readout and asks for a full refresh. While a load is running, or with automatic update off, the
// message is dropped.
void TFrChart::OnNewReading(std::intptr_t idRdh) {
    if (!AcAutoUpdate->isChecked() || Loading) return;
    if (idRdh == -1) {
        AcRefresh->trigger();
        return;
    }
    const std::vector<TLastRdtRow> rows = DmChart->OpenLastRdt(static_cast<std::int32_t>(idRdh));
    if (rows.empty()) return;
    // Each value goes to the series of its own point and counter, so a
    // readout without some counter leaves exactly that series untouched.
    for (const TLastRdtRow& r : rows) {
        if (r.ID_VALTYPE == 2 || !r.RE_VALF || !r.RE_DT) continue;
        for (TSeries& s : series_)
            if (s.idMst == r.ID_MST && s.idCnd == r.ID_CND) {
                const double y = IsDateValueType(s.valType) ? TimeToChartX(*r.RE_VALF) : *r.RE_VALF;
                // These rows carry the time in UTC, whereas OpenRdt supplies local time in
                // FillSeries; the conversion puts both on the same scale.
                s.series->append(TimeToChartX(UTCToLocalTime(*r.RE_DT)), y);
            }
    }
    PointsChanged();
}

// Gives a series its colour, point marks and axis colours by its position and the current scheme.
void TFrChart::StyleSeries(std::size_t index) {
    TSeries& s = series_[index];
    // The twelve colours repeat, so series 12 looks like series 0. In the black and white scheme
    // every line is black.
    QColor color =
        scheme_ == TChartScheme::BlackAndWhite ? QColor(Qt::black) : kPalette[index % kPaletteSize];
    s.series->setColor(color);
    QPen pen = s.series->pen();
    pen.setColor(color);
    pen.setWidth(1);
    s.series->setPen(pen);
    s.series->setPointsVisible(true);
    if (scheme_ == TChartScheme::BlackAndWhite) {
        // With colour gone, the shape of the marks tells the series apart. There are six, so index
        // 7 takes shape 7 % 6 = 1.
        s.mark = static_cast<TMarkShape>(index % 6);
        s.series->setMarkerSize(7);
        s.series->setLightMarker(MarkImage(s.mark, 7, color));
    } else {
        s.mark = TMarkShape::Rectangle;
        s.series->setMarkerSize(3);
        s.series->setLightMarker(MarkImage(TMarkShape::Rectangle, 3, color));
    }
    if (s.axis) {
        s.axis->setLinePenColor(color);
        s.axis->setLabelsColor(color);
        s.axis->setTitleBrush(color);
        // Black axes cannot be matched to their lines by colour, so here they carry the name of
        // the series; in the other schemes the title stays empty.
        s.axis->setTitleText(scheme_ == TChartScheme::BlackAndWhite ? s.series->name() : QString());
    }
}

void TFrChart::ApplyScheme(TChartScheme scheme, const QColor& oscilloscopeColor) {
    // Stored before anything is drawn, because StyleSeries at the end reads scheme_, as it does
    // for series added later.
    scheme_ = scheme;
    oscColor_ = oscilloscopeColor;
    const QColor window = palette().color(QPalette::Base);
    const QColor text = scheme == TChartScheme::Oscilloscope ? QColor(Qt::white) : QColor(Qt::black);
    // With no background of its own, the plot area lets the chart's background show through.
    Chart->setPlotAreaBackgroundVisible(false);
    QLegend* legend = Chart->legend();
    switch (scheme) {
        case TChartScheme::Color: {
            QLinearGradient g(0, 0, 0, 1);
            // In this mode the gradient's coordinates run from 0 to 1 over the painted object, so
            // it reaches from top to bottom at any window size.
            g.setCoordinateMode(QGradient::ObjectBoundingMode);
            g.setColorAt(0, window);
            g.setColorAt(1, QColor(192, 192, 192));
            Chart->setBackgroundBrush(g);
            legend->setBrush(g);
            Chart->setDropShadowEnabled(true);
            break;
        }
        case TChartScheme::Oscilloscope:
            Chart->setBackgroundBrush(oscilloscopeColor);
            legend->setBrush(oscilloscopeColor);
            Chart->setDropShadowEnabled(false);
            break;
        case TChartScheme::BlackAndWhite:
            Chart->setBackgroundBrush(Qt::white);
            legend->setBrush(Qt::white);
            Chart->setDropShadowEnabled(false);
            break;
    }
    Chart->setTitleBrush(text);
    legend->setLabelColor(text);
    legend->setBorderColor(text);
    for (QAbstractAxis* a :
         {static_cast<QAbstractAxis*>(BottomAxis), static_cast<QAbstractAxis*>(LeftAxis)}) {
        a->setLinePenColor(text);
        a->setLabelsColor(text);
        a->setTitleBrush(text);
    }
    for (std::size_t i = 0; i < series_.size(); ++i) StyleSeries(i);
}

// Builds the list anew in the order of series_, the order the check handler and the legend clicks
// rely on.
void TFrChart::RefreshSeriesList() {
    // Building the items must not reach the itemChanged handler, which would take each new check
    // mark for a choice by the user.
    const QSignalBlocker block(ChartListBox);
    ChartListBox->clear();
    for (const TSeries& s : series_) {
        auto* item = new QListWidgetItem(s.series->name(), ChartListBox);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(s.series->isVisible() ? Qt::Checked : Qt::Unchecked);
        item->setForeground(s.series->color());
    }
}

// Sets all check marks: 1 checks, 0 clears and -1 reverses them. The itemChanged handler then
// shows or hides the series.
void TFrChart::SetAllSeries(int how) {
    // A list that does not match the series is rebuilt first, since rows stand for series by
    // position.
    if (ChartListBox->count() != static_cast<int>(series_.size())) RefreshSeriesList();
    for (int i = 0; i < ChartListBox->count(); ++i) {
        QListWidgetItem* item = ChartListBox->item(i);
        const bool on = how == 1 || (how == -1 && item->checkState() != Qt::Checked);
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

// Gives each series two columns, time and value, so series 2 fills columns 4 and 5. The rows are
// not aligned by time: row r holds the r-th point of each series, and shorter series leave their
// last cells empty.
void TFrChart::RefreshGrid() {
    ChartGrid->clear();
    QStringList headers;
    int rows = 0;
    for (const TSeries& s : series_) {
        headers << QStringLiteral("X") << s.series->name();
        rows = std::max(rows, static_cast<int>(s.series->count()));
    }
    ChartGrid->setColumnCount(static_cast<int>(headers.size()));
    ChartGrid->setHorizontalHeaderLabels(headers);
    ChartGrid->setRowCount(rows);
    for (std::size_t c = 0; c < series_.size(); ++c) {
        const QList<QPointF> points = series_[c].series->points();
        const bool dateY = IsDateValueType(series_[c].valType);
        for (int r = 0; r < points.size(); ++r) {
            const int col = static_cast<int>(2 * c);
            ChartGrid->setItem(r, col,
                               new QTableWidgetItem(
                                   QString::fromStdString(ValueToText(4, {}, ChartXToTime(points[r].x())))));
            ChartGrid->setItem(
                r, col + 1,
                new QTableWidgetItem(QString::fromStdString(
                    dateY ? ValueToText(4, {}, ChartXToTime(points[r].y())) : NumberText(points[r].y()))));
        }
    }
}

// Copies the view as it is on screen, with its current zoom, scheme and hidden series.
void TFrChart::CopyBitmap() { QApplication::clipboard()->setPixmap(ChartView->grab()); }

void TFrChart::EditChart() {
    using TEdit = int(const std::string&, int);
    const auto edit = ui::TEntryPoints::Instance().Get<TEdit>(ui::ep::kEditChart);
    // Without a registered editor the command does nothing.
    if (!edit) return;
    try {
        // A result of -1 leaves the chart as it is; any other result reloads the definition and
        // the series.
        if (edit(DatabaseDir.string(), ChartId) != -1) Reload();
    } catch (const std::exception& e) {
        ui::HandleWindowError(this, e);
    }
}

// Turns a temporary chart into a stored one under a name the user enters. Without a name nothing
// changes.
void TFrChart::AddChart() {
    const std::optional<QString> name =
        ExecInputName(this, QStringLiteral("Input chart name"), QStringLiteral("Chart name"),
                      QString::fromStdString(Setup.Name));
    if (!name) return;
    try {
        Setup.Name = name->toStdString();
        // From here on DeleteIfTemporary keeps the row when the frame closes.
        Setup.Kind = ckChart;
        emit SetupChanged();
        TBItemAddChart->setVisible(false);
        DmChart->StoreAsChart(ChartId, Setup.Name);
        // Tells the main form that the charts have changed, with the id of this one.
        PostMainFormMessage(WM_AMR_DATACHANGED, okCharts, ChartId);
    } catch (const std::exception& e) {
        ui::HandleWindowError(this, e);
    }
}

// Merges all series, also the hidden ones, into one table with a row per distinct time and a
// column per series.
TChartExportTable TFrChart::BuildExportTable() const {
    TChartExportTable table;
    table.captions.push_back("Reading time");
    for (const TSeries& s : series_) table.captions.push_back(s.series->name().toStdString());
    // Keyed by the millisecond, so equal times of different series meet.
    std::map<long long, std::vector<std::optional<double>>> rows;
    for (std::size_t c = 0; c < series_.size(); ++c) {
        const bool dateY = IsDateValueType(series_[c].valType);
        for (const QPointF& p : series_[c].series->points()) {
            // The first point at a time creates the row, and resize fills it with empty values for
            // all series. If A has 1.5 at a time where B has no reading, the row is 1.5 and empty.
            // Two points of one series at the same millisecond leave the later one.
            auto& ys = rows[std::llround(p.x())];
            ys.resize(series_.size());
            ys[c] = Round3(dateY ? ChartXToTime(p.y()) : p.y());
        }
    }
    // The map is sorted by its key, so the rows come out in order of time.
    for (auto& [x, ys] : rows) table.rows.push_back({ChartXToTime(static_cast<double>(x)), std::move(ys)});
    return table;
}

// Writes the merged table to a file. filterIndex must be 1 to 4, since it indexes the format
// arrays unchecked; ExportData sees to that.
void TFrChart::ExportTo(const std::string& file, int filterIndex) const {
    const TChartExportTable table = BuildExportTable();
    const TExportTableSource source(table);
    std::filesystem::path path(file);
    // An extension is added just when the name has none: "MeterData" with index 2 becomes
    // "MeterData.xlsx". The format follows the filter, not the extension that was typed.
    if (!path.has_extension()) path += std::string(".") + kExportExtensions[filterIndex - 1];
    TExportOptions options;
    options.expandGroups = true;
    options.title = Setup.Name;
    ExportGridToFile(source, kExportFormats[filterIndex - 1], path, options);
}

// Asks for a file and a format and writes the table. The first proposal is the site of the first
// series or "MeterData"; later ones start from the file chosen last.
void TFrChart::ExportData() {
    if (exportFileName_.isEmpty())
        exportFileName_ = DefaultExportName.empty() ? QStringLiteral("MeterData")
                                                    : QString::fromStdString(DefaultExportName);
    if (ExportFilterIndex < 1 || ExportFilterIndex > 4) ExportFilterIndex = 1;
    QStringList filters;
    for (const char* f : kExportFilters) filters << f;
    // The last file chosen, else the proposed name in the documents folder.
    QString name = ui::SaveStartPath(QString(), exportFileName_);
    int index = ExportFilterIndex;
    if (!ExecSaveDialog(this, name, filters, index)) return;
    // The dialog may report 0 for an unknown filter, which falls back to the text format.
    if (index < 1 || index > 4) index = 1;
    ExportFilterIndex = index;
    exportFileName_ = name;
    try {
        ExportTo(name.toStdString(), index);
    } catch (const std::exception& e) {
        ui::ShowBox(this, ui::TBoxKind::Error, QString::fromUtf8(e.what()));
    }
}

bool TFrChart::event(QEvent* e) {
    if (const ui::TAMRMessageEvent* m = ui::AsAMRMessage(e)) {
        try {
            switch (m->Msg()) {
                case WM_AMR_DATACHANGED:
                    // For this message the lParam is the id of the new readout, or -1 for a full
                    // refresh.
                    OnNewReading(m->LParam());
                    break;
                case WM_AMR_COUNTERUNITSCHANGED:
                case WM_AMR_COUNTERNAMESCHANGED:
                case WM_AMR_METERSCHANGED:
                    // With automatic update off, changed meters, names or units wait until the
                    // user refreshes.
                    if (!AcAutoUpdate->isChecked()) break;
                    // A rebuild during a load would delete the series being filled, so it is noted
                    // and run by RunPending.
                    if (Loading)
                        pendingRebuild_ = true;
                    else
                        LoadSeries(true);
                    break;
                default:
                    break;
            }
        } catch (const std::exception& ex) {
            ui::HandleWindowError(this, ex);
        }
        // Program messages are finished here, handled or not; QWidget gets the ordinary events.
        return true;
    }
    return QWidget::event(e);
}

}  // namespace wizards
