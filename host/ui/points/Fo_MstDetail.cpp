/*
 * Runs the editor for one metering point: a general page held in memory until Save, and further
 * pages that load when they are shown. LoadRecord fills the general page, then PageChanged loads
 * the page in front. The meter setup, the channel in use and the Active box depend on each other,
 * and UpdateChannel and MeterSetupChanged keep them in step. Change messages refresh the status at
 * once but reload the shown page through a short timer. A new point has id -1 and a temporary
 * picture id until Save inserts it and loads it again under the real id.
 */
#include "host/ui/points/Fo_MstDetail.h"

#include "host/engine/database/Un_DbTime.h"
#include "host/engine/archives/Un_DeleteUtils.h"
#include "host/engine/logs/Un_ExceptionUtils.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/ui/frames/Fr_AMRMainGridFrame.h"
#include "host/ui/points/Fr_MstAddInf.h"
#include "host/ui/points/Fr_MstCnt.h"
#include "host/ui/points/Fr_MstEvn.h"
#include "host/ui/tools/Fr_MstPch.h"
#include "host/ui/points/Fr_MstPict.h"
#include "host/ui/points/Fr_MstRdt.h"
#include "host/ui/points/Fr_ReadersMst.h"
#include "host/ui/tools/Fr_th.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/common/Un_ValueToText.h"
#include "platform/Pl_Utf.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ui {

using namespace engine;

namespace {

// Gives the first row's value as text. A missing column, no rows, NULL or a real number give an
// empty string; an integer is converted, so 7 becomes "7".
std::string Str(const TRowSet& rs, const char* column) {
    const int i = rs.ColumnIndex(column);
    if (i < 0 || rs.rows.empty()) return {};
    const TDbValue& v = rs.rows[0][static_cast<std::size_t>(i)];
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    return {};
}

// A real number is cut toward zero, so 3.9 gives 3. No value comes back for a missing column, no
// rows, NULL or text.
std::optional<std::int64_t> Int(const TRowSet& rs, const char* column) {
    const int i = rs.ColumnIndex(column);
    if (i < 0 || rs.rows.empty()) return std::nullopt;
    const TDbValue& v = rs.rows[0][static_cast<std::size_t>(i)];
    if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

bool Flag(const TRowSet& rs, const char* column) { return Int(rs, column).value_or(0) != 0; }

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QLineEdit* e) { return e->text().toStdString(); }

}  // namespace

TFoMstDetail::TFoMstDetail(TAMRMainGridFrame* parentFrame, std::string databaseFolder)
    : TFoAMRDetail(parentFrame, databaseFolder, TAMRFormClass::MeterEditor) {
    // DataModule takes ownership; dm_ is a plain pointer to the same object for calls that need
    // the derived type, so it must not be deleted here.
    auto dm = std::make_unique<TDmMstDetail>(databaseFolder);
    dm_ = dm.get();
    DataModule = std::move(dm);
    ObjectKind = okMeters;

    auto* page = new QVBoxLayout(TSGeneral);
    auto edit = [this](const char* name, int maxLength) {
        auto* e = new QLineEdit(TSGeneral);
        e->setObjectName(name);
        e->setMaxLength(maxLength);
        BindInputControl(e);
        // textEdited fires for typing but not for setText, so filling the boxes from the database
        // doesn't mark the point as modified.
        connect(e, &QLineEdit::textEdited, this, [this] { GeneralModified = true; });
        return e;
    };
    auto* billing = new QGroupBox("Billing System Info", TSGeneral);
    auto* bl = new QGridLayout(billing);
    EdSiteID = edit("EdSiteID", 15);
    EdSiteNo = edit("EdSiteNo", 15);
    EdStreet = edit("EdStreet", 31);
    EdStreetNo1 = edit("EdStreetNo1", 5);
    EdStreetNo2 = edit("EdStreetNo2", 5);
    EdCstNam = edit("EdCstNam", 31);
    EdCstAdd = edit("EdCstAdd", 31);
    EdSiteLct = edit("EdSiteLct", 138);
    EdSiteRmk = edit("EdSiteRmk", 128);
    EdSiteMtr = edit("EdSiteMtr", 8);
    EdSiteCst = edit("EdSiteCst", 15);
    int row = 0;
    auto line = [&](const char* caption, QWidget* w) {
        bl->addWidget(new QLabel(caption, billing), row, 0);
        bl->addWidget(w, row++, 1, 1, 4);
    };
    line("Site ID", EdSiteID);
    line("Site No", EdSiteNo);
    bl->addWidget(new QLabel("Site address", billing), row, 0);
    bl->addWidget(EdStreet, row, 1);
    bl->addWidget(EdStreetNo1, row, 2);
    bl->addWidget(new QLabel("/", billing), row, 3);
    bl->addWidget(EdStreetNo2, row++, 4);
    EdStreetNo1->setMaximumWidth(60);
    EdStreetNo2->setMaximumWidth(60);
    line("Customer Name", EdCstNam);
    line("Customer Address", EdCstAdd);
    line("Meter Location", EdSiteLct);
    line("Other Remarks", EdSiteRmk);
    line("Meter ID on file", EdSiteMtr);
    line("Fabrication Number on file", EdSiteCst);
    page->addWidget(billing);

    auto* amr = new QGroupBox("AMR Configuration", TSGeneral);
    auto* al = new QGridLayout(amr);
    CBChannel = new QComboBox(amr);
    CBChannel->setObjectName("CBChannel");
    EdChSetup = new QLineEdit(amr);
    EdChSetup->setObjectName("EdChSetup");
    EdChSetup->setReadOnly(true);
    EdMSetup = new QLineEdit(amr);
    EdMSetup->setObjectName("EdMSetup");
    EdMSetup->setReadOnly(true);
    BtnSetup = new QPushButton("&Set up meter", amr);
    BtnSetup->setObjectName("BtnSetup");
    al->addWidget(new QLabel("Channel", amr), 0, 0);
    al->addWidget(CBChannel, 0, 1, 1, 2);
    al->addWidget(new QLabel("Channel setup", amr), 1, 0);
    al->addWidget(EdChSetup, 1, 1, 1, 2);
    al->addWidget(new QLabel("Meter setup", amr), 2, 0);
    al->addWidget(EdMSetup, 2, 1);
    al->addWidget(BtnSetup, 2, 2);
    page->addWidget(amr);

    auto* status = new QGroupBox("Status", TSGeneral);
    auto* sl = new QVBoxLayout(status);
    LblStatus = new QLabel(status);
    LblStatus->setObjectName("LblStatus");
    LblStatus->setWordWrap(true);
    ChBActive = new QCheckBox("Active (Meter will be read if scheduled in a task)", status);
    ChBActive->setObjectName("ChBActive");
    ChBRead = new QCheckBox("Read by Stationary Reader", status);
    ChBRead->setObjectName("ChBRead");
    ChBReadAnother = new QCheckBox("Read by Mobile Reader", status);
    ChBReadAnother->setObjectName("ChBReadAnother");
    ChBReadAnother->setEnabled(false);
    sl->addWidget(LblStatus);
    sl->addWidget(ChBActive);
    sl->addWidget(ChBRead);
    sl->addWidget(ChBReadAnother);
    page->addWidget(status);
    page->addStretch(1);

    const std::string key = GetRegistryKey();
    FrMstRdt = new TFrMstRdt(PCMain, key);
    FrMstCnt = new TFrMstCnt(PCMain);
    FrMstPch = new TFrMstPch(PCMain);
    FrTh = new TFrTh(PCMain);
    TSChart = new QWidget(PCMain);
    auto* cl = new QVBoxLayout(TSChart);
    LblNoChart = new QLabel("No chart available, read meter first, please.", TSChart);
    LblNoChart->setAlignment(Qt::AlignCenter);
    cl->addWidget(LblNoChart);
    FrMstAddInf = new TFrMstAddInf(PCMain);
    FrMstPict = new TFrMstPict(PCMain);
    FrMstEvn = new TFrMstEvn(PCMain, key);
    // The tabs are addressed by the pg constants as indexes, so this order has to match them.
    // Inserting a tab in the middle would make PageChanged load the wrong page.
    PCMain->addTab(FrMstRdt, "Last reading");
    PCMain->addTab(FrMstCnt, "Counters");
    PCMain->addTab(FrMstPch, "Progress check");
    PCMain->addTab(FrTh, "Thresholds");
    PCMain->addTab(TSChart, "Chart");
    PCMain->addTab(FrMstAddInf, "Additional information");
    PCMain->addTab(FrMstPict, "Pictures");
    PCMain->addTab(FrMstEvn, "Occurrences");

    // The occurrences page reports its selection here. The page check stops a late report from
    // enabling the actions while another page is shown.
    FrMstEvn->ActionState = [this](bool selected, bool selectAll) {
        if (PCMain->currentIndex() != pgOccurrences) return;
        AcEditDelete->setEnabled(selected);
        AcEditSelectAll->setEnabled(selectAll);
    };
    connect(AcEditDelete, &QAction::triggered, this, [this] {
        if (PCMain->currentIndex() == pgOccurrences) FrMstEvn->DeleteSelected();
    });
    connect(AcEditSelectAll, &QAction::triggered, this, [this] {
        if (PCMain->currentIndex() == pgOccurrences) FrMstEvn->SelectAll();
    });

    AcSetupMeter = new QAction("&Set up meter", this);
    AcUpdateChannel = new QAction(this);
    connect(BtnSetup, &QPushButton::clicked, AcSetupMeter, &QAction::trigger);
    connect(AcSetupMeter, &QAction::triggered, this, [this] { SetupMeterClicked(); });
    connect(AcUpdateChannel, &QAction::triggered, this, [this] { UpdateChannel(); });
    // The index also changes when code fills or sets the box; loading_ keeps those changes from
    // being taken as a user's choice of channel.
    connect(CBChannel, &QComboBox::currentIndexChanged, this, [this] {
        if (loading_) return;
        UpdateChannel();
    });
    connect(EdMSetup, &QLineEdit::textChanged, this, [this] { MeterSetupChanged(); });
    // clicked fires on a user's click and not on setChecked, so ticks set while loading leave
    // GeneralModified alone. The channel can't be changed while the point is active.
    connect(ChBActive, &QCheckBox::clicked, this, [this] {
        CBChannel->setEnabled(!ChBActive->isChecked() && CBChannel->count() > 0);
        GeneralModified = true;
    });
    connect(ChBRead, &QCheckBox::clicked, this, [this] { GeneralModified = true; });
    connect(EdSiteID, &QLineEdit::textEdited, this, [this](const QString& text) {
        SetCaption(text);
        GeneralModified = true;
        UpdateEditorActions();
    });
    connect(EdSiteID, &QLineEdit::editingFinished, this,
            [this] { CheckNameFree(EdSiteID, "Duplicate Site ID. Correct it, please."); });
    connect(PCMain, &QTabWidget::currentChanged, this, [this] { PageChanged(); });

    TiUpdate = new QTimer(this);
    // Every start begins the 500 ms anew, so a burst of change messages ends in one reload:
    // messages at 0, 200 and 400 ms reload once at about 900 ms.
    TiUpdate->setInterval(500);
    TiUpdate->setSingleShot(true);
    connect(TiUpdate, &QTimer::timeout, this, [this] { TiUpdateTimer(); });
    // The chart page depends on two entry points that may change while the editor is open, so its
    // visibility is worked out again on each change.
    connect(&TEntryPoints::Instance(), &TEntryPoints::Changed, this, [this] {
        const bool existing = Key().isValid() && !Key().isNull();
        PCMain->setTabVisible(pgChart, existing && TEntryPoints::Instance().Has(ep::kCreateChartFrame) &&
                                           TEntryPoints::Instance().Has(ep::kCreateQuickChart));
    });
    resize(780, 640);
    PageChanged();
}

TFoMstDetail::~TFoMstDetail() {
    // These pages read through the data module's connection, so they are closed while it still
    // exists, not later when Qt deletes them as children.
    FrMstEvn->Close();
    FrMstRdt->Close();
    FrMstCnt->Close();
    delete ChartFrame;
    // A negative id is a temporary one that no Save has released.
    if (pictureId_ < 0) TFrMstPict::FreePictureId(pictureId_);
}

// -1 stands for a new point: the key is invalid, null or not a number.
std::int64_t TFoMstDetail::PointId() const {
    bool ok = false;
    const std::int64_t id = Key().toLongLong(&ok);
    return Key().isValid() && !Key().isNull() && ok ? id : -1;
}

void TFoMstDetail::ReportError(const std::exception& e) {
    if (ExceptionHandling) ExceptionHandling->WriteToLog(e.what());
    ShowMessage(this, QMessageBox::Critical, QString::fromUtf8(e.what()));
}

void TFoMstDetail::FillLookups(TFoAMRDetail*) {
    loading_ = true;
    CBChannel->clear();
    QStringList names;
    for (const auto& c : dm_->QuChn()) names << Q(c.name);
    // The names are sorted for display, so a box index says nothing about the position in QuChn;
    // channels are looked up by name instead.
    names.sort(Qt::CaseInsensitive);
    CBChannel->addItems(names);
    CBChannel->setCurrentIndex(-1);
    CBChannel->setEnabled(CBChannel->count() > 0);
    loading_ = false;
}

void TFoMstDetail::SetCaption(const QString& site) {
    setWindowTitle(QString("%1 [%2]").arg("Meter", Key().isValid() && !Key().isNull() ? site : QString("New")));
}

bool TFoMstDetail::LoadRecord(const QVariant& key) {
    if (TFoAMRDetail::LoadRecord(key)) return true;
    const bool existing = key.isValid() && !key.isNull();
    SetCaption(EdSiteID->text());
    for (int p : {pgLastReading, pgCounters, pgProgress, pgThresholds, pgOccurrences})
        PCMain->setTabVisible(p, existing);
    PCMain->setTabVisible(pgChart, existing && TEntryPoints::Instance().Has(ep::kCreateChartFrame) &&
                                       TEntryPoints::Instance().Has(ep::kCreateQuickChart));
    // The chart belongs to the point loaded before, so it goes, and PageChanged builds a new one
    // when the chart page is next shown.
    delete ChartFrame;
    ChartFrame = nullptr;
    // The progress and threshold pages load the points in ids_, so it has to be set before
    // PageChanged runs.
    ids_ = {PointId()};
    // Zero means that no temporary id is held, so loading an empty record again reuses the one in
    // hand.
    if (!existing && pictureId_ == 0) pictureId_ = TFrMstPict::NewPictureId(DatabaseFolder());
    PCMain->setCurrentIndex(pgGeneral);
    // setCurrentIndex signals only a real change of page, so the direct call covers the case where
    // the general page was already in front.
    PageChanged();
    if (isVisible()) EdSiteID->setFocus();
    UpdateEditorActions();
    return false;
}

void TFoMstDetail::LoadFromDatabase() {
    loading_ = true;
    const std::int64_t id = PointId();
    const TRowSet row = dm_->QuGeneral(id);
    if (!row.rows.empty()) {
        ChBRead->setChecked(Flag(row, "RMTVISIBLE"));
        ChBReadAnother->setChecked(Flag(row, "TOURVISIBLE"));
        const std::pair<QLineEdit*, const char*> boxes[] = {
            {EdSiteID, "SITE"},       {EdSiteNo, "SITENO"},   {EdStreet, "STREET"},    {EdStreetNo1, "STREETNO1"},
            {EdStreetNo2, "STREETNO2"}, {EdCstNam, "CSTNAM"}, {EdCstAdd, "CSTADD"},    {EdSiteLct, "SITELCT"},
            {EdSiteRmk, "SITERMK"},   {EdSiteMtr, "SITEMTR"}, {EdSiteCst, "SITECST"}};
        for (const auto& [box, column] : boxes) box->setText(Q(Str(row, column)));
        meterSetup_ = LoadMeterSetup(static_cast<std::int32_t>(id), dm_->SeDetails());
        meterSetupNames_ = LoadMeterSetupNames(static_cast<std::int32_t>(id), dm_->SeDetails());
        const std::optional<std::int64_t> chn = Int(row, "ID_CHN");
        // A stored channel that is gone leaves the box empty and the point unticked, while
        // channelInUse_ keeps the stored id, so a save writes that id back unless another channel
        // is chosen.
        const TMstChannel* channel = chn ? dm_->ChannelById(*chn) : nullptr;
        if (channel) {
            CBChannel->setCurrentIndex(CBChannel->findText(Q(channel->name)));
            ChBActive->setChecked(Flag(row, "ACTIVE"));
        } else {
            CBChannel->setCurrentIndex(-1);
            ChBActive->setChecked(false);
        }
        lastReadout_ = Int(row, "ID_RDH").value_or(-1);
        // Set before UpdateChannel so that it finds the channel unchanged and returns before
        // checking the meter setup.
        channelInUse_ = chn.value_or(-1);
        UpdateStatus();
        UpdateChannel();
        EdMSetup->setText(Q(Str(row, "MTR_INFO")));
        // setText sends no signal when the text stays the same, so the state of the Active box is
        // worked out here in either case.
        MeterSetupChanged();
        // Loading can itself alter the Active tick, as when a point stored as active has lost its
        // channel. The difference counts as a change to save.
        GeneralModified = ChBActive->isChecked() != Flag(row, "ACTIVE");
    } else {
        ChBRead->setChecked(true);
        ChBReadAnother->setChecked(false);
        for (QLineEdit* e : {EdSiteID, EdSiteNo, EdStreet, EdStreetNo1, EdStreetNo2, EdCstNam, EdCstAdd, EdSiteLct,
                             EdSiteRmk, EdSiteMtr, EdSiteCst})
            e->clear();
        meterSetup_.clear();
        meterSetupNames_.clear();
        // loading_ blocks UpdateChannel during this branch, so the channel's setup text, id and
        // buttons are set by hand.
        if (CBChannel->currentIndex() < 0 && CBChannel->count() > 0) CBChannel->setCurrentIndex(0);
        const TMstChannel* channel = dm_->ChannelByName(CBChannel->currentText().toStdString());
        EdChSetup->setText(channel ? Q(channel->info) : QString());
        channelInUse_ = channel ? channel->id : -1;
        BtnSetup->setEnabled(channel != nullptr);
        AcSetupMeter->setEnabled(channel != nullptr);
        ChBActive->setChecked(false);
        ChBActive->setEnabled(false);
        EdMSetup->clear();
        lastReadout_ = -1;
        LblStatus->clear();
        GeneralModified = false;
    }
    CBChannel->setEnabled(!ChBActive->isChecked() && CBChannel->count() > 0);
    SetupModified = false;
    loading_ = false;
}

void TFoMstDetail::UpdateChannel() {
    const TMstChannel* channel =
        CBChannel->currentIndex() < 0 ? nullptr : dm_->ChannelByName(CBChannel->currentText().toStdString());
    if (!channel) {
        BtnSetup->setEnabled(false);
        AcSetupMeter->setEnabled(false);
        EdChSetup->clear();
        return;
    }
    BtnSetup->setEnabled(true);
    AcSetupMeter->setEnabled(true);
    EdChSetup->setText(Q(channel->info));
    ChBActive->setText(channel->type == 0   ? "Active (Meter will be read if is scheduled in some task)"
                       : channel->type == 1 ? "Active (Meter can be received)"
                                            : "Active");
    // The rest runs only for a real change of channel; picking the same one again neither checks
    // the setup nor marks the point as modified.
    if (channel->id == channelInUse_) return;
    channelInUse_ = channel->id;
    bool valid = false;
    // The setup may have been made for another driver, so the new channel's driver is asked
    // whether it accepts it. An exception counts as a refusal.
    try {
        const std::u16string setup = platform::Utf8ToUtf16(meterSetup_);
        valid = MrapiGetMeterInfo(channel->driverId, 0, setup.c_str(), 0);
    } catch (const std::exception&) {
        valid = false;
    }
    // Clearing the text runs MeterSetupChanged, which disables the Active box. meterSetup_ keeps
    // the old string, so the setup dialog still starts from it. A point without a setup gets no
    // message.
    if (!valid && !meterSetup_.empty()) {
        EdMSetup->clear();
        ShowMessage(this, QMessageBox::Critical, "Meter setup is not valid. Please, setup meter now.");
    }
    if (ChBActive->isChecked()) ChBActive->setChecked(valid);
    GeneralModified = true;
}

void TFoMstDetail::MeterSetupChanged() {
    const bool wasEnabled = ChBActive->isEnabled();
    const bool enabled = !EdMSetup->text().isEmpty() && CBChannel->currentIndex() >= 0;
    ChBActive->setEnabled(enabled);
    // The box is ticked only at the moment it becomes available: the first setup of a new point
    // turns it on, but a later setup doesn't bring back a tick the user has removed. When the box
    // becomes unavailable, its tick is left unchanged here.
    if (!wasEnabled) ChBActive->setChecked(enabled);
    CBChannel->setEnabled(!ChBActive->isChecked() && CBChannel->count() > 0);
}

void TFoMstDetail::SetupMeterClicked() {
    const TMstChannel* channel = dm_->ChannelByName(CBChannel->currentText().toStdString());
    if (!channel) return;
    // The dialog works on copies, so cancelling it or a failure leaves the current setup as it
    // was.
    std::string setup = meterSetup_, names = meterSetupNames_, summary;
    std::int32_t meterType = 0;
    try {
        if (!EditMeterSetup(channel->driverId, setup, names, meterType, summary)) return;
    } catch (const std::exception& e) {
        ReportError(e);
        return;
    }
    meterSetup_ = setup;
    meterSetupNames_ = names;
    QString text = Q(summary);
    if (text.size() > 127) text.truncate(127);
    EdMSetup->setText(text);
    SetupModified = true;
}

bool TFoMstDetail::NameTaken() { return dm_->QuNameCheck(S(EdSiteID), PointId()) > 0; }

void TFoMstDetail::UpdateEditorActions() {
    TFoAMRDetail::UpdateEditorActions();
    EnableSavingWhenNamed(EdSiteID);
}

bool TFoMstDetail::Save() {
    // Both checks come before the first write, so a missing name or a refused row ends the save
    // with nothing written.
    if (!AcceptName(EdSiteID, "Site ID must be filled.", "Duplicate Site ID. Correct it, please."))
        return false;
    if (!FrMstAddInf->CheckRows()) return false;
    const bool existing = PointId() >= 0;
    std::int64_t id = PointId();
    bool untick = false;
    try {
        if (GeneralModified || SetupModified) {
            TMstRecord r{S(EdSiteID),  S(EdSiteNo),  S(EdSiteMtr), S(EdSiteCst), S(EdStreet),  S(EdStreetNo1),
                         S(EdStreetNo2), S(EdCstNam), S(EdCstAdd),  S(EdSiteLct), S(EdSiteRmk), ChBActive->isChecked(),
                         channelInUse_ >= 0 ? std::optional<std::int64_t>(channelInUse_) : std::nullopt,
                         S(EdMSetup)};
            if (existing) {
                const bool stored = Flag(dm_->QuGeneral(id), "RMTVISIBLE");
                std::optional<bool> visible;
                // Ticking the box is a plain column update, but unticking goes through
                // DeleteMeters further down. With no change neither happens: stored on and still
                // ticked leaves RMTVISIBLE out of the UPDATE.
                if (stored != ChBRead->isChecked()) {
                    if (ChBRead->isChecked())
                        visible = true;
                    else
                        untick = true;
                }
                dm_->Update(id, r, visible);
            } else {
                // The id from the INSERT replaces -1, because the setup, pictures and additional
                // information below are stored under it.
                id = dm_->Insert(r);
            }
        }
        if (untick) {
            TUiDeleteUi ui(this, DatabaseFolder());
            // If DeleteMeters returns false the tick is put back, and the rest of the save goes
            // on.
            if (!DeleteMeters({static_cast<std::int32_t>(id)}, {ChBReadAnother->isChecked()}, dm_->SeDetails(), false,
                              true, ui))
                ChBRead->setChecked(true);
        }
        if (SetupModified) SaveMeterSetup(static_cast<std::int32_t>(id), dm_->SeDetails(), meterSetup_, meterSetupNames_);
        if (FrTh->IsModified()) FrTh->SaveChanges();
        // Pictures of a new point are handed over from the temporary id to the real one. The
        // temporary id is then freed and zeroed, so the destructor doesn't free it a second time.
        if (FrMstPict->IsModified() || !existing) {
            if (!existing && FrMstPict->LoadedId() == -5) FrMstPict->Load(DatabaseFolder(), pictureId_);
            FrMstPict->SaveChanges(id);
            if (!existing) {
                TFrMstPict::FreePictureId(pictureId_);
                pictureId_ = 0;
            }
        }
        FrMstAddInf->SaveChanges(id);
        // A failure here is only reported; the save goes on and can still return true.
        if (FrMstCnt->IsModified() && !FrMstCnt->SaveChanges())
            ShowMessage(this, QMessageBox::Critical, "The counters' active flags couldn't be saved.");
        if (FrMstPch->IsModified()) FrMstPch->SaveChanges();
    } catch (const std::exception& e) {
        ReportError(e);
        return false;
    }
    // The reload gives the editor the new id and shows the pages that a new point hides. It comes
    // before the flags are cleared because loading sets GeneralModified itself.
    if (!existing) LoadRecord(QVariant(qlonglong(id)));
    GeneralModified = false;
    SetupModified = false;
    NotifyChanged();
    return true;
}

void TFoMstDetail::UpdateStatus() {
    const TRowSet rows = dm_->QuStatus(PointId());
    QString text;
    int warnings = 0, infos = 0;
    const TDbValue* error = nullptr;
    const TDbValue* errorText = nullptr;
    // Rows come oldest first, so the first kind 0 gives the start of the error, and later ones are
    // passed over. Kinds 0, 1, 1, 2 give one error line and a line with 2 warnings and 1 info. A
    // kind that isn't an integer becomes -1 and counts nowhere.
    for (const auto& r : rows.rows) {
        const auto* kind = std::get_if<std::int64_t>(&r[0]);
        const int k = kind ? static_cast<int>(*kind) : -1;
        if (k == 0 && !error) {
            error = &r[1];
            errorText = &r[2];
        }
        if (k == 1) ++warnings;
        if (k == 2) ++infos;
    }
    QStringList lines;
    if (error) {
        const auto* d = std::get_if<std::string>(errorText);
        lines << QString("Meter is in error status since %1. Error description: %2.")
                     .arg(DbTimeToLocalText(*error), d ? Q(*d) : QString());
    } else {
        lines << "Meter status OK (no errors).";
    }
    if (warnings > 0 && infos > 0)
        lines << QString("Meter reports %1 warning(s) and %2 info(s).").arg(warnings).arg(infos);
    else if (warnings > 0)
        lines << QString("Meter reports %1 warning(s).").arg(warnings);
    else if (infos > 0)
        lines << QString("Meter reports %1 info(s).").arg(infos);
    // One line each, nothing before the second line's first word.
    text = lines.join('\n');
    LblStatus->setText(text);
}

void TFoMstDetail::PageChanged() {
    // The occurrences page is closed on any page change and opened again only by its own case
    // below.
    FrMstEvn->Close();
    const int page = PCMain->currentIndex();
    const std::int64_t id = PointId();
    try {
        switch (page) {
            case pgLastReading:
                // A readout taken while another page was shown counts too.
                if (id >= 0) lastReadout_ = Int(dm_->QuGeneral(id), "ID_RDH").value_or(-1);
                FrMstRdt->Load(dm_->SeDetails(), lastReadout_);
                break;
            case pgCounters: FrMstCnt->Load(dm_->SeDetails(), id); break;
            case pgProgress: FrMstPch->LoadMeters(dm_->SeDetails(), ids_); break;
            case pgThresholds: FrTh->LoadMeters(dm_->SeDetails(), ids_); break;
            case pgChart:
                // The chart is made once and kept until LoadRecord drops it. A negative result
                // from the quick chart call, or an absent entry point, leaves no frame, and the
                // next visit tries again.
                if (!EdMSetup->text().isEmpty()) {
                    LblNoChart->hide();
                    if (!ChartFrame) {
                        using TQuick = int(const std::string&, int, const std::vector<std::int32_t>&, bool);
                        using TFrame = QWidget*(QWidget*, const std::string&, int);
                        const auto quick = TEntryPoints::Instance().Get<TQuick>(ep::kCreateQuickChart);
                        const auto frame = TEntryPoints::Instance().Get<TFrame>(ep::kCreateChartFrame);
                        if (quick && frame) {
                            const int chart = quick(DatabaseFolder(), 0, {static_cast<std::int32_t>(id)}, false);
                            ChartFrame = chart >= 0 ? frame(TSChart, DatabaseFolder(), chart) : nullptr;
                            if (ChartFrame) TSChart->layout()->addWidget(ChartFrame);
                        }
                    }
                } else {
                    LblNoChart->show();
                }
                break;
            case pgAddInf: FrMstAddInf->Load(dm_->SeDetails(), id); break;
            case pgPictures: FrMstPict->Load(DatabaseFolder(), id >= 0 ? id : pictureId_); break;
            case pgOccurrences: FrMstEvn->Load(dm_->SeDetails(), 1, id); break;
            default: break;
        }
    } catch (const std::exception& e) {
        ReportError(e);
    }
    // On the occurrences page the frame itself sets these two actions through ActionState.
    if (page != pgOccurrences) {
        AcEditDelete->setEnabled(false);
        AcEditSelectAll->setEnabled(false);
    }
}

bool TFoMstDetail::event(QEvent* e) {
    if (const TAMRMessageEvent* m = AsAMRMessage(e); m && m->Msg() == WM_AMR_DATACHANGED) {
        const auto kind = static_cast<TAMRObjectKind>(m->WParam());
        if (kind == okReadings) {
            // Readings go on to the chart frame, and the editor's own pages are not reloaded for
            // them.
            if (ChartFrame) PostAMRMessage(ChartFrame, m->Msg(), m->WParam(), m->LParam());
            return true;
        }
        if (kind == okOccurrences && PointId() >= 0) UpdateStatus();
        const int page = PCMain->currentIndex();
        // Only a change that concerns the shown page starts the timer; the last reading, counters
        // and occurrences pages load again anyway when they are next opened.
        if (((page == pgLastReading || page == pgCounters) && kind == okMeters) ||
            (page == pgOccurrences && kind == okOccurrences)) {
            pendingKind_ = kind;
            TiUpdate->start();
        }
        return true;
    }
    return TFoAMRDetail::event(e);
}

void TFoMstDetail::TiUpdateTimer() {
    TiUpdate->stop();
    const int page = PCMain->currentIndex();
    try {
        // The page is checked again because the user may have moved on during the wait; the new
        // page has then been loaded by PageChanged.
        if (pendingKind_ == okMeters && page == pgLastReading) {
            lastReadout_ = Int(dm_->QuGeneral(PointId()), "ID_RDH").value_or(-1);
            FrMstRdt->Load(dm_->SeDetails(), lastReadout_);
            FrMstRdt->Refresh(lastReadout_);
        } else if (pendingKind_ == okMeters && page == pgCounters) {
            FrMstCnt->Rebuild();
        } else if (pendingKind_ == okOccurrences && page == pgOccurrences) {
            FrMstEvn->Refresh();
        }
    } catch (const std::exception& e) {
        ReportError(e);
    }
}

void TFoMstDetail::UnitsChanged() {
    // The chart gets its own message. The posted okMeters change comes back through event, so the
    // last reading or counters page reloads if it is shown.
    if (ChartFrame) PostAMRMessage(ChartFrame, WM_AMR_COUNTERUNITSCHANGED, 0, 0);
    PostAMRMessage(this, WM_AMR_DATACHANGED, okMeters, -1);
}

void TFoMstDetail::CountersChanged() {
    if (ChartFrame) PostAMRMessage(ChartFrame, WM_AMR_COUNTERNAMESCHANGED, 0, 0);
    PostAMRMessage(this, WM_AMR_DATACHANGED, okMeters, -1);
}

void TFoMstDetail::ApplyStyles() {
    TFoAMRDetail::ApplyStyles();
    if (PCMain->currentIndex() == pgOccurrences) FrMstEvn->ApplyStyles();
}

void TFoMstDetail::ReloadAfterExternalEdit() {
    ShowMessage(this, QMessageBox::Information, "Setup for this meter was changed a will be reloaded.");
    const std::int32_t id = static_cast<std::int32_t>(PointId());
    // Only the setup and its text are read again, and an unsaved setup is replaced; the other
    // boxes keep what has been typed.
    meterSetup_ = LoadMeterSetup(id, dm_->SeDetails());
    meterSetupNames_ = LoadMeterSetupNames(id, dm_->SeDetails());
    EdMSetup->setText(Q(Str(dm_->QuGeneral(id), "MTR_INFO")));
    MeterSetupChanged();
    SetupModified = false;
}

void TFoMstDetail::NewRecord() { TFoAMRDetail::ShowDetail<TFoMstDetail>(QVariant(), DatabaseFolder(), ParentFrame()); }

bool TFoMstDetail::CanClose() {
    const bool pages = FrTh->IsModified() || FrMstPict->IsModified() || FrMstAddInf->IsModified() ||
                       FrMstCnt->IsModified() || FrMstPch->IsModified();
    if (!GeneralModified && !SetupModified && !pages) return true;
    switch (AskSaveChanges(this)) {
        // A failed save returns false, so the editor stays open for correction.
        case QMessageBox::Yes: return Save();
        case QMessageBox::No:
            // The reload may set GeneralModified, so both flags are cleared after it.
            LoadFromDatabase();
            FrTh->CancelChanges();
            FrMstPict->CancelChanges();
            FrMstAddInf->ClearModified();
            FrMstCnt->ClearModified();
            FrMstPch->ClearModified();
            GeneralModified = false;
            SetupModified = false;
            return true;
        default: return false;
    }
}

void TFoMstDetail::DropChanges() {
    // The general boxes are not read again here, unlike the No answer in CanClose; they keep their
    // text and only stop counting as modified.
    FrMstPict->CancelChanges();
    FrTh->ClearModified();
    FrMstAddInf->ClearModified();
    FrMstCnt->ClearModified();
    FrMstPch->ClearModified();
    GeneralModified = false;
    SetupModified = false;
}

void TFoMstDetail::Timer1Timer() { FocusOnGeneral(EdSiteID); }

}  // namespace ui
