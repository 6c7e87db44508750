// The options window of the program: the per-user pages "General" and
// "Tasks" in front of the per-database pages of the base. Main thread only.
#pragma once

#include "host/ui/program/Di_OptionsAncestor.h"

class QComboBox;
class QLabel;

namespace ui {

class TDiOptions : public TDiOptionsAncestor {
    Q_OBJECT
public:
    explicit TDiOptions(QWidget* parent = nullptr);

    void LoadOptions() override;
    bool SaveOptions() override;

    QComboBox* CBFolder;
    QComboBox* CBLog;
    QCheckBox* ChBSysEvent;
    QSpinBox* EdLinesCount;
    QCheckBox* ChBParallel;
    QSpinBox* EdParallel;
    QLabel* LblParallel;

private:
    void UpdateParallel();
};

// The view's "Options..." command.
bool ShowOptionsDialog(QWidget* parent = nullptr);

}  // namespace ui
