/*
 * Leads the user through naming a task and choosing when it runs, then writes the task row and its
 * schedule to the database. The constructor builds the pages with the defaults of a new task, and
 * AcLoadSettingsExecute may then fill them from a stored one. Next goes from the name to the kind
 * of schedule, to the one plan page held in planPage_ and to the summary. Entering the summary
 * gathers the controls into schedule_, which is what gets saved. taskId_ chooses between insert
 * and update, with -1 for a new task. EditSchedule, reached through a registered entry point, runs
 * the dialog and returns the task's id or -1.
 */
#include "host/wizards/tasks/Di_ScheduleWzr.h"

#include "host/wizards/tasks/co_TypedTimeEdit.h"

#include "framework/Un_MrapiDateTime.h"
#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/tasks/Un_TaskSetup.h"
#include "host/ui/frames/Di_GridWysiwygExport.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/common/Un_WindowPlacement.h"
#include "host/wizards/tasks/Un_TaskWizardSize.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace wizards {

namespace {

// Name of the Qt property that carries a check box's number, by which CheckBoxByTag finds it
// again.
constexpr const char* kTag = "tag";
// Day and month tags use separate ranges, so one lookup serves both pages: Wednesday is 3, March
// is 13.
constexpr int kFirstDayTag = 1, kLastDayTag = 7;
constexpr int kFirstMonthTag = 11, kLastMonthTag = 22;
// The caption is also the dialog's state: acNextExecute saves when the button shows exactly this
// text.
constexpr const char* kFinishCaption = "Finish";

// The destructor restores the cursor even when loading a task throws. Qt stacks override cursors,
// so each one set needs its own restore.
struct TOverrideCursor {
    TOverrideCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TOverrideCursor() { QApplication::restoreOverrideCursor(); }
};

// The pages show and collect local time. Only the next run is turned into UTC, in acFinishExecute.
mrapi::TDateTime LocalNow() { return engine::UTCToLocalTime(engine::UTCNow()); }

QDate ToQDate(mrapi::TDateTime value) {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(value);
    return QDate(p.year, p.month, p.day);
}

QTime ToQTime(mrapi::TDateTime value) {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(value);
    return QTime(p.hour, p.minute, p.second);
}

// The time of day alone, as a day fraction (date part 0).
mrapi::TDateTime FromQTime(const QTime& t) {
    // 30 December 1899 is day zero of this date format, so 06:00 becomes 0.25 and 00:00 becomes
    // exactly 0, which acUpdateFinishExecute tests for.
    return mrapi::EncodeDateTime({1899, 12, 30, t.hour(), t.minute(), t.second(), 0});
}

mrapi::TDateTime FromQDateTime(const QDate& d, const QTime& t) {
    return mrapi::EncodeDateTime({d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), 0});
}

// Hands the page's layout back through the reference. The constructor reuses one variable for it,
// so a page's widgets must be added before the next page is made. Pages enter the stack in the
// order of the calls, which the step from the first page to the second relies on.
QWidget* NewPage(QStackedWidget* pages, const QString& intro, QVBoxLayout*& layout) {
    auto* page = new QWidget(pages);
    layout = new QVBoxLayout(page);
    auto* text = new QLabel(intro, page);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addSpacing(8);
    pages->addWidget(page);
    return page;
}

QTimeEdit* NewTimeEdit(QWidget* parent, const char* format) {
    auto* edit = new TTypedTimeEdit(parent);
    edit->setDisplayFormat(format);
    return edit;
}

QDateEdit* NewDateEdit(QWidget* parent) {
    auto* edit = new QDateEdit(parent);
    edit->setCalendarPopup(true);
    return edit;
}

// The field must already have its page as parent, because the label is put beside it there. As the
// label's buddy, the field gets the focus when the shortcut marked in the caption is pressed.
void AddRow(QFormLayout* form, const QString& caption, QWidget* field) {
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    auto* label = new QLabel(caption, field->parentWidget());
    label->setBuddy(field);
    form->addRow(label, field);
}

QCheckBox* NewTaggedBox(const QString& caption, int tag, QWidget* parent) {
    auto* box = new QCheckBox(caption, parent);
    box->setProperty(kTag, tag);
    return box;
}

}  // namespace

// Builds the controls first, connects them next and sets the defaults last, so the handlers that
// the defaults trigger or call find their widgets in place.
TDiScheduleWzr::TDiScheduleWzr(engine::TDbConnection& db, QWidget* parent) : QDialog(parent), db_(db) {
    setObjectName("TDiScheduleWzr");
    setWindowTitle("Task schedule setup");
    auto* main = new QVBoxLayout(this);
    PCMain = new QStackedWidget(this);
    main->addWidget(PCMain);
    QVBoxLayout* l = nullptr;

    TSIntro = NewPage(PCMain, "Here you can name a new task.", l);
    {
        auto* form = new QFormLayout;
        EdName = new QLineEdit(TSIntro);
        EdName->setMaxLength(63);
        EdDescription = new QLineEdit(TSIntro);
        EdDescription->setMaxLength(127);
        AddRow(form, "&Task name:", EdName);
        AddRow(form, "Task &description:", EdDescription);
        l->addLayout(form);
        l->addStretch();
    }

    TSHowOften = NewPage(PCMain, "Here enter the basic time schedule for the task.", l);
    // The order of these captions is a contract: RGTaskExClick maps the index to a page and
    // AcLoadSettingsExecute sets it by number, from 0 for periodically to 4 for one time only.
    RGTaskEx = new ui::TExportRadioGroup(
        "Perform this task", {"&Periodically in the day", "&Daily", "&Weekly", "&Monthly", "&One time only"},
        TSHowOften);
    l->addWidget(RGTaskEx);
    l->addStretch();

    TSPeriod = NewPage(PCMain,
                       "Choose the date and time when the task will start and choose the frequency (how often "
                       "the task will be performed).",
                       l);
    {
        auto* form = new QFormLayout;
        DTPPerStartTime = NewTimeEdit(TSPeriod, "HH:mm:ss");
        DTPPerStartDate = NewDateEdit(TSPeriod);
        // The interval is entered as a time of day, so it stays below 24 hours. 0:00:00 is
        // possible and turns the plan into a single run.
        DTPPerFrequency = NewTimeEdit(TSPeriod, "H:mm:ss");
        AddRow(form, "Start &time:", DTPPerStartTime);
        AddRow(form, "Start &date:", DTPPerStartDate);
        AddRow(form, "&Frequency:", DTPPerFrequency);
        l->addLayout(form);
        l->addStretch();
    }

    TSDaily = NewPage(PCMain, "Choose the date and time when the task will start and when it will be performed.",
                      l);
    {
        auto* form = new QFormLayout;
        DTPDayStartTime = NewTimeEdit(TSDaily, "HH:mm");
        DTPDayStartDate = NewDateEdit(TSDaily);
        AddRow(form, "Start &time:", DTPDayStartTime);
        AddRow(form, "Start &date:", DTPDayStartDate);
        l->addLayout(form);
        l->addWidget(new QLabel("Perform this task:", TSDaily));
        // The three buttons share one parent, which is what makes Qt treat them as exclusive.
        RBEveryDay = new QRadioButton("&Every day", TSDaily);
        RBWeekDays = new QRadioButton("&Week days", TSDaily);
        RBEvery = new QRadioButton("E&very", TSDaily);
        SEDays = new QSpinBox(TSDaily);
        // Starts at 2, since an interval of one day is what the first button means.
        SEDays->setRange(2, 31);
        LbDays = new QLabel("days", TSDaily);
        l->addWidget(RBEveryDay);
        l->addWidget(RBWeekDays);
        auto* every = new QHBoxLayout;
        every->addWidget(RBEvery);
        every->addWidget(SEDays);
        every->addWidget(LbDays);
        every->addStretch();
        l->addLayout(every);
        l->addStretch();
    }

    TSWeekly = NewPage(PCMain, "Enter the weekly schedule for performing the task.", l);
    {
        auto* form = new QFormLayout;
        DTPWeekStartTime = NewTimeEdit(TSWeekly, "HH:mm");
        AddRow(form, "Start &time:", DTPWeekStartTime);
        l->addLayout(form);
        auto* every = new QHBoxLayout;
        SEWeeks = new QSpinBox(TSWeekly);
        SEWeeks->setRange(1, 52);
        auto* everyLabel = new QLabel("&Every", TSWeekly);
        everyLabel->setBuddy(SEWeeks);
        every->addWidget(everyLabel);
        every->addWidget(SEWeeks);
        every->addWidget(new QLabel("week(s)", TSWeekly));
        every->addStretch();
        l->addLayout(every);
        l->addWidget(new QLabel("Choose required days in week:", TSWeekly));
        auto* days = new QGridLayout;
        const char* names[] = {"&Monday", "T&uesday", "&Wednesday", "T&hursday", "&Friday", "S&aturday", "Su&nday"};
        for (int i = 0; i < 7; ++i) {
            auto* box = NewTaggedBox(names[i], kFirstDayTag + i, TSWeekly);
            // Fills column by column, four boxes each: Friday, with i = 4, lands in row 0 of
            // column 1.
            days->addWidget(box, i % 4, i / 4);
            // clicked fires only for the user, not for setChecked. Defaults and loaded values
            // therefore leave the Next button alone, and Show checks the boxes when the page comes
            // up.
            connect(box, &QCheckBox::clicked, this, &TDiScheduleWzr::acUpdateDaysExecute);
        }
        l->addLayout(days);
        l->addStretch();
    }

    TSMonthly = NewPage(PCMain, "Enter the monthly schedule for performing the task.", l);
    {
        auto* form = new QFormLayout;
        DTPMonStartTime = NewTimeEdit(TSMonthly, "HH:mm");
        AddRow(form, "Start &time:", DTPMonStartTime);
        l->addLayout(form);
        auto* grid = new QGridLayout;
        // The first button goes with the day number, the second with the two lists, as in "first
        // Monday". The click handlers enable just the controls that belong to the chosen one.
        RBDay = new QRadioButton("&Day", TSMonthly);
        SEDay = new QSpinBox(TSMonthly);
        SEDay->setRange(1, 31);
        RBAlways = new QRadioButton("&Always", TSMonthly);
        CBWeekOrder = new QComboBox(TSMonthly);
        CBWeekDay = new QComboBox(TSMonthly);
        grid->addWidget(RBDay, 0, 0);
        grid->addWidget(SEDay, 0, 1);
        grid->addWidget(RBAlways, 1, 0);
        grid->addWidget(CBWeekOrder, 1, 1);
        grid->addWidget(CBWeekDay, 1, 2);
        grid->setColumnStretch(3, 1);
        l->addLayout(grid);
        l->addWidget(new QLabel("Of the months:", TSMonthly));
        auto* months = new QGridLayout;
        const char* names[] = {"&January", "&February", "Ma&rch", "A&pril", "Ma&y", "J&une",
                               "Ju&ly", "Au&gust", "&September", "&October", "&November", "&December"};
        for (int i = 0; i < 12; ++i) {
            auto* box = NewTaggedBox(names[i], kFirstMonthTag + i, TSMonthly);
            months->addWidget(box, i % 4, i / 4);
            connect(box, &QCheckBox::clicked, this, &TDiScheduleWzr::acUpdateMonthsExecute);
        }
        l->addLayout(months);
        l->addStretch();
    }

    TSOnce = NewPage(PCMain, "Choose the date and time when the task will run.", l);
    {
        auto* form = new QFormLayout;
        DTPOnceStartTime = NewTimeEdit(TSOnce, "HH:mm");
        DTPOnceStartDate = NewDateEdit(TSOnce);
        AddRow(form, "Start &time:", DTPOnceStartTime);
        AddRow(form, "Start &date:", DTPOnceStartDate);
        l->addLayout(form);
        l->addStretch();
    }

    TSFinish = NewPage(PCMain, "You have successfully set up the time schedule for the following task:", l);
    {
        LbTaskName = new QLabel(TSFinish);
        QFont bold = LbTaskName->font();
        bold.setBold(true);
        LbTaskName->setFont(bold);
        LbTaskName->setWordWrap(true);
        l->addWidget(LbTaskName);
        l->addSpacing(8);
        l->addWidget(new QLabel("Task will be performed:", TSFinish));
        LbSchedule = new QLabel(TSFinish);
        LbSchedule->setFont(bold);
        LbSchedule->setWordWrap(true);
        l->addWidget(LbSchedule);
        l->addSpacing(8);
        l->addWidget(new QLabel("Click Finish to add this task to the task list.", TSFinish));
        ChBGenerate = new QCheckBox("Generate task occurrences", TSFinish);
        l->addWidget(ChBGenerate);
        l->addStretch();
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BtnPrev = new QPushButton("< &Previous", this);
    BtnNext = new QPushButton("&Next >", this);
    BtnClose = new QPushButton("Close", this);
    // A push button in a dialog would otherwise become the default when focused. With this off,
    // Enter keeps meaning Next unless the user really clicks another button.
    BtnPrev->setAutoDefault(false);
    BtnClose->setAutoDefault(false);
    BtnNext->setDefault(true);
    buttons->addWidget(BtnPrev);
    buttons->addWidget(BtnNext);
    buttons->addSpacing(12);
    buttons->addWidget(BtnClose);
    main->addLayout(buttons);
    PCMain->setMinimumSize(460, 300);

    connect(EdName, &QLineEdit::textChanged, this, &TDiScheduleWzr::EdNameChange);
    connect(BtnNext, &QPushButton::clicked, this, &TDiScheduleWzr::NextClicked);
    connect(BtnPrev, &QPushButton::clicked, this, &TDiScheduleWzr::acPrevExecute);
    connect(BtnClose, &QPushButton::clicked, this, &TDiScheduleWzr::acCloseExecute);
    connect(RGTaskEx, &ui::TExportRadioGroup::Changed, this, &TDiScheduleWzr::RGTaskExClick);
    connect(RBEvery, &QRadioButton::clicked, this, &TDiScheduleWzr::RBEveryClick);
    connect(RBEveryDay, &QRadioButton::clicked, this, &TDiScheduleWzr::RBEveryDayClick);
    connect(RBWeekDays, &QRadioButton::clicked, this, &TDiScheduleWzr::RBEveryDayClick);
    connect(RBDay, &QRadioButton::clicked, this, &TDiScheduleWzr::RBDayClick);
    connect(RBAlways, &QRadioButton::clicked, this, &TDiScheduleWzr::RBAlwaysClick);
    connect(SEDays, &QSpinBox::valueChanged, this, &TDiScheduleWzr::acUpdateEditExecute);
    connect(SEDay, &QSpinBox::valueChanged, this, &TDiScheduleWzr::acUpdateEditExecute);
    connect(ChBGenerate, &QCheckBox::clicked, this, &TDiScheduleWzr::ChBGenerateClick);

    // Creation: the defaults of a new task.
    CBWeekOrder->addItems({"first", "second", "third", "fourth", "last"});
    CBWeekDay->addItems({"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"});
    // Matches item 0 of the radio group, selected below, so there is a valid page to go to even if
    // the user never touches the choice.
    planPage_ = TSPeriod;
    // Kept so that acPrevExecute can put the caption back after it was changed for the summary
    // page.
    nextCaption_ = BtnNext->text();
    const mrapi::TDateTime now = LocalNow();
    const QDate today = ToQDate(now);
    const QTime nowSeconds = ToQTime(now);
    // The pages that show only hours and minutes get a time without seconds. Otherwise hidden
    // seconds, such as the 42 of 10:15:42, would end up in the stored start time.
    const QTime nowMinute(nowSeconds.hour(), nowSeconds.minute());
    RGTaskEx->SetItemIndex(0);
    DTPPerStartTime->setTime(nowSeconds);
    DTPPerStartDate->setDate(today);
    DTPPerFrequency->setTime(QTime(1, 0));
    DTPDayStartTime->setTime(nowMinute);
    DTPDayStartDate->setDate(today);
    RBEveryDay->setChecked(true);
    SEDays->setValue(2);
    // Called by hand because setChecked does not emit clicked. It greys the day count that goes
    // with the other choice.
    RBEveryDayClick();
    DTPWeekStartTime->setTime(nowMinute);
    SEWeeks->setValue(1);
    DTPMonStartTime->setTime(nowMinute);
    RBAlways->setChecked(true);
    CBWeekOrder->setCurrentIndex(0);
    CBWeekDay->setCurrentIndex(0);
    SEDay->setValue(1);
    RBAlwaysClick();
    // Months start all ticked, while weekdays start empty. The monthly page can thus be passed at
    // once, but the weekly one holds Next back until a day is chosen.
    for (int tag = kFirstMonthTag; tag <= kLastMonthTag; ++tag) CheckBoxByTag(tag)->setChecked(true);
    DTPOnceStartTime->setTime(nowMinute);
    DTPOnceStartDate->setDate(today);
    EdName->setText("New task");
    Show(TSIntro);
    ui::MakeFixedDialog(this);
    // Every page in the same window, of the size of the other set-up steps.
    ui::FixChainStepSize(this, kTaskWizardSize);
}

// Searches all pages, as findChildren descends through the whole dialog. The validity test skips
// boxes without a tag, such as ChBGenerate. Returns null when no box has the tag.
QCheckBox* TDiScheduleWzr::CheckBoxByTag(int tag) const {
    for (QCheckBox* box : findChildren<QCheckBox*>())
        if (box->property(kTag).isValid() && box->property(kTag).toInt() == tag) return box;
    return nullptr;
}

// Copies the ticks of a tag range into consecutive flags beginning at first. With first = 1 both
// the Wednesday tag 3 and the March tag 13 end up in element 3, and element 0 is not touched. The
// array needs first plus the number of tags as its size. Each flag of the range is written, on or
// off, so ticks from an earlier pass do not linger.
template <std::size_t N>
void TDiScheduleWzr::ReadCheckedFlags(std::array<bool, N>& flags, std::size_t first, int firstTag,
                                      int lastTag) const {
    for (int tag = firstTag; tag <= lastTag; ++tag) {
        const QCheckBox* box = CheckBoxByTag(tag);
        flags[first + static_cast<std::size_t>(tag - firstTag)] = box && box->isChecked();
    }
}

bool TDiScheduleWzr::AnyChecked(int firstTag, int lastTag) const {
    for (int tag = firstTag; tag <= lastTag; ++tag)
        if (const QCheckBox* box = CheckBoxByTag(tag); box && box->isChecked()) return true;
    return false;
}


// The one place that changes the page. It rechecks Next just for the weekly and monthly pages,
// which need at least one tick. For other pages the button keeps its state, so the caller must
// have it enabled.
void TDiScheduleWzr::Show(QWidget* page) {
    PCMain->setCurrentWidget(page);
    BtnPrev->setEnabled(page != TSIntro);
    if (page == TSWeekly) acUpdateDaysExecute();
    if (page == TSMonthly) acUpdateMonthsExecute();
}

// An empty name blocks Next on the first page, so a task cannot reach the summary without one.
void TDiScheduleWzr::EdNameChange() { BtnNext->setEnabled(!EdName->text().isEmpty()); }

// The slot connected to the button. Saving can throw, and an exception must not travel through
// Qt's event loop, so it is shown here and the dialog stays open for another try.
void TDiScheduleWzr::NextClicked() {
    try {
        acNextExecute();
    } catch (const std::exception& e) {
        ui::HandleWindowError(this, e);
    }
}

// Moves one step on, or saves when the button already reads Finish. The five plan pages lie side
// by side in the stack, so stepping by index works only from the first page. For a monthly task
// the way is index 0, 1, 5 and 7.
void TDiScheduleWzr::acNextExecute() {
    if (BtnNext->text() == kFinishCaption) {
        acFinishExecute();
        return;
    }
    BtnPrev->setEnabled(true);
    QWidget* page = PCMain->currentWidget();
    if (page == TSHowOften) {
        Show(planPage_);
    } else if (page == planPage_) {
        BtnNext->setText(kFinishCaption);
        // Gathers the controls before the summary is shown, so its text describes the current
        // choices and not those of an earlier visit.
        acUpdateFinishExecute();
        Show(TSFinish);
    } else {
        Show(PCMain->widget(PCMain->currentIndex() + 1));
    }
}

void TDiScheduleWzr::acPrevExecute() {
    // Next may be disabled because no day or month was ticked on the page being left. It is
    // enabled first, and Show can then disable it again if the page it goes to needs that.
    BtnNext->setEnabled(true);
    QWidget* page = PCMain->currentWidget();
    if (page == TSFinish) {
        // Without the old caption the next click would save the task instead of moving on.
        BtnNext->setText(nextCaption_);
        Show(planPage_);
    } else if (page == planPage_) {
        Show(TSHowOften);
    } else if (PCMain->currentIndex() > 0) {
        Show(PCMain->widget(PCMain->currentIndex() - 1));
    }
}

void TDiScheduleWzr::acCloseExecute() { reject(); }

// Picks the plan page for the chosen item. An index outside 0 to 4, such as -1 for no choice,
// falls back to the periodic page.
void TDiScheduleWzr::RGTaskExClick() {
    QWidget* const pages[] = {TSPeriod, TSDaily, TSWeekly, TSMonthly, TSOnce};
    const int index = RGTaskEx->ItemIndex();
    planPage_ = index >= 0 && index < 5 ? pages[index] : TSPeriod;
}

void TDiScheduleWzr::RBEveryClick() {
    SEDays->setEnabled(true);
    LbDays->setEnabled(true);
    // The constructor and the loader also call these handlers while the dialog is hidden. The
    // focus is moved only when a user can see it.
    if (isVisible()) SEDays->setFocus();
}

// Serves both the every-day and the week-days button, as neither uses the day count.
void TDiScheduleWzr::RBEveryDayClick() {
    SEDays->setEnabled(false);
    LbDays->setEnabled(false);
}

void TDiScheduleWzr::RBDayClick() {
    CBWeekOrder->setEnabled(false);
    CBWeekDay->setEnabled(false);
    SEDay->setEnabled(true);
    if (isVisible()) SEDay->setFocus();
}

// Counterpart of RBDayClick: the lists for week order and weekday become active and the day number
// is greyed.
void TDiScheduleWzr::RBAlwaysClick() {
    CBWeekOrder->setEnabled(true);
    CBWeekDay->setEnabled(true);
    SEDay->setEnabled(false);
    if (isVisible()) CBWeekOrder->setFocus();
}

// Runs on each click and again when the page is shown, so Next always reflects the ticks in view.
void TDiScheduleWzr::acUpdateDaysExecute() { BtnNext->setEnabled(AnyChecked(kFirstDayTag, kLastDayTag)); }

void TDiScheduleWzr::acUpdateMonthsExecute() { BtnNext->setEnabled(AnyChecked(kFirstMonthTag, kLastMonthTag)); }

void TDiScheduleWzr::acUpdateEditExecute() {
    for (QSpinBox* spin : {SEDays, SEDay})
        if (spin->value() < spin->minimum()) spin->setValue(spin->minimum());
}

// Translates the chosen plan page into schedule_. Only the fields of that plan are written, and
// others keep what they held from loading or from an earlier visit to the summary. The plan value
// tells which ones apply.
void TDiScheduleWzr::acUpdateFinishExecute() {
    engine::TTaskSchedule& s = schedule_;
    // Marks the schedule as present. AcLoadSettingsExecute takes version 0 to mean a task stored
    // without one.
    s.version = 1;
    LbTaskName->setText(EdName->text());
    QWidget* page = planPage_;
    if (page == TSPeriod) {
        const mrapi::TDateTime period = FromQTime(DTPPerFrequency->time());
        // A period of zero cannot repeat, so it is stored as a single run: 0:15:00 gives about
        // 0.0104 and a frequent plan, 0:00:00 gives spOnce.
        s.plan = period != 0 ? engine::spFrequently : engine::spOnce;
        s.period = period;
        s.startDateTime = FromQDateTime(DTPPerStartDate->date(), DTPPerStartTime->time());
    } else if (page == TSDaily) {
        s.plan = engine::spDaily;
        s.startDateTime = FromQDateTime(DTPDayStartDate->date(), DTPDayStartTime->time());
        // 0 stands for every day, 1 for week days and 2 for every so many days. The day count is
        // written only for 2.
        s.dailyWhen = RBWeekDays->isChecked() ? 1 : RBEvery->isChecked() ? 2 : 0;
        if (s.dailyWhen == 2) s.dailyPeriod = SEDays->value();
    } else if (page == TSWeekly) {
        s.plan = engine::spWeekly;
        // Weekly and monthly plans keep just the time of day here, so 06:00 is stored as 0.25. The
        // day goes into startDate, where floor cuts today's date down to a whole day.
        s.startDateTime = FromQTime(DTPWeekStartTime->time());
        s.startDate = std::floor(LocalNow());
        s.weeklyPeriod = SEWeeks->value();
        ReadCheckedFlags(s.days, 1, kFirstDayTag, kLastDayTag);
    } else if (page == TSMonthly) {
        s.plan = engine::spMonthly;
        s.startDateTime = FromQTime(DTPMonStartTime->time());
        s.startDate = std::floor(LocalNow());
        if (RBDay->isChecked()) {
            // 0 means a fixed day of the month, with monthDay from 1 to 31. In the other form
            // monthDay is the position in the month and weekDay the weekday, both counted from 1:
            // "last" has list index 4 and is stored as 5, Sunday is stored as 7.
            s.monthPlan = 0;
            s.monthDay = SEDay->value();
        } else {
            s.monthPlan = 1;
            s.monthDay = CBWeekOrder->currentIndex() + 1;
            s.weekDay = CBWeekDay->currentIndex() + 1;
        }
        ReadCheckedFlags(s.months, 1, kFirstMonthTag, kLastMonthTag);
    } else {
        s.plan = engine::spOnce;
        s.startDateTime = FromQDateTime(DTPOnceStartDate->date(), DTPOnceStartTime->time());
    }
    LbSchedule->setText(QString::fromStdString(engine::GetScheduleDescription(s)));
}

// This box sits on the summary page, after the controls were gathered, so it writes to schedule_
// directly and renews the description.
void TDiScheduleWzr::ChBGenerateClick() {
    schedule_.generateEvents = ChBGenerate->isChecked();
    LbSchedule->setText(QString::fromStdString(engine::GetScheduleDescription(schedule_)));
}

// Saves the task row and its schedule inside one transaction, then closes the dialog as accepted.
// schedule_ must have been filled by acUpdateFinishExecute, which the step to the summary page
// sees to.
void TDiScheduleWzr::acFinishExecute() {
    const bool isNew = taskId_ == -1;
    // Weekly and monthly plans hold only a time of day, which would convert to a moment around the
    // year 1899, so they store 0. The other plans carry a full local date and can be converted to
    // UTC.
    const mrapi::TDateTime nextRun =
        schedule_.plan == engine::spWeekly || schedule_.plan == engine::spMonthly
            ? 0
            : engine::LocalTimeToUTC(schedule_.startDateTime);
    const std::string name = EdName->text().toStdString();
    const std::string description = EdDescription->text().toStdString();
    engine::TNestedTransaction transaction(db_);
    std::int64_t id = taskId_;
    if (isNew) {
        // The statement is created inside the lambda, so each attempt prepares and binds a fresh
        // one.
        engine::RetryRecordLock([&] {
            SQLite::Statement q(db_.Db(),
                                "INSERT INTO AMRTSK (NAME, DESCRIPTION, STATUS, ENABLED, NEXT_RUN, LAST_RUN, MODE) "
                                "VALUES (?, ?, 0, 1, ?, ?, 0)");
            q.bind(1, name);
            q.bind(2, description);
            engine::BindTime(q, 3, nextRun);
            engine::BindTime(q, 4, mrapi::TDateTime{0});
            return q.exec();
        }, "AMRTSK");
        // The row's own id: another session may append a task meanwhile.
        id = db_.LastInsertId();
    } else {
        const int changed = engine::RetryRecordLock([&] {
            // Status, enabled flag, last run and mode are left as they are. Editing changes only
            // the texts and the next run.
            SQLite::Statement q(db_.Db(), "UPDATE AMRTSK SET NAME=?, DESCRIPTION=?, NEXT_RUN=? WHERE ID_TSK=?");
            q.bind(1, name);
            q.bind(2, description);
            engine::BindTime(q, 3, nextRun);
            q.bind(4, id);
            return q.exec();
        }, "AMRTSK");
        // No row changed means the task has disappeared since it was loaded. Throwing here comes
        // before the schedule is written and before the commit.
        if (changed == 0)
            throw EDiScheduleWzrException("Internal error - IdTsk is invalid (" + std::to_string(taskId_) + ")");
    }
    // Needs the final id, so it has to come after the insert or update of the task row.
    engine::SaveTaskSchedule(db_, id, schedule_);
    transaction.Commit();
    // Taken over only after the commit. If saving a new task fails, taskId_ stays -1 and the next
    // click on Finish inserts again instead of updating a row that does not exist.
    taskId_ = static_cast<int>(id);
    accept();
}

// Fills the pages from a stored task. It belongs between construction and exec, since it
// overwrites the defaults and returns to the first page. An unknown id throws.
void TDiScheduleWzr::AcLoadSettingsExecute(int taskId) {
    bool found = false;
    engine::RetryRecordLock([&] {
        SQLite::Statement q(db_.Db(), "SELECT NAME, DESCRIPTION FROM AMRTSK WHERE ID_TSK=?");
        q.bind(1, taskId);
        found = q.executeStep();
        if (found) {
            EdName->setText(QString::fromStdString(q.getColumn(0).getString()));
            EdDescription->setText(QString::fromStdString(q.getColumn(1).getString()));
        }
        // The result is not used. What counts is found, which each attempt sets anew.
        return 0;
    }, "AMRTSK");
    if (!found) throw EDiScheduleWzrException("Internal error - IdTsk is invalid (" + std::to_string(taskId) + ")");
    // Set only once the row is known to exist. From here on, Finish updates instead of inserting.
    taskId_ = taskId;
    schedule_ = engine::LoadTaskSchedule(db_, taskId);
    const engine::TTaskSchedule& s = schedule_;
    // A task stored without a schedule keeps the pages' defaults.
    if (s.version == 0) {
        Show(TSIntro);
        return;
    }
    switch (s.plan) {
        case engine::spFrequently:
            RGTaskEx->SetItemIndex(0);
            DTPPerStartTime->setTime(ToQTime(s.startDateTime));
            DTPPerStartDate->setDate(ToQDate(s.startDateTime));
            // The period is a day fraction and reads back as a time: 1/24 shows as 1:00:00.
            DTPPerFrequency->setTime(ToQTime(s.period));
            break;
        case engine::spDaily:
            RGTaskEx->SetItemIndex(1);
            DTPDayStartTime->setTime(ToQTime(s.startDateTime));
            DTPDayStartDate->setDate(ToQDate(s.startDateTime));
            if (s.dailyWhen == 2) {
                RBEvery->setChecked(true);
                SEDays->setValue(s.dailyPeriod);
                // setChecked does not emit clicked, so the handler is called directly to enable
                // the day count. The other branches below do the same for their controls.
                RBEveryClick();
            } else {
                (s.dailyWhen == 1 ? RBWeekDays : RBEveryDay)->setChecked(true);
                RBEveryDayClick();
            }
            break;
        case engine::spWeekly:
            RGTaskEx->SetItemIndex(2);
            DTPWeekStartTime->setTime(ToQTime(s.startDateTime));
            SEWeeks->setValue(s.weeklyPeriod);
            // The reverse of ReadCheckedFlags: tag 1, Monday, reads element 1. Each box is set or
            // cleared, so no earlier tick survives.
            for (int tag = kFirstDayTag; tag <= kLastDayTag; ++tag)
                CheckBoxByTag(tag)->setChecked(s.days[static_cast<std::size_t>(tag - kFirstDayTag + 1)]);
            break;
        case engine::spMonthly:
            RGTaskEx->SetItemIndex(3);
            DTPMonStartTime->setTime(ToQTime(s.startDateTime));
            if (s.monthPlan == 0) {
                RBDay->setChecked(true);
                SEDay->setValue(s.monthDay);
                RBDayClick();
            } else {
                RBAlways->setChecked(true);
                // Back from counting at 1 to the list index: a stored 5 selects index 4, "last". A
                // stored 0 would give -1, which leaves the list without a selection.
                CBWeekOrder->setCurrentIndex(s.monthDay - 1);
                CBWeekDay->setCurrentIndex(s.weekDay - 1);
                RBAlwaysClick();
            }
            // Clearing matters here, because the constructor has ticked all twelve months.
            for (int tag = kFirstMonthTag; tag <= kLastMonthTag; ++tag)
                CheckBoxByTag(tag)->setChecked(s.months[static_cast<std::size_t>(tag - kFirstMonthTag + 1)]);
            break;
        // Takes single runs and any plan not named above. A periodic task saved with a zero
        // interval also reopens here, since it was stored as spOnce.
        default:
            RGTaskEx->SetItemIndex(4);
            DTPOnceStartTime->setTime(ToQTime(s.startDateTime));
            DTPOnceStartDate->setDate(ToQDate(s.startDateTime));
            break;
    }
    // Does not run ChBGenerateClick, and need not, as schedule_ already holds this value.
    ChBGenerate->setChecked(s.generateEvents);
    Show(TSIntro);
}

// Runs the dialog for a stored task, or for a new one when the id is -1. The result is the id of
// the saved task, and -1 both when the user cancels and when there is no main data module. An
// error while loading goes on to the caller.
int TDiScheduleWzr::EditSchedule(int taskId) {
    if (!engine::DmMain) return -1;
    std::unique_ptr<TDiScheduleWzr> form;
    {
        // The wait cursor covers only building and loading. Its block ends before exec, or the
        // user would work in the dialog under an hourglass.
        TOverrideCursor cursor;
        form = std::make_unique<TDiScheduleWzr>(engine::DmMain->DbMain(), QApplication::activeWindow());
        if (taskId != -1) form->AcLoadSettingsExecute(taskId);
    }
    if (form->exec() != QDialog::Accepted) return -1;
    return form->TaskId();
}

// Run by the initialiser of kRegistered below, during static initialisation. It may therefore only
// store the function: neither the application object nor the database can be counted on yet.
void RegisterEditSchedule() {
    ui::TEntryPoints::Instance().Register<int(int)>(ui::ep::kEditSchedule,
                                                   [](int taskId) { return TDiScheduleWzr::EditSchedule(taskId); });
}

namespace {
// The program links this library whole, so the entry is there from the start.
const bool kRegistered = (RegisterEditSchedule(), true);
}  // namespace

}  // namespace wizards
