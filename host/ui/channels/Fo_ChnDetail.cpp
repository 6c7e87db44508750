/*
 * Runs the editor window of one channel, with a general page, a list of its meters and, for a
 * stored channel, its occurrences. Loading copies the row and the driver setup into the controls
 * and members; edits then raise GeneralModified or SetupModified, and Save writes the row first
 * and the setup after it. The setup summary in EdInfo decides whether the channel may be active,
 * and an active channel has its driver choice locked. Changing the page closes the lists and opens
 * the one in front. Messages about changed data pass through a short timer before that list is
 * refreshed.
 */
#include "host/ui/channels/Fo_ChnDetail.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiStrings.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/channels/Fr_DetMst.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/channels/Un_ListUi.h"

namespace ui {

using namespace engine;

namespace {

constexpr int kProvidedImage = 88;
constexpr int kNotProvidedImage = 89;

// Returns just the picture label, since SetProvided changes it later; the caption stays fixed.
QLabel* Indicator(QWidget* parent, QGridLayout* grid, int row, int column, const char* name,
                  const char* text) {
    auto* picture = new QLabel(parent);
    picture->setObjectName(name);
    picture->setFixedSize(18, 18);
    auto* caption = new QLabel(text, parent);
    auto* line = new QHBoxLayout;
    line->addWidget(picture);
    line->addWidget(caption, 1);
    grid->addLayout(line, row, column);
    return picture;
}

// The state is also kept as a property of the label, so Provided can read it back even when there
// are no styles and hence no picture.
void SetProvided(QLabel* indicator, bool provided) {
    indicator->setProperty("provided", provided);
    if (DmStyles)
        indicator->setPixmap(DmStyles->IL(provided ? kProvidedImage : kNotProvidedImage).pixmap(16, 16));
}

}  // namespace

TFoChnDetail::TFoChnDetail(TAMRMainGridFrame* parentFrame, const std::string& databaseFolder)
    : TFoAMRDetail(parentFrame, databaseFolder, TAMRFormClass::ChannelEditor) {
    // Comes first because the grid is bound to this module's model further down.
    DataModule = std::make_unique<TDmChnDetail>(databaseFolder);
    ObjectKind = okChannels;
    resize(620, 520);

    auto* general = new QVBoxLayout(TSGeneral);
    auto* basic = new QGroupBox("Basic info", TSGeneral);
    auto* form = new QGridLayout(basic);
    EdName = new QLineEdit(basic);
    EdName->setObjectName("EdName");
    EdName->setMaxLength(63);
    CBDriver = new QComboBox(basic);
    CBDriver->setObjectName("CBDriver");
    EdDescr = new QLineEdit(basic);
    EdDescr->setObjectName("EdDescr");
    EdDescr->setMaxLength(127);
    Img = new QLabel(basic);
    Img->setObjectName("Img");
    Img->setFixedSize(96, 96);
    Img->setScaledContents(true);
    form->addWidget(new QLabel("Name", basic), 0, 0);
    form->addWidget(EdName, 0, 1);
    form->addWidget(new QLabel("Channel driver", basic), 1, 0);
    form->addWidget(CBDriver, 1, 1);
    form->addWidget(new QLabel("Description", basic), 2, 0);
    form->addWidget(EdDescr, 2, 1);
    form->addWidget(Img, 0, 2, 3, 1);
    auto* caps = new QGridLayout;
    caps->addWidget(new QLabel("Channel driver provides:", basic), 0, 0);
    caps->addWidget(new QLabel("Task run type:", basic), 0, 1);
    ImImmediate = Indicator(basic, caps, 1, 0, "ImImmediate", "Current meter reading");
    ImBuffered = Indicator(basic, caps, 2, 0, "ImBuffered", "Latest buffered reading");
    ImLogged = Indicator(basic, caps, 3, 0, "ImLogged", "All buffered readings");
    ImSingle = Indicator(basic, caps, 1, 1, "ImSingle", "Standard (one-off)");
    ImRepeated = Indicator(basic, caps, 2, 1, "ImRepeated", "Complete run");
    form->addLayout(caps, 3, 0, 1, 3);
    general->addWidget(basic);

    auto* setupBox = new QGroupBox("Channel setup", TSGeneral);
    auto* setupLine = new QHBoxLayout(setupBox);
    AcSetupChannel = new QAction("&Set up channel", this);
    AcSetupChannel->setObjectName("AcSetupChannel");
    BtnSetup = new QPushButton("&Set up channel", setupBox);
    BtnSetup->setObjectName("BtnSetup");
    EdInfo = new QLineEdit(setupBox);
    EdInfo->setObjectName("EdInfo");
    // The summary is set by code, from the database or the setup dialog; the user cannot type it.
    EdInfo->setReadOnly(true);
    setupLine->addWidget(BtnSetup);
    setupLine->addWidget(EdInfo, 1);
    general->addWidget(setupBox);

    auto* statusBox = new QGroupBox("Status", TSGeneral);
    auto* statusLayout = new QVBoxLayout(statusBox);
    LblStatus = new QLabel(statusBox);
    LblStatus->setObjectName("LblStatus");
    LblStatus->setWordWrap(true);
    ChBActive = new QCheckBox("Active (Channel will be read if scheduled in a task)", statusBox);
    ChBActive->setObjectName("ChBActive");
    statusLayout->addWidget(LblStatus);
    statusLayout->addWidget(ChBActive);
    general->addWidget(statusBox);
    general->addStretch(1);

    TSMeters = new QWidget(PCMain);
    TSMeters->setObjectName("TSMeters");
    auto* meters = new QVBoxLayout(TSMeters);
    auto* countLine = new QHBoxLayout;
    LblMeterCount = new QLabel("0", TSMeters);
    LblMeterCount->setObjectName("LblMeterCount");
    countLine->setSpacing(4);
    countLine->addWidget(new QLabel("Meter count:", TSMeters));
    countLine->addWidget(LblMeterCount);
    countLine->addStretch(1);
    meters->addLayout(countLine);
    cxGridMtr = new TDbGridView(TSMeters, "cxGridMtrDBTableView");
    cxGridMtr->KeyFieldNames = "ID_MST";
    cxGridMtr->SetColumnAutoWidth(false);
    cxGridMtr->SetGridModel(&Dm().DSMst);
    meters->addWidget(cxGridMtr, 1);
    PCMain->addTab(TSMeters, "Meters");

    TSEvents = new QWidget(PCMain);
    TSEvents->setObjectName("TSEvents");
    // Outside the tabs (a new channel) it would show over the pages.
    TSEvents->hide();
    // The occurrences page is made by whatever is registered under this entry point. Without a
    // registration events_ stays empty, which is why its uses are guarded.
    if (const auto create =
            TEntryPoints::Instance().Get<IOccurrencesPage*(QWidget*)>(ep::kCreateOccurrencesPage)) {
        events_.reset(create(TSEvents));
        if (events_) {
            auto* l = new QVBoxLayout(TSEvents);
            l->setContentsMargins(0, 0, 0, 0);
            l->addWidget(events_->Widget());
            events_->SetActionStateRoutine(
                [this](bool selected, bool all) { SetPageActions(selected, all); });
        }
    }

    TiUpdate = new QTimer(this);
    TiUpdate->setInterval(500);
    TiUpdate->setSingleShot(true);
    connect(TiUpdate, &QTimer::timeout, this, [this] { TiUpdateTimer(); });

    // The casts give the list a single element type, without which the loop could not deduce it.
    for (QWidget* w : {static_cast<QWidget*>(EdName), static_cast<QWidget*>(CBDriver),
                       static_cast<QWidget*>(EdDescr), static_cast<QWidget*>(ChBActive)})
        BindInputControl(w);
    // textChanged also fires when code sets the text, so loading_ keeps a load from counting as an
    // edit.
    connect(EdName, &QLineEdit::textChanged, this, [this] {
        if (loading_) return;
        Caption();
        GeneralModified = true;
        UpdateEditorActions();
    });
    connect(EdName, &QLineEdit::editingFinished, this, [this] { NameExit(); });
    // textEdited fires for the user's typing and not for setText, so no check of loading_ is
    // needed here.
    connect(EdDescr, &QLineEdit::textEdited, AcEditChange, &QAction::trigger);
    connect(CBDriver, &QComboBox::currentIndexChanged, this, [this] {
        if (!loading_) DriverChange();
    });
    // Not guarded by loading_: setting the summary during a load also runs InfoChange, and
    // LoadFromDatabase allows for that.
    connect(EdInfo, &QLineEdit::textChanged, this, [this] { InfoChange(); });
    // clicked is not emitted by setChecked, so ticking the box in code does not mark the record as
    // modified here.
    connect(ChBActive, &QCheckBox::clicked, this, [this] {
        CBDriver->setEnabled(!ChBActive->isChecked());
        GeneralModified = true;
    });
    connect(AcSetupChannel, &QAction::triggered, this, [this] { SetupChannelExecute(); });
    connect(BtnSetup, &QPushButton::clicked, AcSetupChannel, &QAction::trigger);
    // Delete and Select all act on the occurrences; on the other pages they do nothing.
    connect(AcEditDelete, &QAction::triggered, this, [this] {
        if (events_ && PCMain->currentWidget() == TSEvents) events_->DeleteSelected();
    });
    connect(AcEditSelectAll, &QAction::triggered, this, [this] {
        if (events_ && PCMain->currentWidget() == TSEvents) events_->SelectAll();
    });
    connect(PCMain, &QTabWidget::currentChanged, this, [this] { PageChange(); });
    connect(cxGridMtr, &QAbstractItemView::doubleClicked, this, [this] { MetersDblClick(); });
}

TFoChnDetail::~TFoChnDetail() {
    // An active query means that the Meters page is in front, so its layout has not been stored by
    // a page change yet. It is stored before the query closes.
    if (Dm().QuMst.Active()) StoreViewLayout(*cxGridMtr, GetRegistryKey());
    Dm().QuMst.Close();
    if (events_) events_->Close();
    // Released here, while TSEvents, the widget it was created on, still exists.
    events_.reset();
}

std::int64_t TFoChnDetail::Id() const { return KeyToId(Key()); }

bool TFoChnDetail::NameTaken() { return Dm().NameCount(EdName->text().toStdString(), Id()) > 0; }

bool TFoChnDetail::Provided(const QLabel* indicator) { return indicator->property("provided").toBool(); }

void TFoChnDetail::FillLookups(TFoAMRDetail*) {
    // Adding the first item to an empty box selects it and emits currentIndexChanged; without the
    // flag DriverChange would then clear the setup summary.
    loading_ = true;
    CBDriver->clear();
    for (int i = 0; i < DriverList().GetCount(); ++i) {
        const TDriverItem item = DriverList().GetItem(i);
        std::string name = item.name, description;
        try {
            MrapiDescribeDriver(item.id, 0, name, description);
        } catch (const std::exception&) {
            // A driver that cannot describe itself stays selectable under its name from the list,
            // whatever the failed call left in name.
            name = item.name;
        }
        // The id travels as the item's data, where ChosenDriverId and ChooseDriver find it.
        CBDriver->addItem(QString::fromStdString(name), item.id);
    }
    loading_ = false;
}

// 0 means that no driver is chosen; the callers test for it.
std::int32_t TFoChnDetail::ChosenDriverId() const {
    return CBDriver->currentIndex() < 0 ? 0 : CBDriver->currentData().toInt();
}

// An id missing from the list gives index -1 and so an empty choice. Save then keeps the stored
// driver.
void TFoChnDetail::ChooseDriver(std::int32_t driverId) {
    CBDriver->setCurrentIndex(CBDriver->findData(driverId));
}

void TFoChnDetail::Caption() {
    const QString name = EdName->text();
    ShowRecordTitle("Channel", name.isEmpty() ? QString("New") : name);
}

bool TFoChnDetail::LoadRecord(const QVariant& key) {
    // When the base class returns true, the pages and the title are left as they are.
    if (TFoAMRDetail::LoadRecord(key)) return true;
    const bool hasKey = key.isValid() && !key.isNull();
    ShowRecordTitle("Channel", hasKey ? EdName->text() : QString("New"));
    const int events = PCMain->indexOf(TSEvents);
    // The Occurrences tab needs a stored channel, so it is added or removed to suit the key. The
    // index is checked first, so a reload does not add it twice.
    if (events_ && hasKey && events < 0) PCMain->addTab(TSEvents, "Occurrences");
    if ((!events_ || !hasKey) && events >= 0) {
        PCMain->removeTab(events);
        TSEvents->hide();
    }
    PCMain->setCurrentWidget(TSGeneral);
    // Called directly because setCurrentWidget emits no signal when the general page is already in
    // front, and the lists must be closed for the new record anyway.
    PageChange();
    if (isVisible()) EdName->setFocus();
    UpdateEditorActions();
    return false;
}

void TFoChnDetail::NewRecord() { ShowDetail<TFoChnDetail>(QVariant(), DatabaseFolder(), ParentFrame()); }

void TFoChnDetail::LoadFromDatabase() {
    loading_ = true;
    stored_ = Dm().LoadChannel(Id());
    if (stored_) {
        EdName->setText(QString::fromStdString(stored_->name));
        ChooseDriver(stored_->driverId);
        EdDescr->setText(QString::fromStdString(stored_->description));
        // The setup is not part of the channel's row; it is read separately by the channel's id.
        SetupText = LoadChannelSetup(static_cast<std::int32_t>(Id()), Dm().SeDetails());
        SetupNames.clear();
        ChBActive->setChecked(stored_->active);
        EdInfo->setText(QString::fromStdString(stored_->chnInfo));
        ChBActive->setEnabled(!EdInfo->text().isEmpty());
        LblStatus->setText(QString::fromStdString(Dm().StatusText(Id())));
        // Filling EdInfo can tick the box through InfoChange when the box was disabled before.
        // Comparing with the stored row marks the record as modified in that case.
        GeneralModified =
            EdInfo->text().toStdString() != stored_->chnInfo || ChBActive->isChecked() != stored_->active;
    } else {
        EdName->clear();
        // A new channel starts with the first driver unless one is already chosen.
        if (CBDriver->currentIndex() < 0 && CBDriver->count() > 0) CBDriver->setCurrentIndex(0);
        EdDescr->clear();
        SetupText.clear();
        SetupNames.clear();
        ChBActive->setChecked(false);
        ChBActive->setEnabled(false);
        EdInfo->clear();
        LblStatus->clear();
        GeneralModified = false;
    }
    CBDriver->setEnabled(!ChBActive->isChecked());
    loading_ = false;
    SetupModified = false;
    // Comes after SetupModified is reset, so that the remembered state is the one just loaded.
    DriverEnter();
    UpdateCapabilities();
}

// Remembers the driver together with its summary and setup flag, so DriverChange can bring them
// back when the user returns to that driver.
void TFoChnDetail::DriverEnter() {
    enteredDriver_ = ChosenDriverId();
    enteredInfo_ = EdInfo->text().toStdString();
    enteredSetupModified_ = SetupModified;
}

// Say driver 5 was entered with a summary. Choosing driver 7 clears the summary, which disables
// the Active box through InfoChange; choosing 5 again restores the summary and the setup flag.
// GeneralModified stays set in both cases.
void TFoChnDetail::DriverChange() {
    if (ChosenDriverId() == enteredDriver_) {
        // With signals on, InfoChange would find the box disabled and tick it, making the channel
        // active merely because the user went back to the former driver.
        const QSignalBlocker block(EdInfo);
        EdInfo->setText(QString::fromStdString(enteredInfo_));
        ChBActive->setEnabled(!EdInfo->text().isEmpty());
        SetupModified = enteredSetupModified_;
    } else {
        EdInfo->clear();
        GeneralModified = true;
    }
    UpdateCapabilities();
}

void TFoChnDetail::InfoChange() {
    // Must be read before the box is enabled below, as the next decision depends on the former
    // state.
    const bool wasEnabled = ChBActive->isEnabled();
    const bool enable = !EdInfo->text().isEmpty();
    ChBActive->setEnabled(enable);
    // A channel that gets its first summary becomes active at once: the box goes from disabled to
    // enabled and ticked, and the driver box is locked. If the box was already enabled, a new
    // summary leaves the user's choice alone.
    if (!wasEnabled && ChBActive->isChecked() != enable) ChBActive->setChecked(enable);
    CBDriver->setEnabled(!ChBActive->isChecked());
}

// Asks the chosen driver what it can do with the present setup and shows the answers. With no
// driver chosen, or one not in the list, all five indicators show not provided and the picture is
// cleared.
void TFoChnDetail::UpdateCapabilities() {
    QLabel* indicators[] = {ImImmediate, ImBuffered, ImLogged, ImSingle, ImRepeated};
    bool provided[5] = {};
    const std::int32_t driverId = ChosenDriverId();
    const int index = driverId ? DriverList().IndexOfID(driverId) : -1;
    QPixmap picture;
    if (index >= 0) {
        const TDriverItem item = DriverList().GetItem(index);
        if (!item.banner.empty())
            picture.loadFromData(item.banner.data(), static_cast<uint>(item.banner.size()));
        try {
            TModuleHandle module = AcquireDriver(ApplicationWindowHandle(), driverId, 0);
            if (module) {
                std::vector<char16_t> setup(kMrapiSetupBufferUnits, 0);
                mrapi::WriteSetupText(setup.data(), SetupText);
                try {
                    // The questions are numbered 2 to 6 in the order of the indicators array: q =
                    // 0 asks 2 for ImImmediate, q = 4 asks 6 for ImRepeated. Reordering the array
                    // would mix up the answers.
                    for (int q = 0; q < 5; ++q)
                        provided[q] = MrapiGetChannelInfoOfModule(module, setup.data(),
                                                                  static_cast<std::uint8_t>(q + 2));
                } catch (const std::exception&) {
                    // The module is released on this path too, before the exception goes on to the
                    // outer handler.
                    ReleaseDriver(module);
                    throw;
                }
                ReleaseDriver(module);
            }
        } catch (const std::exception&) {
            // A failure can come after some answers have arrived; all are reset so that no partial
            // result is shown.
            for (bool& p : provided) p = false;
        }
    }
    for (int q = 0; q < 5; ++q) SetProvided(indicators[q], provided[q]);
    Img->setPixmap(picture);
}

void TFoChnDetail::SetupChannelExecute() {
    const std::int32_t driverId = ChosenDriverId();
    if (!driverId) return;
    // The dialog works on copies. Cancelling it or an exception leaves the setup and its summary
    // as they were.
    std::string setup = SetupText, names = SetupNames, summary = EdInfo->text().toStdString();
    bool ok = false;
    try {
        ok = EditChannelSetup(driverId, setup, names, summary);
    } catch (const std::exception& e) {
        ShowMessage(this, QMessageBox::Critical, QString::fromStdString(e.what()));
        return;
    }
    if (!ok) return;
    SetupText = setup;
    SetupNames = names;
    // Runs InfoChange when the text differs, which can enable and tick the Active box. The flag
    // below is set separately because a setup can change while its summary stays the same.
    EdInfo->setText(QString::fromStdString(summary));
    SetupModified = true;
    DriverEnter();  // the setup now belongs to this driver
    UpdateCapabilities();
}

void TFoChnDetail::NameExit() { CheckNameFree(EdName, "Duplicate channel name. Correct it, please."); }

void TFoChnDetail::UpdateEditorActions() {
    // The base class goes first, so that the test for a filled name has the last word.
    TFoAMRDetail::UpdateEditorActions();
    EnableSavingWhenNamed(EdName);
}

bool TFoChnDetail::Save() {
    if (!AcceptName(EdName, "Name must be filled.", "Duplicate channel name. Correct it, please."))
        return false;
    const std::string name = EdName->text().toStdString();
    // With nothing changed the save counts as done: no row is written and no change is announced.
    if (!GeneralModified && !SetupModified) return true;
    TChannelRow row;
    row.name = name;
    row.description = EdDescr->text().toStdString();
    row.chnInfo = EdInfo->text().toStdString();
    row.active = ChBActive->isChecked();
    const std::int32_t driverId = ChosenDriverId();
    if (driverId) {
        row.driverId = driverId;
        row.driver = CBDriver->currentText().toStdString();
        std::vector<char16_t> setup(kMrapiSetupBufferUnits, 0);
        mrapi::WriteSetupText(setup.data(), SetupText);
        try {
            // Question 7 is asked first and gives type 0; question 8 gives type 1; two negative
            // answers give 2. A driver answering yes to both is thus stored as 0, and a failed
            // call as 2.
            row.type = MrapiGetChannelInfo(driverId, 0, setup.data(), 7)   ? 0
                       : MrapiGetChannelInfo(driverId, 0, setup.data(), 8) ? 1
                                                                           : 2;
        } catch (const std::exception&) {
            row.type = 2;
        }
    } else if (stored_) {
        // Reached when the stored driver is not in the list. Its fields are carried over, so that
        // saving a new name, for instance, does not erase the driver.
        row.driverId = stored_->driverId;
        row.driver = stored_->driver;
        row.type = stored_->type;
    }
    // Must be taken before the reload below, which gives the editor the key of the new row.
    const bool isNew = Id() < 0;
    // The row is saved before the setup, because the setup is stored under the channel's id and a
    // new channel gets that from the insert.
    const std::int64_t id = Dm().SaveChannel(Id(), row);
    if (SetupModified)
        SaveChannelSetup(static_cast<std::int32_t>(id), Dm().SeDetails(), SetupText, SetupNames);
    GeneralModified = SetupModified = false;
    if (isNew)
        LoadRecord(QVariant(static_cast<qlonglong>(id)));
    else
        stored_ = Dm().LoadChannel(id);
    // The saved state becomes the one to which DriverChange returns.
    DriverEnter();
    NotifyChanged();
    return true;
}

void TFoChnDetail::PageChange() {
    if (Dm().QuMst.Active()) {
        // Stored while the query is still open; RestoreViewLayout applies it when the page is
        // opened again.
        StoreViewLayout(*cxGridMtr, GetRegistryKey());
        Dm().DSMst.Reset([this] { Dm().QuMst.Close(); });
    }
    // Closed on each page change, even if the occurrences come to the front next; Load then opens
    // them for the current channel.
    if (events_) events_->Close();
    QWidget* page = PCMain->currentWidget();
    if (page == TSMeters) {
        cxGridMtr->BeginUpdate();
        Dm().DSMst.Reset([this] {
            Dm().QuMst.SetSql(DetMstSql(kDetMstChannel, Id()));
            Dm().QuMst.Open();
        });
        RestoreViewLayout(*cxGridMtr, GetRegistryKey());
        cxGridMtr->EndUpdate();
        FocusRecordByKey(*cxGridMtr, QVariant());
        LblMeterCount->setText(QString::number(Dm().QuMst.RecordCount()));
        SetPageActions(false, false);
    } else if (page == TSEvents && events_) {
        // 2 is the object type by which StatusText also finds a channel's occurrences. The actions
        // are not set here, since the page reports its selection through the routine given in the
        // constructor.
        events_->Load(Dm().SeDetails(), 2, Id());
    } else {
        SetPageActions(false, false);
    }
}

// The page in front is checked here as well, so a report from the occurrences page cannot enable
// the actions while another page is shown.
void TFoChnDetail::SetPageActions(bool selected, bool selectAll) {
    const bool events = PCMain->currentWidget() == TSEvents;
    AcEditDelete->setEnabled(events && selected);
    AcEditSelectAll->setEnabled(events && selectAll);
}

void TFoChnDetail::MetersDblClick() {
    const int row = cxGridMtr->FocusedRow();
    // A group row stands for no single meter, so there is nothing to open.
    if (row < 0 || Dm().DSMst.IsGroupRow(row)) return;
    OpenMeterEditor(Dm().DSMst.Key(row), DatabaseFolder(), cxGridMtr);
}

void TFoChnDetail::ApplyStyles() {
    if (PCMain->currentWidget() == TSMeters) cxGridMtr->viewport()->update();
    if (PCMain->currentWidget() == TSEvents && events_) events_->ApplyStyles();
}

// Sends the editor the same message as a change of meters, so the values in the new units arrive
// through event and the timer. It has an effect while the Meters page is in front.
void TFoChnDetail::UnitsChanged() { PostAMRMessage(this, WM_AMR_DATACHANGED, okMeters, -1); }

// Replaces the setup and its summary and leaves the name, description and Active tick as the user
// has them. If the row no longer exists, the present setup is kept.
void TFoChnDetail::ReloadAfterExternalEdit() {
    ShowMessage(this, QMessageBox::Information, "Setup for this channel was changed a will be reloaded.");
    if (const auto row = Dm().LoadChannel(Id())) {
        SetupText = LoadChannelSetup(static_cast<std::int32_t>(Id()), Dm().SeDetails());
        SetupNames.clear();
        // Keeps InfoChange from running, which could tick the Active box.
        const QSignalBlocker block(EdInfo);
        EdInfo->setText(QString::fromStdString(row->chnInfo));
        ChBActive->setEnabled(!EdInfo->text().isEmpty());
        SetupModified = false;
    }
    UpdateCapabilities();
}

void TFoChnDetail::Timer1Timer() { FocusOnGeneral(EdName); }

void TFoChnDetail::TiUpdateTimer() {
    TiUpdate->stop();
    // The page is tested again because the user may have left it while the timer was running.
    if (changedKind_ == okMeters && PCMain->currentWidget() == TSMeters) {
        RefreshKeepingFocus(*cxGridMtr, changedId_);
        LblMeterCount->setText(QString::number(Dm().QuMst.Active() ? Dm().QuMst.RecordCount() : 0));
    } else if (changedKind_ == okOccurrences && events_) {
        events_->Refresh(changedId_);
    }
}

// Handles the messages about changed data and passes the rest to the base class.
bool TFoChnDetail::event(QEvent* e) {
    if (const TAMRMessageEvent* m = AsAMRMessage(e)) {
        if (m->Msg() == WM_AMR_DATACHANGED) {
            const std::intptr_t kind = m->WParam();
            // The status text is renewed at once and on whichever page is shown; a new channel has
            // no occurrences to ask for.
            if (kind == okOccurrences && Id() >= 0)
                LblStatus->setText(QString::fromStdString(Dm().StatusText(Id())));
            QWidget* page = PCMain->currentWidget();
            // The general page has no list, so it wants nothing and the timer is not started for
            // it.
            const std::intptr_t wanted = page == TSMeters ? okMeters : page == TSEvents ? okOccurrences : 0;
            if (wanted && kind == wanted) {
                changedKind_ = kind;
                changedId_ = m->LParam();
                // Starting a running timer begins its 500 ms anew. Messages at 0, 200 and 400 ms
                // lead to one refresh at about 900 ms, with the kind and id of the last one.
                TiUpdate->start();
            }
            return true;
        }
    }
    return TFoAMRDetail::event(e);
}

}  // namespace ui
