// The "Task schedule setup" wizard: names a task and sets when it runs. For
// a new task it inserts the AMRTSK row; for an existing one it rewrites the
// name, the description and the next run. Either way the task's schedule
// parameters (1..15) are replaced, all in one transaction on the wizard's
// connection at Finish; nothing is written before. Main thread only.
//
// Times on the pages are local; NEXT_RUN is stored in UTC, or as 0 for the
// weekly and monthly plans (the task list then works out the first run).
#pragma once

#include "host/engine/tasks/Un_TaskSchedule.h"

#include <QDialog>

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;

namespace engine {
class TDbConnection;
}

namespace ui {
class TExportRadioGroup;
}

namespace wizards {

// The task's AMRTSK row is missing at load or at save.
class EDiScheduleWzrException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TDiScheduleWzr : public QDialog {
    Q_OBJECT
public:
    // Shows the wizard modally on the main data module for the task (-1 for
    // a new task); the task's id after Finish, else -1. Throws
    // EDiScheduleWzrException, without showing the form, when the task's
    // row is gone.
    static int EditSchedule(int taskId);

    TDiScheduleWzr(engine::TDbConnection& db, QWidget* parent = nullptr);

    int TaskId() const { return taskId_; }
    const engine::TTaskSchedule& Schedule() const { return schedule_; }

    QStackedWidget* PCMain;
    QWidget *TSIntro, *TSHowOften, *TSPeriod, *TSDaily, *TSWeekly, *TSMonthly, *TSOnce, *TSFinish;
    QLineEdit *EdName, *EdDescription;
    ui::TExportRadioGroup* RGTaskEx;
    QTimeEdit *DTPPerStartTime, *DTPPerFrequency;
    QDateEdit* DTPPerStartDate;
    QTimeEdit* DTPDayStartTime;
    QDateEdit* DTPDayStartDate;
    QRadioButton *RBEveryDay, *RBWeekDays, *RBEvery;
    QSpinBox* SEDays;
    QLabel* LbDays;
    QTimeEdit* DTPWeekStartTime;
    QSpinBox* SEWeeks;
    QTimeEdit* DTPMonStartTime;
    QRadioButton *RBDay, *RBAlways;
    QSpinBox* SEDay;
    QComboBox *CBWeekOrder, *CBWeekDay;
    QTimeEdit* DTPOnceStartTime;
    QDateEdit* DTPOnceStartDate;
    QLabel *LbTaskName, *LbSchedule;
    QCheckBox* ChBGenerate;
    QPushButton *BtnPrev, *BtnNext, *BtnClose;

    // The check box of a tag: 1..7 Monday..Sunday, 11..22 January..December.
    QCheckBox* CheckBoxByTag(int tag) const;

    void EdNameChange();
    void acNextExecute();
    void acPrevExecute();
    void acCloseExecute();
    void RGTaskExClick();
    void RBEveryClick();
    void RBEveryDayClick();
    void RBDayClick();
    void RBAlwaysClick();
    void acUpdateDaysExecute();
    void acUpdateMonthsExecute();
    void acUpdateEditExecute();
    // Builds the schedule from the chosen plan page and shows it on the
    // finish page.
    void acUpdateFinishExecute();
    // Writes the task; on failure everything is rolled back and the error
    // propagates. Closes the form with OK when done.
    void acFinishExecute();
    // Loads an existing task into the pages.
    void AcLoadSettingsExecute(int taskId);
    void ChBGenerateClick();

private:
    // flags[i] := check box of tag firstTag + i - first.
    template <std::size_t N>
    void ReadCheckedFlags(std::array<bool, N>& flags, std::size_t first, int firstTag, int lastTag) const;
    bool AnyChecked(int firstTag, int lastTag) const;
    void Show(QWidget* page);
    void NextClicked();

    engine::TDbConnection& db_;
    int taskId_ = -1;
    engine::TTaskSchedule schedule_;
    QWidget* planPage_ = nullptr;  // the plan page chosen on the how-often page
    QString nextCaption_;
};

// Registers EditSchedule in the entry-point registry.
void RegisterEditSchedule();

}  // namespace wizards
