/*
 * Scans the selected drivers one after another for channels and stores those the database does not
 * have yet. TScanWizard holds the pages, the logs and the stepping, while TDiChnCnfWzr fills the
 * driver list and starts and ends a single driver's scan. A driver calls back through a TScanTurn,
 * perhaps on its own thread; such a call writes progress lines and posts messages, and event()
 * handles these on the window's thread, where Step ends one entry and starts the next. A turn is
 * ended before its driver is stopped and released, and its serial number keeps late messages from
 * moving a later scan.
 */
#include "host/wizards/scan/Di_ChnCnfWzr.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "framework/Un_MrapiStrings.h"
#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/logs/Un_LogReadout.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/program/Fo_View.h"
#include "host/ui/common/Un_ColumnFit.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/common/Un_WindowPlacement.h"
#include "host/ui/common/co_ScrollAfLineViewer.h"
#include "platform/Pl_Utf.h"

namespace wizards {

using namespace engine;

namespace {

// Entry items carry both roles on column 0, so the two numbers must stay different.
constexpr int kStateRole = Qt::UserRole + 1;
constexpr int kIdRole = Qt::UserRole;

// A driver may pass null for a text; it is read as an empty string.
std::string ReadText(const char16_t* text) { return text ? mrapi::ReadSetupText(text) : std::string(); }

// Waiting gives an empty icon, which also removes the mark of an earlier state.
QIcon StateIcon(TEntryState state) {
    QStyle* style = QApplication::style();
    switch (state) {
        case TEntryState::Running: return style->standardIcon(QStyle::SP_MediaPlay);
        case TEntryState::Done: return style->standardIcon(QStyle::SP_DialogApplyButton);
        case TEntryState::Failed: return style->standardIcon(QStyle::SP_MessageBoxCritical);
        case TEntryState::Waiting: break;
    }
    return {};
}

// The object is the raw TScanTurn pointer StartEntry handed to the driver. The cast to
// TDiChnCnfWzr holds because nothing but that class's StartEntry passes this function on. The
// texts are copied into strings before the turn is locked.
void OnChannelFound(void* object, const char16_t* setup, const char16_t* description, const std::uint8_t* title) {
    const std::string s = ReadText(setup), d = ReadText(description);
    const std::string t = title ? mrapi::ReadShortStringPtr(title) : std::string();
    static_cast<TScanTurn*>(object)->Run(
        [&](TScanWizard& w) { static_cast<TDiChnCnfWzr&>(w).ChannelFound(s, d, t); });
}

// Guards the list of retired turns, which is shared by all wizards. It is separate from the lock
// inside each turn.
std::mutex& RetiredLock() {
    static std::mutex lock;
    return lock;
}
std::vector<std::shared_ptr<TScanTurn>>& Retired() {
    // Never freed: a driver thread may still call an ended turn at exit.
    static auto* turns = new std::vector<std::shared_ptr<TScanTurn>>;
    return *turns;
}

}  // namespace

// ---------------------------------------------------------------------------

void TScanProgress::Append(const std::string& text, std::uint32_t colour) {
    // Driver callbacks add lines while the window draws them, so each access to the list takes
    // this lock.
    std::lock_guard g(lock_);
    lines_.push_back({text, colour});
}

// Lets a progress line be replaced by the next one. With an empty list nothing happens.
void TScanProgress::RemoveLast() {
    std::lock_guard g(lock_);
    if (!lines_.empty()) lines_.pop_back();
}

void TScanProgress::Clear() {
    std::lock_guard g(lock_);
    lines_.clear();
}

int TScanProgress::Count() const {
    std::lock_guard g(lock_);
    return static_cast<int>(lines_.size());
}

// Returns a copy, so the line stays valid after the lock is released. An index out of range gives
// an empty line: the viewer is told of at least one line even when there are none, and may still
// ask for a line that has since been cleared.
TProgressLine TScanProgress::Line(int index) const {
    std::lock_guard g(lock_);
    if (index < 0 || index >= static_cast<int>(lines_.size())) return {};
    return lines_[static_cast<std::size_t>(index)];
}

// Length of the longest line, counted in bytes of its text and found by going through the whole
// list.
int TScanProgress::MaxLength() const {
    std::lock_guard g(lock_);
    std::size_t n = 0;
    for (const auto& l : lines_) n = std::max(n, l.text.size());
    return static_cast<int>(n);
}

// Leaves the lines alone, so the summaries of earlier drivers stay in view while the next driver
// counts from 0.
void TScanProgress::ResetCounters() {
    detected = 0;
    added = 0;
    existing = 0;
}

// ---------------------------------------------------------------------------

void TScanTurn::Run(const std::function<void(TScanWizard&)>& fn) {
    // Held for the whole call, so End() waits for a callback in progress and no callback reaches
    // the wizard afterwards. What runs in here must therefore not end the turn itself; the
    // wizard's handlers post a message instead of calling Step.
    std::lock_guard g(lock_);
    // After End() or a first failure further calls from the driver are dropped, so one failure is
    // reported once.
    if (!wizard_ || failed_) return;
    // Nothing may go back into the driver: its thread would carry our
    // failure across the library boundary.
    std::string failure;
    try {
        fn(*wizard_);
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "Driver scan failure.";
    }
    // Set before the report, so the turn counts as failed even if the report itself throws.
    failed_ = true;
    try {
        wizard_->CallbackFailed(failure);
    } catch (...) {
        // Out of memory for a line: the turn is ended all the same.
    }
}

// Entry point for a driver's state changes. The object must be a TScanTurn; it may have been ended
// already, in which case Run ignores the call.
void TScanTurn::OnScanState(void* object, std::uint8_t state, const char16_t* text) {
    const std::string line = ReadText(text);
    static_cast<TScanTurn*>(object)->Run([&](TScanWizard& w) { w.ScanState(state, line); });
}

void TScanTurn::OnLog(void* object, const char16_t* text) {
    const std::string line = ReadText(text);
    static_cast<TScanTurn*>(object)->Run([&](TScanWizard& w) { w.LogLine(line); });
}

// Cuts the tie to the wizard. The turn object itself has to live on, since the driver still holds
// its address.
void TScanTurn::End() {
    std::lock_guard g(lock_);
    wizard_ = nullptr;
}

// Takes over the last reference and keeps the turn alive for the rest of the process. Null is
// accepted and ignored.
void TScanTurn::Retire(std::shared_ptr<TScanTurn> turn) {
    if (!turn) return;
    std::lock_guard g(RetiredLock());
    Retired().push_back(std::move(turn));
}

// ---------------------------------------------------------------------------

TScanWizard::TScanWizard(const std::filesystem::path& databaseFolder, const TTexts& texts, QWidget* parent)
    : QDialog(parent), folder_(databaseFolder), texts_(texts) {
    setWindowTitle(texts.caption);
    auto* layout = new QVBoxLayout(this);
    Pages = new QStackedWidget(this);
    layout->addWidget(Pages);

    // The selection page.
    auto* first = new QWidget(Pages);
    auto* firstLayout = new QVBoxLayout(first);
    LbSelectText = new QLabel(texts.selectText, first);
    LbSelectText->setWordWrap(true);
    firstLayout->addWidget(LbSelectText);
    auto* gridBar = new QHBoxLayout;
    LbGrid = new QLabel(texts.gridLabel, first);
    gridBar->addWidget(LbGrid);
    gridBar->addStretch();
    const auto toolButton = [first](QStyle::StandardPixmap icon, const char* hint) {
        auto* b = new QToolButton(first);
        b->setIcon(QApplication::style()->standardIcon(icon));
        b->setToolTip(hint);
        return b;
    };
    BtnCheckAll = toolButton(QStyle::SP_DialogYesButton, "Check all");
    BtnUncheckAll = toolButton(QStyle::SP_DialogNoButton, "Uncheck all");
    BtnReverse = toolButton(QStyle::SP_BrowserReload, "Reverse selection");
    gridBar->addWidget(BtnCheckAll);
    gridBar->addWidget(BtnUncheckAll);
    gridBar->addWidget(BtnReverse);
    firstLayout->addLayout(gridBar);
    Grid = new QTableWidget(first);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->verticalHeader()->hide();
    // Texts whole; the spare width to the names, which tell the rows apart.
    ui::FitColumnsToContents(Grid, 1);
    firstLayout->addWidget(Grid);
    Pages->addWidget(first);

    // The scan page.
    auto* scan = new QWidget(Pages);
    auto* scanLayout = new QVBoxLayout(scan);
    auto* scanText = new QLabel(texts.scanText, scan);
    scanText->setWordWrap(true);
    scanLayout->addWidget(scanText);
    scanLayout->addWidget(new QLabel(texts.entriesLabel, scan));
    Entries = new QTreeWidget(scan);
    Entries->setRootIsDecorated(false);
    Entries->setMaximumHeight(130);
    ui::FitColumnsToContents(Entries, 1);
    scanLayout->addWidget(Entries);
    LogPages = new QTabWidget(scan);
    ProgressView = new ui::TScrollAfLineViewer(LogPages);
    LogPages->addTab(ProgressView, "Progress of scanning");
    // Builds a log tab with its own Pause and Clear. The view and actions are passed as references
    // to the members, so without a results page ResultsView and its two actions are never filled
    // in, and later code checks for that.
    const auto logPage = [this](const QString& caption, ui::TScrollAfLineViewer*& view, QAction*& pause,
                                QAction*& clear) {
        auto* page = new QWidget(LogPages);
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        auto* bar = new QToolBar(page);
        pause = bar->addAction("Pause");
        pause->setCheckable(true);
        clear = bar->addAction("Clear log");
        pageLayout->addWidget(bar);
        view = new ui::TScrollAfLineViewer(page);
        pageLayout->addWidget(view);
        LogPages->addTab(page, caption);
    };
    if (texts.resultsPage) logPage("Results of reading", ResultsView, AcPauseResults, AcClearResults);
    logPage(texts.resultsPage ? "Readout details" : "Scan details", DetailView, AcPauseDetail, AcClearDetail);
    scanLayout->addWidget(LogPages, 1);
    auto* skipBar = new QHBoxLayout;
    skipBar->addStretch();
    BtnSkip = new QPushButton("S&kip", scan);
    BtnSkipAll = new QPushButton("Skip &all", scan);
    // In a QDialog, push buttons become auto-default, and Enter could then press Skip by accident.
    BtnSkip->setAutoDefault(false);
    BtnSkipAll->setAutoDefault(false);
    skipBar->addWidget(BtnSkip);
    skipBar->addWidget(BtnSkipAll);
    scanLayout->addLayout(skipBar);
    Pages->addWidget(scan);

    // The bottom row.
    auto* bottom = new QHBoxLayout;
    ChBLaunch = new QCheckBox(texts.launchText, this);
    ChBLaunch->setChecked(true);
    // Hidden until a derived wizard shows it in AnnounceStart, as its question makes sense once a
    // scan has been started.
    ChBLaunch->setVisible(false);
    bottom->addWidget(ChBLaunch);
    bottom->addStretch();
    BtnPrevious = new QPushButton("< &Previous", this);
    BtnPrevious->setEnabled(false);
    BtnNext = new QPushButton("&Next >", this);
    BtnCancel = new QPushButton("Cancel", this);
    for (QPushButton* b : {BtnPrevious, BtnNext, BtnCancel}) {
        b->setAutoDefault(false);
        bottom->addWidget(b);
    }
    layout->addLayout(bottom);

    ProgressView->OnGetText = [this](int index) -> ui::TScrollAfLineViewer::TLine {
        const TProgressLine line = progress_.Line(index);
        return {QString::fromStdString(line.text), ui::ColorToQColor(line.colour)};
    };
    // The line count is taken by reference and so follows detailLines_ or resultsLines_ as they
    // change. The argument must be a member that lives as long as the view; a copy would stay at
    // its first value.
    const auto logText = [this](TLogSection section, const int& lines) {
        return [this, section, &lines](int index) -> ui::TScrollAfLineViewer::TLine {
            auto logs = GetLogFileManager();
            // The view has at least one row, so index 0 is also asked for when the log is empty;
            // it then gets a blank line.
            if (!logs || logHandle_ < 0 || index >= lines) return {};
            const TLogLine line = logs->ReadViewLine(logHandle_, section, index);
            return {QString::fromStdString(line.text), ui::ColorToQColor(line.colour)};
        };
    };
    DetailView->OnGetText = logText(lsDetail, detailLines_);
    if (ResultsView) ResultsView->OnGetText = logText(lsBasic, resultsLines_);
    const auto logActions = [this](QAction* pause, QAction* clear, TLogSection section) {
        connect(pause, &QAction::toggled, this, [this, section](bool paused) {
            if (auto logs = GetLogFileManager(); logs && logHandle_ >= 0) logs->SetPaused(logHandle_, section, paused);
            // While paused, RefreshLog leaves the view as it is, so lines that arrived meanwhile
            // are fetched here when the pause ends.
            if (!paused) RefreshLog(section);
        });
        connect(clear, &QAction::triggered, this, [this, section] {
            if (auto logs = GetLogFileManager(); logs && logHandle_ >= 0) logs->ClearView(logHandle_, section);
            (section == lsDetail ? detailLines_ : resultsLines_) = 0;
            // One blank row stands for an empty log, as in RefreshLog.
            ViewOf(section)->SetLineCount(1);
            ViewOf(section)->viewport()->update();
        });
    };
    logActions(AcPauseDetail, AcClearDetail, lsDetail);
    if (ResultsView) logActions(AcPauseResults, AcClearResults, lsBasic);
    connect(LogPages, &QTabWidget::currentChanged, this, [this](int) {
        // The page's "Pause" shows its section's state.
        if (auto logs = GetLogFileManager(); logs && logHandle_ >= 0) {
            // Without the blocker, setChecked would send toggled, and the handler would set the
            // pause state again and refresh.
            const QSignalBlocker detail(AcPauseDetail);
            AcPauseDetail->setChecked(logs->GetPaused(logHandle_, lsDetail));
            if (AcPauseResults) {
                const QSignalBlocker results(AcPauseResults);
                AcPauseResults->setChecked(logs->GetPaused(logHandle_, lsBasic));
            }
        }
        RefreshProgress();
        // RefreshLog skips a view whose tab is not in front, so a log that grew in the background
        // is brought up to date when its tab is opened.
        RefreshLog(lsDetail);
        if (ResultsView) RefreshLog(lsBasic);
    });

    connect(BtnCheckAll, &QToolButton::clicked, Grid, &QTableWidget::selectAll);
    connect(BtnUncheckAll, &QToolButton::clicked, Grid, &QTableWidget::clearSelection);
    // Toggles row by row, so selected rows become unselected and the others selected.
    connect(BtnReverse, &QToolButton::clicked, this, [this] {
        QItemSelectionModel* model = Grid->selectionModel();
        for (int r = 0; r < Grid->rowCount(); ++r)
            model->select(Grid->model()->index(r, 0), QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    });
    connect(Grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateCommands(); });
    // One button for two jobs: on the selection page it starts the scan, on the scan page it
    // accepts, and then only once the scan has finished.
    connect(BtnNext, &QPushButton::clicked, this, [this] {
        if (Pages->currentIndex() == 0) NextPage();
        else if (finished_) accept();
    });
    // Calls QDialog::reject directly, past this class's own reject, because in this state there is
    // no scan to stop.
    connect(BtnCancel, &QPushButton::clicked, this, [this] {
        if (!scanning_ && !finished_) QDialog::reject();
    });
    connect(BtnSkip, &QPushButton::clicked, this, [this] { Skip(); });
    connect(BtnSkipAll, &QPushButton::clicked, this, [this] { SkipAll(); });

    // The 100 ms let the scan page appear before Start loads the first driver, which happens on
    // the window's thread.
    startTimer_ = new QTimer(this);
    startTimer_->setSingleShot(true);
    startTimer_->setInterval(100);
    connect(startTimer_, &QTimer::timeout, this, [this] { Start(); });
    resize(640, 520);
    UpdateCommands();
}

// Only the log is closed here. The scan must have been ended by then through Shutdown in the
// derived destructor, as the derived overrides no longer exist at this point.
TScanWizard::~TScanWizard() {
    if (auto logs = GetLogFileManager(); logs && logHandle_ >= 0) logs->CloseLog(logHandle_);
}

// For the destructors of derived wizards. It ends the turn first, then stops and releases the
// driver; with neither present it does nothing, so a second call does no harm.
void TScanWizard::Shutdown() {
    if (module_ == nullptr && !turn_) return;
    EndTurn();
    if (module_ != nullptr) EndEntry(true);
}

TEntryState TScanWizard::EntryState(QTreeWidget* entries, int index) {
    QTreeWidgetItem* item = entries->topLevelItem(index);
    // An index without an item, such as -1 when nothing is under way, reads as Waiting.
    return item ? static_cast<TEntryState>(item->data(0, kStateRole).toInt()) : TEntryState::Waiting;
}

void TScanWizard::SetEntryState(int index, TEntryState state) {
    QTreeWidgetItem* item = Entries->topLevelItem(index);
    if (!item) return;
    item->setData(0, kStateRole, static_cast<int>(state));
    item->setIcon(0, StateIcon(state));
    if (state == TEntryState::Running) Entries->scrollToItem(item);
}

void TScanWizard::showEvent(QShowEvent* e) {
    if (!widened_) {
        widened_ = true;
        // Widens the window once, on its first show, by what the grid lacks, up to nine tenths of
        // the screen. With a window of 640, a grid of 600, contents of 900 and an area of 1000,
        // 300 are missing and the limit is 900, so the width becomes 900 and not 940.
        const int missing = ui::ContentsWidth(Grid) - Grid->width();
        const int most = ui::AvailableArea(this).width() * 9 / 10;
        if (missing > 0 && width() < most) {
            resize(std::min(width() + missing, most), height());
            ui::CentreOnOpeningWindow(this);
        }
    }
    QDialog::showEvent(e);
}

// Moves from the selection to the scan page, once. evenEmpty lets a caller go on with no row
// selected, which is otherwise refused.
void TScanWizard::NextPage(bool evenEmpty) {
    if (Pages->currentIndex() != 0) return;
    if (!evenEmpty && Grid->selectionModel()->selectedRows().isEmpty()) return;
    BtnNext->setText("&Finish");
    BtnNext->setDefault(true);
    Entries->clear();
    BuildEntries();
    scanning_ = finished_ = skipAll_ = false;
    progress_.ResetCounters();
    // -1 means that no entry has been started; Step counts up before it uses the index, so the
    // first one is 0.
    entryIndex_ = -1;
    module_ = nullptr;
    startTimer_->start();
    AnnounceStart();
    Pages->setCurrentIndex(1);
    UpdateCommands();
}

void TScanWizard::Start() {
    startTimer_->stop();
    progress_.Clear();
    if (auto logs = GetLogFileManager()) {
        try {
            std::error_code ec;
            // An error in creating the folder is not reported here. If opening the log then
            // throws, the message goes to the progress list in red and the scan goes on without
            // its own log file.
            std::filesystem::create_directories(folder_ / "log", ec);
            logHandle_ = logs->OpenLog(folder_ / "log" / texts_.logName.toStdString(), false);
            logs->ClearSection(logHandle_, lsBasic);
            logs->ClearSection(logHandle_, lsDetail);
        } catch (const std::exception& e) {
            logHandle_ = -1;
            progress_.Append(e.what(), kProgressRed);
        }
    }
    detailLines_ = resultsLines_ = 0;
    RefreshProgress();
    RefreshLog(lsDetail);
    if (ResultsView) RefreshLog(lsBasic);
    for (int i = 0; i < Entries->topLevelItemCount(); ++i) SetEntryState(i, TEntryState::Waiting);
    // No driver is loaded yet, so this step has nothing to end and goes straight to starting the
    // first entry.
    Step(2);
}

void TScanWizard::StartTurn() {
    turn_ = std::make_shared<TScanTurn>(this);
    // Posted step messages carry this number, so one that is still queued from an earlier turn can
    // be told apart.
    ++turnSerial_;
}

void TScanWizard::EndTurn() {
    if (!turn_) return;
    // Ending comes before retiring: once End returns, no callback is using the wizard, while the
    // driver's pointer to the turn stays valid in the retired list.
    turn_->End();
    TScanTurn::Retire(std::move(turn_));
    turn_.reset();
}

// Ends the running entry, if there is one, and starts the next. With two entries, the end of entry
// 0 marks it Done, writes its summary and starts entry 1; the end of entry 1 leaves finished_ true
// and sets entryIndex_ back to -1.
void TScanWizard::Step(std::intptr_t w) {
    // ScanState posts each state a driver reports, and only 1 and 2 end an entry. The rest were
    // mere progress.
    if (w != 1 && w != 2) return;
    const int count = Entries->topLevelItemCount();
    if (module_ != nullptr) {
        // The turn goes first, so calls the driver makes while being stopped find no wizard, and
        // the counters no longer change before the summary.
        EndTurn();
        // With 1 the scan has ended by itself and the driver is just released; with 2 it is told
        // to stop first.
        EndEntry(w != 1);
        module_ = nullptr;
        // A driver that was marked as failed while starting keeps that mark.
        if (EntryState(Entries, entryIndex_) != TEntryState::Failed) SetEntryState(entryIndex_, TEntryState::Done);
        const auto summary = [this](const char* caption, int value) {
            char line[160];
            std::snprintf(line, sizeof line, "%s: %d.", caption, value);
            progress_.Append(line, 0);
        };
        const std::string what = texts_.what.toStdString();
        progress_.Append("", 0);
        summary(("Number of detected " + what).c_str(), progress_.detected);
        summary(("Number of added " + what).c_str(), progress_.added);
        summary(("Number of " + what + " already existing in database").c_str(), progress_.existing);
        progress_.Append(kLogSeparator, 0);
        WroteSummary();
        RefreshProgress();
        scanning_ = false;
        finished_ = true;
        // Reset after the summary is written, so the next driver's figures do not include this
        // one's.
        progress_.ResetCounters();
    }
    if (entryIndex_ < count - 1 && !skipAll_) {
        finished_ = false;
        scanning_ = true;
        // Goes on until a driver starts. If the first of three cannot be loaded, it is marked
        // Failed and the second is tried within the same step; each try gets a turn of its own, as
        // StartEntry passes it to the driver.
        while (module_ == nullptr && entryIndex_ < count - 1) {
            ++entryIndex_;
            SetEntryState(entryIndex_, TEntryState::Running);
            StartTurn();
            if (StartEntry(entryIndex_)) break;
            EndTurn();
            SetEntryState(entryIndex_, TEntryState::Failed);
        }
        if (module_ == nullptr) {
            // No driver left that could be loaded: nothing is under way.
            scanning_ = false;
            finished_ = true;
            entryIndex_ = -1;
        }
    } else if (!skipAll_) {
        entryIndex_ = -1;
    }
    if (skipAll_ && entryIndex_ != -1) {
        // Entries that never ran are marked Done as well, from the current one to the last:
        // skipping all during entry 0 of 3 marks 0, 1 and 2.
        for (int i = entryIndex_; i < count; ++i)
            if (EntryState(Entries, i) != TEntryState::Failed) SetEntryState(i, TEntryState::Done);
        entryIndex_ = -1;
    }
    UpdateCommands();
}

// Steps at once instead of posting. A message the skipped driver had already queued bears the old
// serial, or finds no driver loaded, and is ignored.
void TScanWizard::Skip() {
    skipAll_ = false;
    Step(2);
}

void TScanWizard::SkipAll() {
    // Set before the step, since Step looks at it to decide whether another entry may start.
    skipAll_ = true;
    Step(2);
}

// Runs under the turn's lock, perhaps on the driver's thread, so it touches no widget. It changes
// the locked progress list and posts two messages: one to redraw, one for Step with the state and
// the turn's serial.
void TScanWizard::ScanState(std::uint8_t state, const std::string& text) {
    if (state == ssProgressReplace) progress_.RemoveLast();
    progress_.Append(text, state == ssEndedWithError ? kProgressRed : 0);
    Post(WM_AMR_WIZARDPROGRESSLOG, 0, 0);
    Post(texts_.stepMessage, state, turnSerial_);
}

void TScanWizard::CallbackFailed(const std::string& text) {
    progress_.Append(text, kProgressRed);
    Post(WM_AMR_WIZARDPROGRESSLOG, 0, 0);
    // Step 2 makes the wizard stop this driver and go on to the next, so a failed callback does
    // not leave the scan hanging.
    Post(texts_.stepMessage, 2, turnSerial_);
}

// The line goes to the wizard's own log and to the program-wide one. Each is written only if it is
// open, and each has its own message to refresh its view.
void TScanWizard::LogLine(const std::string& text) {
    auto logs = GetLogFileManager();
    if (!logs) return;
    const std::uint32_t colour = LogColour(ceTaskInfo);
    if (logHandle_ >= 0) {
        logs->WriteLine(logHandle_, lsDetail, colour, text);
        Post(WM_AMR_WIZARDDETAILSLOG, 0, 0);
    }
    if (GlobalLogHandle() != -1) {
        logs->WriteLine(GlobalLogHandle(), lsDetail, colour, text);
        PostMainFormMessage(WM_AMR_GLOBALDETAILSLOG, 0, 0);
    }
}

void TScanWizard::Post(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    ui::PostAMRMessage(this, msg, wParam, lParam);
}

// May return null for the results section, which some wizards do not have.
ui::TScrollAfLineViewer* TScanWizard::ViewOf(TLogSection section) {
    return section == lsDetail ? DetailView : ResultsView;
}

// Runs on the window's thread. Lines may be added between these calls; whoever adds them posts
// another refresh, so the view catches up.
void TScanWizard::RefreshProgress() {
    ProgressView->SetLineCount(std::max(1, progress_.Count()));
    ProgressView->SetMaxLineLength(progress_.MaxLength());
    ProgressView->SetCaretLine(std::max(0, progress_.Count() - 1));
    ProgressView->viewport()->update();
}

void TScanWizard::RefreshLog(TLogSection section) {
    ui::TScrollAfLineViewer* view = ViewOf(section);
    auto logs = GetLogFileManager();
    if (!view || !logs || logHandle_ < 0) return;
    QWidget* page = LogPages->currentWidget();
    // Reading is saved for a hidden tab or a paused log. Opening the tab or ending the pause calls
    // this again.
    if (page == nullptr || !page->isAncestorOf(view) || logs->GetPaused(logHandle_, section)) return;
    const int n = logs->GetViewLineCount(logHandle_, section);
    (section == lsDetail ? detailLines_ : resultsLines_) = n;
    view->SetLineCount(std::max(1, n));
    view->SetMaxLineLength(logs->GetViewMaxLineLength(logHandle_, section));
    view->SetCaretLine(std::max(0, n - 1));
    view->viewport()->update();
}

// Before Start runs, Cancel is enabled and Next is not; during a scan only the skip buttons are;
// once finished, only Next, now labelled Finish. On the first page Next needs at least one
// selected row.
void TScanWizard::UpdateCommands() {
    const bool scanPage = Pages->currentIndex() == 1;
    BtnSkip->setEnabled(scanPage && scanning_);
    BtnSkipAll->setEnabled(scanPage && scanning_);
    if (scanPage) {
        BtnNext->setEnabled(finished_);
        BtnCancel->setEnabled(!scanning_ && !finished_);
    } else {
        BtnNext->setEnabled(!Grid->selectionModel()->selectedRows().isEmpty());
        BtnCancel->setEnabled(true);
    }
}

bool TScanWizard::event(QEvent* e) {
    const ui::TAMRMessageEvent* m = ui::AsAMRMessage(e);
    if (!m) return QDialog::event(e);
    const std::uint32_t msg = m->Msg();
    if (msg == texts_.stepMessage) {
        // A step a driver posted counts only for its own turn.
        if (module_ != nullptr && m->LParam() == turnSerial_) Step(m->WParam());
    } else if (msg == WM_AMR_WIZARDPROGRESSLOG) {
        // One redraw shows everything written so far, so the other progress messages in the queue
        // are dropped. A driver that writes 100 lines quickly does not cause 100 redraws.
        QCoreApplication::removePostedEvents(this, ui::AMRMessageEventType(msg));
        RefreshProgress();
    } else if (msg == WM_AMR_WIZARDDETAILSLOG || msg == WM_AMR_WIZARDRESULTSLOG) {
        QCoreApplication::removePostedEvents(this, ui::AMRMessageEventType(msg));
        RefreshLog(msg == WM_AMR_WIZARDDETAILSLOG ? lsDetail : lsBasic);
    } else if (msg == WM_AMR_CHANNELADDED || msg == WM_AMR_METERADDED) {
        // Told from the driver's thread; the view is asked for here.
        if (ui::CurrentView) ui::PostAMRMessage(ui::CurrentView, msg, m->WParam(), m->LParam());
    }
    // Program messages are consumed here, including those no branch handles; all other events went
    // to QDialog above.
    return true;
}

// Closing the window (its close button, Escape) stops the scan under way.
void TScanWizard::reject() {
    // SkipAll runs to its end before the dialog closes, so the driver has been stopped and
    // released by then.
    if (scanning_) SkipAll();
    QDialog::reject();
}


// ---------------------------------------------------------------------------

bool ChannelExists(TDbConnection& db, const std::string& title) {
    // Channels are recognised by CHN_INFO, the title the driver gave, and not by NAME. A channel
    // whose NAME has been changed is therefore still found.
    auto lease = db.Cached("SELECT COUNT(*) FROM AMRCHN WHERE CHN_INFO=?");
    SQLite::Statement& q = *lease;
    q.bind(1, title);
    RetryRecordLock([&] { return q.executeStep(); });
    return q.getColumn(0).getInt64() > 0;
}

std::int64_t InsertFoundChannel(TDbConnection& db, std::int32_t driverId, const std::string& driverName,
                                const std::string& setup, const std::string& setupDescription,
                                const std::string& title, bool activeMode) {
    // The channel row and its setup are committed together, so a failure in saving the setup does
    // not leave the commit done for a channel without one.
    TNestedTransaction transaction(db);
    std::int64_t id = 0;
    {
        // The inner block gives the cached statement back before SaveChannelSetup uses the same
        // connection.
        auto lease = db.Cached("INSERT INTO AMRCHN (NAME, DRIVER_ID, DRIVER, CHN_INFO, TYPE, ACTIVE, SYSCHANGED) "
                               "VALUES (?, ?, ?, ?, ?, 1, ?)");
        SQLite::Statement& insert = *lease;
        insert.bind(1, title);
        insert.bind(2, driverId);
        insert.bind(3, driverName);
        insert.bind(4, title);
        // TYPE is 0 for a channel in active mode and 1 otherwise. The ACTIVE column is a different
        // matter and is 1 for each channel inserted here.
        insert.bind(5, activeMode ? 0 : 1);
        BindTime(insert, 6, mrapi::UTCNow());
        RetryRecordLock([&] { return insert.exec(); });
        // Taken right after the insert, before another one on this connection can change it.
        id = db.LastInsertId();
    }
    SaveChannelSetup(static_cast<std::int32_t>(id), db, setup, setupDescription);
    transaction.Commit();
    return id;
}

// ---------------------------------------------------------------------------

TDiChnCnfWzr::TDiChnCnfWzr(const std::filesystem::path& databaseFolder, QWidget* parent)
    : TScanWizard(databaseFolder,
                  {"Channel scanning wizard",
                   "Now you can see a list of all drivers. All selected drivers will be scanned for channels. You "
                   "can select or unselect the drivers by clicking on them in the list or using the Shift or Ctrl "
                   "keys.",
                   "Drivers:", "Drivers:", "Running scan. Results of the scan are displayed below.",
                   "Launch meter scanning wizard", "chnscan.log", "channels", WM_AMR_CHANNELSCANSTEP, false},
                  parent),
      db_("SeChnCallBack", "DbChnCallBack", databaseFolder) {
    setObjectName("DiChnCnfWzr");
    Grid->setColumnCount(3);
    Grid->setHorizontalHeaderLabels({"Driver name", "Driver description", "Id"});
    // The id stays in the table though hidden, so a row can be found by it.
    Grid->setColumnHidden(2, true);
    Entries->setHeaderLabels({"Name", "Description"});
    FillGrid();
}

TDiChnCnfWzr::~TDiChnCnfWzr() {
    // Must happen here and not in the base class: stopping needs this class's EndEntry, and
    // callbacks may use db_ until the turn has ended.
    Shutdown();
    ui::StoreGridLayout(Grid->horizontalHeader(), "TDiChnCnfWzr");
}

// Asks each listed driver whether it can search for channels and collects those that can, then
// sorts them by id and fills the table. The wait cursor set here is taken back at the end.
void TDiChnCnfWzr::FillGrid() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TRow {
        std::int32_t id;
        std::string name, description;
        std::vector<std::uint8_t> banner;
    };
    std::vector<TRow> rows;
    TDriverList& drivers = DriverList();
    for (int i = 0; i < drivers.GetCount(); ++i) {
        const TDriverItem item = drivers.GetItem(i);
        try {
            if (!MrapiGetDriverInfo(item.id, 0, dqChannelSearch)) continue;
            TRow row{item.id, {}, {}, item.banner};
            MrapiDescribeDriver(item.id, 0, row.name, row.description);
            rows.push_back(std::move(row));
        } catch (const std::exception&) {
            continue;  // a driver that cannot answer is not offered
        }
    }
    std::sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.id < b.id; });
    Grid->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const TRow& row = rows[static_cast<std::size_t>(r)];
        auto* name = new QTableWidgetItem(QString::fromStdString(row.name));
        name->setData(kIdRole, row.id);
        QPixmap banner;
        // A banner that is missing or cannot be decoded leaves the row without a picture.
        if (!row.banner.empty() && banner.loadFromData(row.banner.data(), static_cast<uint>(row.banner.size())))
            name->setData(Qt::DecorationRole, banner.scaledToHeight(32, Qt::SmoothTransformation));
        Grid->setItem(r, 0, name);
        Grid->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(row.description)));
        Grid->setItem(r, 2, new QTableWidgetItem(QString::number(row.id)));
    }
    Grid->resizeRowsToContents();
    Grid->resizeColumnToContents(0);
    if (Grid->rowCount() > 0) {
        Grid->setCurrentCell(0, 0);
        // A first row selected from the start means Next can be pressed straight away.
        Grid->selectRow(0);
    }
    // Comes after the automatic column sizing, so that widths the user left behind take
    // precedence.
    ui::RestoreGridLayout(Grid->horizontalHeader(), "TDiChnCnfWzr");
    QApplication::restoreOverrideCursor();
    UpdateCommands();
}

void TDiChnCnfWzr::BuildEntries() {
    std::vector<int> rows;
    for (const QModelIndex& i : Grid->selectionModel()->selectedRows()) rows.push_back(i.row());
    // selectedRows() need not follow the order of the table, so the rows are sorted before the
    // entries are made.
    std::sort(rows.begin(), rows.end());
    for (int r : rows) {
        auto* item = new QTreeWidgetItem(Entries, {Grid->item(r, 0)->text(), Grid->item(r, 1)->text()});
        // The entries are sorted by name below, so their positions no longer match the table's
        // rows; the driver id travels with the item instead.
        item->setData(0, kIdRole, Grid->item(r, 0)->data(kIdRole));
    }
    Entries->sortItems(0, Qt::AscendingOrder);
}

// Returns false only if the driver could not be loaded; Step then tries the next one. Once it is
// loaded the answer is true, even when the scan does not start, because module_ is set and has to
// be released through Step.
bool TDiChnCnfWzr::StartEntry(int index) {
    QTreeWidgetItem* item = Entries->topLevelItem(index);
    const std::int32_t id = item->data(0, kIdRole).toInt();
    TModuleHandle module = nullptr;
    try {
        module = AcquireDriver(ApplicationWindowHandle(), id, 0);
    } catch (const std::exception&) {
        module = nullptr;
    }
    if (module == nullptr) return false;
    // These three are set before the scan is started, since ChannelFound reads them and may be
    // called as soon as it runs.
    module_ = module;
    driverId_ = id;
    driverName_ = item->text(0).toStdString();
    // The driver gets the bare address. EndTurn keeps the object alive in the retired list, so a
    // late call still meets a valid turn.
    TScanTurn* turn = turn_.get();
    bool started = false;
    try {
        started = MrapiRunScanOfChannels(module, {&OnChannelFound, turn}, {&TScanTurn::OnScanState, turn}, {&TScanTurn::OnLog, turn});
    } catch (const std::exception&) {
        started = false;
    }
    if (!started) {
        SetEntryState(index, TEntryState::Failed);
        // Reports the end the way a driver would, so the driver is released by a later step and
        // not in the middle of this one. Step leaves the Failed mark in place.
        turn->Run([](TScanWizard& w) { w.ScanState(ssEnded, "Driver does not support scan channels function."); });
    }
    return true;
}

// Stopping comes before releasing, as the stop call needs the loaded module. Clearing module_
// tells Step and Shutdown that nothing is left to end.
void TDiChnCnfWzr::EndEntry(bool stop) {
    if (stop) MrapiStopScanOfChannels(module_);
    ReleaseDriver(module_);
    module_ = nullptr;
}

void TDiChnCnfWzr::AnnounceStart() {
    ChBLaunch->setVisible(true);
    // Turns the main view to the channels folder, where the channels found are announced one by
    // one.
    if (ui::CurrentView) ui::PostAMRMessage(ui::CurrentView, WM_AMR_SELECTFOLDER, okChannels, 0);
}

// Called through the turn, perhaps on the driver's thread, so it works on its own database
// connection and posts to the window. An exception in here ends the turn and is shown as a red
// line. If 3 channels are found and 1 is known, the counters read 3 detected, 1 existing, 2 added.
void TDiChnCnfWzr::ChannelFound(const std::string& setup, const std::string& setupDescription,
                                const std::string& title) {
    ++Progress().detected;
    if (ChannelExists(db_, title)) {
        ++Progress().existing;
        Progress().Append("  Channel is already in the database", 0);
    } else {
        const std::u16string wide = platform::Utf8ToUtf16(setup);
        // The mode is asked of the loaded driver, with the setup turned back into UTF-16 for the
        // call.
        const bool active = MrapiGetChannelInfoOfModule(module_, wide.c_str(), cqActiveMode);
        const std::int64_t id = InsertFoundChannel(db_, driverId_, driverName_, setup, setupDescription, title, active);
        ++Progress().added;
        Progress().Append("  Channel has been added", 0);
        // The message carries the new row's id to the wizard's own event handler, which passes it
        // on to the main view from the window's thread.
        Post(WM_AMR_CHANNELADDED, 0, static_cast<std::intptr_t>(id));
    }
    Post(WM_AMR_WIZARDPROGRESSLOG, 0, 0);
}

// Runs the wizard modally. True means that it was finished and the launch box was left checked, so
// the caller may go on to the meter scan; without an open database module the answer is false.
bool TDiChnCnfWzr::Execute() {
    if (!DmMain) return false;
    TDiChnCnfWzr wizard(DmMain->DbMain().Directory());
    return wizard.exec() == QDialog::Accepted && wizard.ChBLaunch->isChecked();
}

namespace {

void RegisterChannelScanWizard() {
    ui::TEntryPoints::Instance().Register<bool()>(ui::ep::kChannelScanWizard, [] { return TDiChnCnfWzr::Execute(); });
}

// Initialising this constant does the registration as the program loads, so other code can start
// the wizard through the entry point without including this class.
const bool kRegistered = (RegisterChannelScanWizard(), true);

}  // namespace

}  // namespace wizards
