// The "Receiver Wizard": creates or edits a receiver, one AMRRCV row keyed by
// the ID_CHN of its receiving channel (an AMRCHN row of TYPE 1). Page one
// takes the name, description and the two flags, page two the channel; the
// channels offered are those of TYPE 1 that no other receiver uses.
//
// Saving writes the row only, in one nested transaction on the wizard's
// connection with the record-lock retry: a new receiver is stored disabled;
// choosing another channel for an existing one moves its row to the new key,
// so the receiver's id becomes the new channel's id.
//
// Main thread only. A receiver row that has gone raises EDiRcvWzrException;
// database errors propagate (the save is rolled back).
#pragma once

#include <QDialog>

#include <stdexcept>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace engine {
class TDbConnection;
class TPagedQuery;
}  // namespace engine

namespace ui {
class TDbGridModel;
class TDbGridView;
}  // namespace ui

namespace wizards {

class EDiRcvWzrException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TDiRcvWzr : public QDialog {
    Q_OBJECT
public:
    // FormCreate: the intro page, the channel grid and its stored layout.
    explicit TDiRcvWzr(engine::TDbConnection& db, QWidget* parent = nullptr);
    // FormDestroy: the channel query is closed and the grid layout stored.
    ~TDiRcvWzr() override;

    // Runs the wizard for a receiver (its ID_CHN, -1 for a new one) on the
    // main database: the saved receiver's id, or -1 when the user closed it.
    static int Execute(int receiverId);
    static int Execute(engine::TDbConnection& db, int receiverId, QWidget* parent = nullptr);

    // Opens the channels for the receiver and loads it into the pages.
    void Open(int receiverId);
    void LoadReceiver();
    // The stored receiver's id.
    int SaveReceiver();

    void EdNameChange();
    void AcNextExecute();
    void AcPreviousExecute();
    void AcCloseExecute();
    void cxGridDBTableViewFocusedRecordChanged();

    QStackedWidget* PcWizard;
    QWidget* TsIntro;
    QWidget* TsChannel;
    QLineEdit* EdName;
    QLineEdit* EdDescription;
    QCheckBox* CbAutoStart;
    QCheckBox* CbGenerateEvents;
    ui::TDbGridView* cxGridDBTableView;
    QAction* AcPrevious;
    QAction* AcNext;
    QAction* AcClose;
    QPushButton* BtPrevious;
    QPushButton* BtNext;
    QPushButton* BtClose;

private:
    bool OnChannelPage() const;
    // The ID_CHN of the focused channel row, -1 for none.
    int FocusedChannelId() const;
    void UpdateNext();

    // The channel query and its model, owned as a child made after the pages,
    // so that the grid goes before them.
    class TRows;
    engine::TDbConnection& db_;
    TRows* rows_ = nullptr;
    engine::TPagedQuery* query_ = nullptr;
    ui::TDbGridModel* model_ = nullptr;
    int idRcv_ = -1;
};

}  // namespace wizards
