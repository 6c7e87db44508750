// The modal dialog that edits the progress check or the thresholds of
// several metering points at once, opened from the metering-point list. It
// hosts one editor frame, created for the run and freed with it: OK saves
// the edit to every listed point, Cancel discards it. Main thread only.
#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

class QPushButton;

namespace engine {
class TDbConnection;
}

namespace ui {

class TFrMstPch;
class TFrTh;

class TDiThPch : public QDialog {
    Q_OBJECT
public:
    enum TKind { kProgressCheck = 0, kThresholds = 1 };

    // True when the user confirmed with OK and the changes were saved. The
    // second form runs on the given connection instead of the main one.
    static bool Execute(const std::vector<std::int64_t>& meteringPoints, int kind, QWidget* parent = nullptr);
    static bool Execute(engine::TDbConnection& db, const std::vector<std::int64_t>& meteringPoints, int kind,
                        QWidget* parent = nullptr);

    QPushButton* BtnOK;
    QPushButton* BtnCancel;
    // The frame of the run; nullptr for the other kind.
    TFrMstPch* FrMstPch = nullptr;
    TFrTh* FrTh = nullptr;

private:
    explicit TDiThPch(QWidget* parent);
};

}  // namespace ui
