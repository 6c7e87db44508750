// The top panel over a readout's counters: the counter count, the readout's
// time, meter id and fabrication number, as captions and values in two pairs
// of lines. Main thread only.
#pragma once

class QLabel;
class QWidget;

namespace engine {
class TPagedQuery;
}

namespace ui {

class TDbGridModel;

class TReadoutLabels {
public:
    QLabel* LblCountCaption = nullptr;
    QLabel* LblCount = nullptr;
    QLabel* LblDateCaption = nullptr;
    QLabel* LblDate = nullptr;
    QLabel* LblMtrCaption = nullptr;
    QLabel* LblMtr = nullptr;
    QLabel* LblCstCaption = nullptr;
    QLabel* LblCst = nullptr;

protected:
    void CreateReadoutLabels(QWidget* panel);
    // The count of the query's rows and the readout of the focused row (the
    // first when none is); a query that is not open, or none, shows no readout.
    void ShowReadout(const engine::TPagedQuery* query, const TDbGridModel* model, int focusedRow);
    // The right pair from half the panel's width, each value 4 pixels right of
    // its pair's wider caption.
    void LayoutReadoutLabels(QWidget* panel);
};

}  // namespace ui
