// The "Task meter setup" wizard: which metering points a task reads (all,
// chosen meters, channels or groupings), which readings it collects, its run
// mode and its retry count. Before the finish page it asks the driver of every
// channel concerned what the channel supports and offers only what all of
// them support.
//
// One form serves three callers: the set-up of a task (EditTaskMeters, which
// loads and saves the task's AMRTSK row, its retry count and its AMRTSKOBJ
// rows in one transaction), a reading on demand (AskReadingSpecification,
// the finish page alone, nothing written) and the members of a grouping
// (SelectMeters, SelectChannels, one list page alone, nothing written).
//
// Queries run on the main data module's connection. The capability check
// loads drivers on the main thread and calls them there. Main thread only;
// database and driver errors pass through to the caller.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "host/engine/lists/Un_PagedQuery.h"

class QAction;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;

namespace engine {
class TDbConnection;
}

namespace ui {
class TDbGridModel;
class TDbGridView;
}  // namespace ui

namespace wizards {

// The task's AMRTSK row is missing at load or at save.
class EDiTskMtrWzrException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TDiTskMtrWzr : public QDialog {
    Q_OBJECT
public:
    enum TPage { pgSelection = 0, pgMeters = 1, pgChannels = 2, pgGroupings = 3, pgFinish = 4 };

    // The task id after OK (saved), -1 after Cancel. A missing task row
    // raises EDiTskMtrWzrException before the form shows; a failed save
    // raises after it closed.
    static std::int32_t EditTaskMeters(std::int32_t taskId);
    // The finish page for the given objects (selectionMode 1 points, 2
    // channels, 3 groupings); the outputs are written only on OK.
    static bool AskReadingSpecification(const std::vector<std::int32_t>& objectIds,
                                        std::uint8_t selectionMode, std::uint8_t& readoutType,
                                        std::uint8_t (&readoutModes)[3], std::int32_t& retryCount);
    // The keys chosen on the meters or channels page alone (possibly none),
    // nullopt after Cancel.
    static std::optional<std::vector<std::int32_t>> SelectMeters();
    static std::optional<std::vector<std::int32_t>> SelectChannels();

    // The readout modes of a value-type choice 0..5 (VAL_TYPE1..3), and the
    // choice of a stored (VAL_TYPE1, VAL_TYPE2) pair; 0 for any other pair.
    static void ChoiceModes(int choice, std::uint8_t (&modes)[3]);
    static int ChoiceOfModes(int valType1, int valType2);

    // FormCreate; queries run on db.
    explicit TDiTskMtrWzr(engine::TDbConnection& db, QWidget* parent = nullptr);
    // FormDestroy: the grid layouts are stored.
    ~TDiTskMtrWzr() override;

    void RGSelectClick();
    void AcNextExecute();
    void AcPrevExecute();
    // Load and save of the task TaskId.
    void AcLoadSetupExecute();
    void AcSaveSetupExecute();
    void AcSelAllMtrExecute();
    void AcUnselAllMtrExecute();
    void AcInvSelMtrExecute();
    void AcSelAllChnExecute();
    void AcUnselAllChnExecute();
    void AcInvSelChnExecute();
    void AcSelAllGrpExecute();
    void AcUnselAllGrpExecute();
    void AcInvSelGrpExecute();
    void RBSingleClick();
    void RBRepeatedClick();
    void RBImmediateClick();
    void RBBufferedClick();
    void RBLoggedClick();
    void RBImmBufClick();
    void RBBufImmClick();
    void RBLogImmClick();
    void GridDBTableViewSelectionChanged();

    // Keys of the selected rows of the selection page's grid, in grid order.
    std::vector<std::int32_t> GetSelectedIds() const;
    // Asks the drivers; false when a channel lacks what all channels before
    // it have (the note then shows).
    bool CheckReadingOptions();
    void PrepareReadingSpecification(const std::vector<std::int32_t>& objectIds, std::uint8_t selectionMode);
    // The meters (1) or channels (2) page alone, for a grouping's members.
    void PrepareGroupingMembers(int page);

    std::int32_t TaskId = -1;
    int SelectionPage() const { return selectionPage_; }
    int CurrentPage() const;
    std::uint8_t ReadoutType() const { return readoutType_; }
    int ValueChoice() const { return choice_; }
    // Whether the Next button closes the form with OK.
    bool NextFinishes() const { return nextOk_; }

    QStackedWidget* PageControl;
    QButtonGroup* RGSelect;
    ui::TDbGridView* GridMtr;
    ui::TDbGridView* GridChn;
    ui::TDbGridView* GridGrp;
    QLabel* LblMtr;
    QLabel* LblChn;
    QLabel* LblNote;
    QRadioButton *RBImmediate = nullptr, *RBBuffered = nullptr, *RBLogged = nullptr, *RBImmBuf = nullptr,
                 *RBBufImm = nullptr, *RBLogImm = nullptr;
    QRadioButton *RBSingle = nullptr, *RBRepeated = nullptr;
    QGroupBox* GBRetry = nullptr;
    QSpinBox* SERetry;
    QAction *AcNext, *AcPrev;
    QPushButton *BtnPrev, *BtnNext, *BtnCancel;

private:
    struct TList;
    TList& ListOf(int page) const;
    QWidget* MakeListPage(int page, const QString& text, QLabel** label);
    void ShowPage(int page);
    void OpenPageQuery(int page);
    void SelectKeys(int page, const std::vector<std::int64_t>& keys);
    void SelectAll(int page);
    void InvertSelection(int page);
    std::vector<std::int32_t> SelectedKeys(int page) const;
    std::vector<std::int32_t> SelectedChannels();
    void SetValueChoice(int choice);
    void SetReadoutType(std::uint8_t type);
    QRadioButton* ChoiceButton(int choice) const;
    void UpdateRetryGroup();
    void SyncNextButton();
    void NextClicked();

    engine::TDbConnection& db_;
    std::unique_ptr<TList> lists_[3];
    int selectionPage_ = pgFinish;
    std::uint8_t readoutType_ = 0;
    int choice_ = 0;
    bool nextOk_ = false;
    // False once the Next button no longer follows its command.
    bool nextAttached_ = true;
};

// Registers the wizard's entry points (done at program start).
void RegisterTaskMeterWizard();

}  // namespace wizards
