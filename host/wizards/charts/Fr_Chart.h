// The chart frame: one chart definition drawn as line series over reading
// time, one series per (metering point, counter definition) with a vertical
// axis of its own in the series colour, and the tools around it: series
// list, legend, values grid, zoom presets and a free time range, undo of the
// last mouse zoom, print preview, bitmap copy, refresh, automatic shift on
// new readings, three colour schemes, "Export Data" and turning a temporary
// chart into a stored one.
//
// The frame owns its data module (a connection of its own) and its setup. A
// temporary chart (kind 2) that was not added to the chart list is deleted
// when the frame goes.
//
// Times: the frame keeps local date-times (days since 1899-12-30); the time
// axis shows them as local wall-clock times.
//
// Main thread only. Notifications arrive as posted messages (see event);
// errors inside their handling go to HandleWindowError, errors of the
// constructor, LoadDefinition and LoadSeries propagate to the caller.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/engine/export/Un_ChrExpSetup.h"

class QAction;
class QDateEdit;
class QListWidget;
class QSplitter;
class QTableWidget;
class QTimeEdit;
class QToolBar;
class QToolButton;

class QAbstractAxis;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

namespace wizards {

class TDmChart;
struct TMstCntRow;

class EChartParamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The zoom presets, in menu order; Custom is none.
enum class TZoomPreset {
    WholeChart,
    LastYear,
    LastMonth,
    LastWeek,
    LastDay,
    LastHour,
    Last30Mins,
    Last10Mins,
    Last5Mins,
    LastMinute
};

enum class TChartScheme { Color, Oscilloscope, BlackAndWhite };

// The point marks of the black-and-white scheme, by series index modulo 6.
enum class TMarkShape { Rectangle, Triangle, Cross, Star, DownTriangle, DiagCross };

// The range of a preset other than WholeChart around the newest point, in
// local time; end of day is 23:59:59.099.
void PresetRange(TZoomPreset preset, double lastPointTime, double& from, double& to);

// The merged table of "Export Data": one row per distinct time, ascending;
// cells are empty where a series has no point at that time.
struct TChartExportTable {
    std::vector<std::string> captions;  // "Reading time", then one per series
    struct TRow {
        double time = 0;                        // local
        std::vector<std::optional<double>> ys;  // one per series, 3 decimals
    };
    std::vector<TRow> rows;
};

class TFrChart : public QWidget {
    Q_OBJECT
public:
    // The save dialog of "Export Data": file name in and out, the filters and
    // the 1-based index in and out; false on Cancel. Tests replace it.
    static std::function<bool(QWidget* parent, QString& fileName, const QStringList& filters,
                              int& filterIndex)>
        ExecSaveDialog;
    // The "Input chart name" dialog; none on Cancel.
    static std::function<std::optional<QString>(QWidget* parent, const QString& caption,
                                                const QString& prompt, const QString& text)>
        ExecInputName;
    // The print preview of the chart view.
    static std::function<void(QWidget* chartView)> ExecPrintPreview;
    // The file type of the last export, 1 to 4, for the whole program run.
    static int ExportFilterIndex;

    // Reads the definition (EChartParamError for -1 or a row that is no
    // chart); the caller then runs LoadSeries(true).
    TFrChart(QWidget* owner, const std::filesystem::path& databaseDir, std::int32_t chartId);
    ~TFrChart() override;

    void LoadDefinition(std::int32_t chartId);
    void LoadSeries(bool rebuild);
    // LoadDefinition and LoadSeries(true); SetupChanged tells the window.
    void Reload();
    // Reload now, or once the running load has ended (the progress window
    // lets notifications in while the series are built).
    void ReloadWhenIdle();
    // A readout header id, or -1 for everything changed.
    void OnNewReading(std::intptr_t idRdh);
    void ExportData();
    void DeleteIfTemporary();

    void ApplyPreset(std::optional<TZoomPreset> preset);
    // The time axis range (swapped when from > to), preset none.
    void SetTimeRange(double from, double to);
    void ApplyScheme(TChartScheme scheme, const QColor& oscilloscopeColor = Qt::black);
    TChartExportTable BuildExportTable() const;

    std::int32_t ChartId = -1;
    engine::TChrSetup Setup;
    std::unique_ptr<TDmChart> DmChart;
    double ZoomFrom = 0;
    double ZoomTo = 0;
    double LastPointTime = 0;
    std::optional<TZoomPreset> ZoomPreset;
    std::filesystem::path DatabaseDir;
    std::string DefaultExportName;
    bool Loading = false;

    // One series of the chart with what it was built from.
    struct TSeries {
        QLineSeries* series = nullptr;
        QAbstractAxis* axis = nullptr;
        std::int32_t idMst = 0;  // the series' tag
        std::int32_t idCnd = 0;
        std::int32_t valType = 0;
        TMarkShape mark = TMarkShape::Rectangle;
    };
    const std::vector<TSeries>& Series() const { return series_; }
    // The left margin in percent of the chart width (4 without axes).
    int LeftMargin() const { return leftMargin_; }
    TChartScheme Scheme() const { return scheme_; }
    // Local time of a point's X and back.
    static double ChartXToTime(double x);
    static double TimeToChartX(double localTime);

    QChart* Chart;
    QChartView* ChartView;
    QDateTimeAxis* BottomAxis;
    QValueAxis* LeftAxis;  // the standard left axis, hidden once a series has its own
    QWidget* PnlSeries;
    QListWidget* ChartListBox;
    QSplitter* Splitter1;
    QSplitter* Splitter2;
    QTableWidget* ChartGrid;
    QToolBar* ToolBar1;
    QToolBar* ToolBar2;
    QDateEdit* EdDate1;
    QTimeEdit* EdTime1;
    QDateEdit* EdDate2;
    QTimeEdit* EdTime2;
    QToolButton* TBZoomWholeChart;
    QAction* TBItemAddChart;

    QAction* AcChrWzr;
    QAction* AcSeries;
    QAction* AcLegend;
    QAction* AcValues;
    QAction* AcSelAllSeries;
    QAction* AcUnselAllSeries;
    QAction* AcInvSelSeries;
    QAction* AcUndoZoom;
    QAction* AcPrint;
    QAction* AcCopy;
    QAction* AcBMP;
    QAction* AcRefresh;
    QAction* AcAutoUpdate;
    QAction* AcWholeChart;
    QAction* AcLastYear;
    QAction* AcLastMonth;
    QAction* AcLastWeek;
    QAction* AcLastDay;
    QAction* AcLastHour;
    QAction* AcLast30Mins;
    QAction* AcLast10Mins;
    QAction* AcLast5Mins;
    QAction* AcLastMinute;
    QAction* AcCustom;
    QAction* AcAddChart;
    QAction* AcSchemeColor;
    QAction* AcSchemeOsc;
    QAction* AcSchemeOscLime;
    QAction* AcSchemeOscTeal;
    QAction* AcSchemeBW;
    QAction* AcExportData;

    // The range editors from the time axis (also after every range change).
    void UpdateEditsFromChart();
    void UndoZoom();
    // Pushes the current ranges, as a mouse zoom does before it zooms.
    void PushZoom();

signals:
    // Name or kind changed: the window renews its caption.
    void SetupChanged();

protected:
    bool event(QEvent* e) override;

private:
    QAction* PresetAction(TZoomPreset preset) const;
    void BuildActions();
    void BuildLayout();
    void ClearSeries();
    void AddSeries(const TMstCntRow& row);
    void FillSeries(std::size_t index);
    void RecomputeLastPointTime();
    void AutoScaleValueAxes();
    // The last point time, the zoom and the values grid after points came or went.
    void PointsChanged();
    void StyleSeries(std::size_t index);
    void RefreshSeriesList();
    void RefreshGrid();
    void SetAllSeries(int how);  // 1 show, 0 hide, -1 switch
    void EditedDate(bool start);
    void AddChart();
    void EditChart();
    void CopyBitmap();
    void ExportTo(const std::string& file, int filterIndex) const;
    void LoadSeriesNow(bool rebuild);
    void RunPending();

    std::vector<TSeries> series_;
    int leftMargin_ = 4;
    TChartScheme scheme_ = TChartScheme::Color;
    QColor oscColor_ = Qt::black;
    bool updatingEdits_ = false;
    bool pendingRebuild_ = false;
    bool pendingReload_ = false;
    QString exportFileName_;
    struct TZoomState {
        qreal timeMin, timeMax;
        std::vector<std::pair<qreal, qreal>> values;
    };
    std::vector<TZoomState> zoomStack_;
};

}  // namespace wizards
