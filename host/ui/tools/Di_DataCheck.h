// The database check window "Database check": right after it shows, it
// checks every table of the folder (TDataCheck, with the archive and
// optimize choices of the database options) and shows the progress of the
// current table and of all tables, and the check's log lines. Close is
// enabled once the check has ended, also after an error. Main thread only;
// the window stays responsive by processing events from the check's
// progress reports.
#pragma once

#include <QDialog>
#include <QTimer>

#include <filesystem>
#include <memory>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace engine {
class TDataCheck;
}

namespace ui {

class TDiDataCheck : public QDialog {
    Q_OBJECT
public:
    TDiDataCheck(engine::TDataCheck& check, QWidget* parent = nullptr);

    QProgressBar* PBOneTable;
    QProgressBar* PBTotal;
    QPlainTextEdit* MeMain;
    QPushButton* BtnClose;
    QTimer TiMain;

    bool Result() const { return result_; }
    bool Running() const { return running_; }

    void TiMainTimer();
    // Esc and the window's close button wait for the end of the check.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void Progress(const std::string& step, int percent);
    void AddLine(const QString& line);
    QString LastLine() const;

    engine::TDataCheck& check_;
    bool result_ = false;
    bool running_ = false;
};

// Checks the folder in the window; the check's result.
bool ShowDataCheckDialog(const std::filesystem::path& databaseFolder, QWidget* parent = nullptr);

}  // namespace ui
