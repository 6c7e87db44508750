/*
 * Creates or edits a receiver in a two-page wizard: the first page takes its name and options, the
 * second its channel. Execute builds the dialog, Open runs the channel query and fills in the
 * fields, and after acceptance SaveReceiver writes the AMRRCV row. A receiver has no id of its
 * own: its key is the channel id, so choosing another channel moves the row to a new key. The id
 * -1 asks for a new receiver on the way in and means that nothing was saved on the way out.
 * UpdateNext decides after each change whether the user may go on.
 */
#include "host/wizards/drivers/Di_RcvWzr.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <SQLiteCpp/SQLiteCpp.h>

namespace wizards {

namespace {

constexpr const char* kClassName = "TDiRcvWzr";
// The two texts are also the wizard's state: AcNextExecute compares the action's text with kFinish
// to tell which page it is on. The text must therefore change only together with the page.
constexpr const char* kNext = "&Next >";
constexpr const char* kFinish = "&Finish";

// The receiving channels that no other receiver uses; the parameter is the
// edited receiver's id (-1 for a new one), whose own channel stays offered.
constexpr const char* kChannelSql =
    "SELECT * FROM AMRCHN WHERE (ID_CHN NOT IN (SELECT ID_CHN FROM AMRRCV WHERE ID_CHN<>?)) AND (TYPE=1)";

// The hidden columns are still part of the model's column list; ID_CHN among them is the field the
// grid uses as its key.
std::vector<ui::TDbGridColumn> ChannelColumns() {
    auto hidden = [](ui::TDbGridColumn c) {
        c.visible = false;
        return c;
    };
    return {ui::MakeColumn("cxGridDBTableViewNAME", "NAME", "Name"),
            ui::MakeColumn("cxGridDBTableViewDESCRIPTION", "DESCRIPTION", "Description"),
            ui::MakeColumn("cxGridDBTableViewDRIVER", "DRIVER", "Driver"),
            ui::MakeColumn("cxGridDBTableViewCHN_INFO", "CHN_INFO", "Channel Info"),
            hidden(ui::MakeColumn("cxGridDBTableViewID_CHN", "ID_CHN", "Id", true)),
            hidden(ui::MakeColumn("cxGridDBTableViewACTIVE", "ACTIVE", "Active", true)),
            hidden(ui::MakeColumn("cxGridDBTableViewST_ERROR", "ST_ERROR", "Error", true))};
}

// Only builds the exception; the callers throw it, when the edited receiver is not found on
// loading or when the update changes no row.
EDiRcvWzrException InvalidReceiver(int id) {
    return EDiRcvWzrException("Internal error - IdRcv is invalid (" + std::to_string(id) + ")");
}

QLabel* PageText(const char* text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

}  // namespace

// Keeps the query and the grid model together under one QObject parent. The model is constructed
// from the query, so query must stay declared first: members are built in that order and destroyed
// in reverse.
class TDiRcvWzr::TRows : public QObject {
public:
    TRows(engine::TDbConnection& db, QObject* parent) : QObject(parent), query(db, "ID_CHN"), model(query) {}
    engine::TPagedQuery query;
    ui::TDbGridModel model;
};

TDiRcvWzr::TDiRcvWzr(engine::TDbConnection& db, QWidget* parent) : QDialog(parent), db_(db) {
    setObjectName(kClassName);
    setWindowTitle("Receiver Wizard");
    resize(560, 380);

    PcWizard = new QStackedWidget(this);
    PcWizard->setObjectName("PcWizard");

    TsIntro = new QWidget(PcWizard);
    TsIntro->setObjectName("TsIntro");
    EdName = new QLineEdit(TsIntro);
    EdName->setObjectName("EdName");
    EdName->setMaxLength(63);
    EdDescription = new QLineEdit(TsIntro);
    EdDescription->setObjectName("EdDescription");
    EdDescription->setMaxLength(127);
    CbAutoStart = new QCheckBox("Start automatically on application start", TsIntro);
    CbAutoStart->setObjectName("CbAutoStart");
    CbAutoStart->setChecked(true);
    CbGenerateEvents = new QCheckBox("Generate receiver occurrences", TsIntro);
    CbGenerateEvents->setObjectName("CbGenerateEvents");
    auto* form = new QFormLayout;
    auto* nameLabel = new QLabel("&Receiver name:", TsIntro);
    nameLabel->setBuddy(EdName);
    auto* descriptionLabel = new QLabel("Receiver &description:", TsIntro);
    descriptionLabel->setBuddy(EdDescription);
    form->addRow(nameLabel, EdName);
    form->addRow(descriptionLabel, EdDescription);
    auto* intro = new QVBoxLayout(TsIntro);
    intro->addWidget(PageText("Here you can give a name to a new receiver.", TsIntro));
    intro->addSpacing(8);
    intro->addLayout(form);
    intro->addWidget(CbAutoStart);
    intro->addWidget(CbGenerateEvents);
    intro->addStretch();
    PcWizard->addWidget(TsIntro);

    TsChannel = new QWidget(PcWizard);
    TsChannel->setObjectName("TsChannel");
    // Owned by the wizard as a child object, so it outlives the destructor's body, which still
    // needs the query and the model. query_ and model_ are only shortcuts into it.
    rows_ = new TRows(db_, this);
    query_ = &rows_->query;
    model_ = &rows_->model;
    cxGridDBTableView = new ui::TDbGridView(TsChannel, "cxGridDBTableView");
    cxGridDBTableView->setObjectName("cxGridDBTableView");
    cxGridDBTableView->KeyFieldNames = "ID_CHN";
    cxGridDBTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    cxGridDBTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    model_->SetColumns(ChannelColumns());
    cxGridDBTableView->SetGridModel(model_);
    auto* channel = new QVBoxLayout(TsChannel);
    channel->addWidget(PageText("Here you can select channel, that will be used for receive.", TsChannel));
    channel->addWidget(cxGridDBTableView);
    PcWizard->addWidget(TsChannel);

    auto action = [this](const char* name, const char* text) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        return a;
    };
    AcPrevious = action("AcPrevious", "< &Previous");
    AcNext = action("AcNext", kNext);
    AcClose = action("AcClose", "Close");
    connect(AcPrevious, &QAction::triggered, this, [this] { AcPreviousExecute(); });
    connect(AcNext, &QAction::triggered, this, [this] { AcNextExecute(); });
    connect(AcClose, &QAction::triggered, this, [this] { AcCloseExecute(); });
    // Makes a button that triggers the action and follows its text and enabled state. The first
    // values are copied by hand because changed is emitted only for later changes; through it the
    // Next button turns into Finish when AcNextExecute renames the action.
    auto button = [this](QAction* a, const char* name) {
        auto* b = new QPushButton(a->text(), this);
        b->setObjectName(name);
        b->setEnabled(a->isEnabled());
        connect(b, &QPushButton::clicked, a, &QAction::trigger);
        connect(a, &QAction::changed, b, [a, b] {
            b->setText(a->text());
            b->setEnabled(a->isEnabled());
        });
        return b;
    };
    BtPrevious = button(AcPrevious, "BtPrevious");
    BtNext = button(AcNext, "BtNext");
    BtClose = button(AcClose, "BtClose");
    // With autoDefault off on the other two, Enter stays with the Next button wherever the focus
    // is among the buttons.
    BtPrevious->setAutoDefault(false);
    BtClose->setAutoDefault(false);
    BtNext->setDefault(true);
    // Set after the button exists; the changed signal carries it over to BtPrevious.
    AcPrevious->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtPrevious);
    buttons->addWidget(BtNext);
    buttons->addSpacing(12);
    buttons->addWidget(BtClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PcWizard);
    layout->addLayout(buttons);

    connect(EdName, &QLineEdit::textChanged, this, [this] { EdNameChange(); });
    connect(cxGridDBTableView, &ui::TDbGridView::FocusedRecordChanged, this,
            [this] { cxGridDBTableViewFocusedRecordChanged(); });

    PcWizard->setCurrentWidget(TsIntro);
    ui::RestoreViewLayout(*cxGridDBTableView, kClassName);
}

TDiRcvWzr::~TDiRcvWzr() {
    // The grid's last signals must not reach the half-destroyed wizard.
    cxGridDBTableView->disconnect(this);
    EdName->disconnect(this);
    // The layout is read from the view while its model and query are still in use, so this comes
    // before the reset.
    ui::StoreViewLayout(*cxGridDBTableView, kClassName);
    // The query is closed inside the model's Reset, in the same way as Open opens it, so that the
    // rows do not vanish behind the model's back.
    model_->Reset([this] { query_->Close(); });
}

// Without a main data module the result is -1, which a caller cannot tell from a cancelled wizard.
int TDiRcvWzr::Execute(int receiverId) {
    if (!engine::DmMain) return -1;
    return Execute(engine::DmMain->DbMain(), receiverId, QApplication::activeWindow());
}

// Returns the channel id under which the receiver was saved, or -1 if the user cancelled. Errors
// from Open leave before the dialog is shown, and SaveReceiver can still read the widgets because
// the wizard lives until the return.
int TDiRcvWzr::Execute(engine::TDbConnection& db, int receiverId, QWidget* parent) {
    TDiRcvWzr wizard(db, parent);
    wizard.Open(receiverId);
    if (wizard.exec() != QDialog::Accepted) return -1;
    return wizard.SaveReceiver();
}

// idRcv_ must be set first: the query takes it as its parameter, and LoadReceiver uses it to
// choose between a new and a stored receiver.
void TDiRcvWzr::Open(int receiverId) {
    idRcv_ = receiverId;
    model_->Reset([this] {
        // With receivers on channels 3 and 7, editing 7 excludes only channel 3, so 7 can be kept.
        // For a new receiver the parameter -1 matches no ordinary channel id, and both are
        // excluded.
        query_->SetSql({kChannelSql, {engine::TDbValue{static_cast<std::int64_t>(idRcv_)}}});
        query_->SetSort({{"ID_CHN"}});
        query_->Open();
    });
    LoadReceiver();
}

// Needs the opened query, since it focuses a row of the channel grid. For a new receiver the check
// boxes and the description keep what the constructor gave them.
void TDiRcvWzr::LoadReceiver() {
    if (idRcv_ == -1) {
        EdName->setText("New receiver");
        // A new receiver has no channel yet, so there is no key to look for.
        ui::FocusRecordByKey(*cxGridDBTableView, QVariant());
    } else {
        SQLite::Statement q(db_.Db(),
                            "SELECT NAME, DESCRIPTION, AUTOSTART, GENERATE_EVENTS FROM AMRRCV WHERE ID_CHN=?");
        q.bind(1, idRcv_);
        // The receiver may have been deleted since the caller got its id. The exception leaves
        // Execute before the dialog opens.
        if (!q.executeStep()) throw InvalidReceiver(idRcv_);
        EdName->setText(QString::fromStdString(q.getColumn(0).getString()));
        EdDescription->setText(QString::fromStdString(q.getColumn(1).getString()));
        CbAutoStart->setChecked(q.getColumn(2).getInt() != 0);
        CbGenerateEvents->setChecked(q.getColumn(3).getInt() != 0);
        ui::FocusRecordByKey(*cxGridDBTableView, QVariant(static_cast<qlonglong>(idRcv_)));
    }
    // Setting the name does not always reach UpdateNext by signal: textChanged is not emitted when
    // the text stays the same, as with a stored empty name. This call sets the Next action in that
    // case too.
    UpdateNext();
}

// Expects a focused channel, which AcNextExecute ensures before it accepts the dialog. The
// returned id is the new key and may differ from idRcv_.
int TDiRcvWzr::SaveReceiver() {
    const int channelId = FocusedChannelId();
    const std::string name = EdName->text().toStdString();
    const std::string description = EdDescription->text().toStdString();
    const int autoStart = CbAutoStart->isChecked() ? 1 : 0;
    const int generateEvents = CbGenerateEvents->isChecked() ? 1 : 0;

    // Both statements name these five fields in the same order, so one binding serves both. A
    // field added to one statement must be added to the other and here, and the update's sixth
    // parameter must move along.
    const auto bindFields = [&](SQLite::Statement& st) {
        st.bind(1, channelId);
        st.bind(2, name);
        st.bind(3, description);
        st.bind(4, autoStart);
        st.bind(5, generateEvents);
    };

    // Commit stands after both branches, so a statement that throws, or an update that finds no
    // row, leaves without reaching it.
    engine::TNestedTransaction tr(db_);
    if (idRcv_ == -1) {
        // A new receiver starts with ENABLED 0, whatever the automatic start option says.
        SQLite::Statement st(db_.Db(),
                             "INSERT INTO AMRRCV (ID_CHN, NAME, DESCRIPTION, AUTOSTART, GENERATE_EVENTS, ENABLED) "
                             "VALUES (?, ?, ?, ?, ?, 0)");
        bindFields(st);
        engine::RetryRecordLock([&] { return st.exec(); }, "the receiver");
    } else {
        // The key moves with the channel; LAST_RECEIVE, LOG_FILENAME and ENABLED stay.
        SQLite::Statement st(db_.Db(),
                             "UPDATE AMRRCV SET ID_CHN=?, NAME=?, DESCRIPTION=?, AUTOSTART=?, GENERATE_EVENTS=? "
                             "WHERE ID_CHN=?");
        bindFields(st);
        // The old key selects the row while parameter 1 sets the new one. Moving a receiver from
        // channel 7 to 9 binds 9 first and 7 here, and the method returns 9.
        st.bind(6, idRcv_);
        // exec returns the number of changed rows; 0 means that no receiver has the old key any
        // more.
        if (engine::RetryRecordLock([&] { return st.exec(); }, "the receiver") == 0) throw InvalidReceiver(idRcv_);
    }
    tr.Commit();
    return channelId;
}

bool TDiRcvWzr::OnChannelPage() const { return PcWizard->currentWidget() == TsChannel; }

// Gives -1 when no row is focused, when the focus is on a group row, which stands for no single
// channel, and when the row has no valid key.
int TDiRcvWzr::FocusedChannelId() const {
    const int row = cxGridDBTableView->FocusedRow();
    if (row < 0 || model_->IsGroupRow(row)) return -1;
    const QVariant key = model_->Key(row);
    return key.isValid() ? key.toInt() : -1;
}

void TDiRcvWzr::UpdateNext() {
    // Each page has its own condition: a focused channel here, a name that is not just blanks on
    // the first page. Trimming serves this test only; SaveReceiver stores the name as typed.
    if (OnChannelPage()) AcNext->setEnabled(FocusedChannelId() != -1);
    else AcNext->setEnabled(!EdName->text().trimmed().isEmpty());
}

void TDiRcvWzr::EdNameChange() { UpdateNext(); }

void TDiRcvWzr::cxGridDBTableViewFocusedRecordChanged() { UpdateNext(); }

// Serves both pages: on the first it moves on to the channels, on the second it finishes.
void TDiRcvWzr::AcNextExecute() {
    if (AcNext->text() == kFinish) {
        // Without a channel the press does nothing and the dialog stays open, so an accepted
        // wizard had a channel focused.
        if (FocusedChannelId() != -1) accept();
        return;
    }
    AcPrevious->setEnabled(true);
    AcNext->setText(kFinish);
    PcWizard->setCurrentWidget(TsChannel);
    // Must follow the page switch, because UpdateNext looks at the current page to choose its
    // condition.
    UpdateNext();
    cxGridDBTableView->setFocus();
}

// Undoes the page change in AcNextExecute, again with UpdateNext after the switch. No field is
// cleared, so what was entered on both pages stays.
void TDiRcvWzr::AcPreviousExecute() {
    AcNext->setText(kNext);
    AcPrevious->setEnabled(false);
    PcWizard->setCurrentWidget(TsIntro);
    UpdateNext();
    EdName->setFocus();
}

// Rejecting makes Execute return -1 before SaveReceiver is reached, so nothing is written.
void TDiRcvWzr::AcCloseExecute() { reject(); }

namespace {
// An exception is shown by the error handler and turned into -1, so callers of the entry point
// treat it like a cancelled wizard.
void RegisterReceiverWizard() {
    ui::TEntryPoints::Instance().Register<int(int)>(ui::ep::kReceiverWizard, [](int receiverId) {
        try {
            return TDiRcvWzr::Execute(receiverId);
        } catch (const std::exception& e) {
            ui::HandleWindowError(QApplication::activeWindow(), e);
            return -1;
        }
    });
}
// The program links this library whole, so the entry is there from the start.
const bool kRegistered = (RegisterReceiverWizard(), true);
}  // namespace

}  // namespace wizards
