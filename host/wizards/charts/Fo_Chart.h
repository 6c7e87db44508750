// The chart window: a top-level window with one chart frame for one chart
// definition, at most one per definition. It keeps the chart id as its tag,
// passes the program's notifications on to its frame, and shares one stored
// placement with every other chart window.
//
// ShowChart, RegisterChartEntries and everything else: main thread only.
// Errors while the window opens or reloads propagate to the caller
// (ShowChart) or go to HandleWindowError (notifications).
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <filesystem>
#include <string>

namespace wizards {

class TFrChart;

class TFoChart : public QMainWindow {
    Q_OBJECT
public:
    // The open window of the chart, shown and rebuilt; else, for an id that
    // is not negative, a new window. nullptr for a negative id.
    static TFoChart* ShowChart(const std::filesystem::path& databaseDir, std::int32_t chartId);
    // The open window of the chart, or nullptr.
    static TFoChart* Find(std::int32_t chartId);

    ~TFoChart() override;

    // "Chart [<name>]".
    void UpdateCaption();

    std::int32_t Tag = -1;
    TFrChart* Frame = nullptr;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    explicit TFoChart(std::int32_t chartId);
    void CreateFrame(const std::filesystem::path& databaseDir);
    bool closed_ = false;
};

// The entries TFoChart.ShowChart and TFrChart.Create.
void RegisterChartEntries();

}  // namespace wizards
