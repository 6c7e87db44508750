// The editor of one metering point, new or existing: its billing data, its
// channel and meter setup (edited with the driver's own dialog, stored on
// save), its Active and reader flags and its status from the open
// occurrences, with the pages of its last readout, counters, progress check,
// thresholds, chart, additional information, pictures and occurrences.
// Main thread only; the editor works on its own connection.
#pragma once

#include "host/ui/points/Dm_MstDetail.h"
#include "host/ui/frames/Fo_AMRDetail.h"

#include <QVariant>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class TFrMstAddInf;
class TFrMstCnt;
class TFrMstEvn;
class TFrMstPch;
class TFrMstPict;
class TFrMstRdt;
class TFrTh;

class TFoMstDetail : public TFoAMRDetail {
    Q_OBJECT
public:
    TFoMstDetail(TAMRMainGridFrame* parentFrame, std::string databaseFolder);
    ~TFoMstDetail() override;

    enum TPage { pgGeneral, pgLastReading, pgCounters, pgProgress, pgThresholds, pgChart, pgAddInf, pgPictures,
                 pgOccurrences };

    void ApplyStyles() override;
    void UnitsChanged() override;
    void CountersChanged() override;
    bool CanClose() override;
    void UpdateEditorActions() override;
    bool LoadRecord(const QVariant& key) override;
    bool Save() override;
    bool NameTaken() override;
    void LoadFromDatabase() override;
    void NewRecord() override;
    void ReloadAfterExternalEdit() override;
    void FillLookups(TFoAMRDetail* editor) override;

    // The point was deleted: nothing is asked or saved when the window closes.
    void DropChanges();
    TDmMstDetail& Dm() { return *dm_; }
    std::int64_t PointId() const;
    const std::string& MeterSetup() const { return meterSetup_; }
    std::int64_t ChannelInUse() const { return channelInUse_; }
    std::int64_t LastReadout() const { return lastReadout_; }

    QLineEdit* EdSiteID;
    QLineEdit* EdSiteNo;
    QLineEdit* EdStreet;
    QLineEdit* EdStreetNo1;
    QLineEdit* EdStreetNo2;
    QLineEdit* EdCstNam;
    QLineEdit* EdCstAdd;
    QLineEdit* EdSiteLct;
    QLineEdit* EdSiteRmk;
    QLineEdit* EdSiteMtr;
    QLineEdit* EdSiteCst;
    QComboBox* CBChannel;
    QLineEdit* EdChSetup;
    QLineEdit* EdMSetup;
    QPushButton* BtnSetup;
    QLabel* LblStatus;
    QCheckBox* ChBActive;
    QCheckBox* ChBRead;
    QCheckBox* ChBReadAnother;
    QAction* AcSetupMeter;
    QAction* AcUpdateChannel;
    QTimer* TiUpdate;

    TFrMstRdt* FrMstRdt;
    TFrMstCnt* FrMstCnt;
    TFrMstPch* FrMstPch;
    TFrTh* FrTh;
    QWidget* TSChart;
    QLabel* LblNoChart;
    TFrMstAddInf* FrMstAddInf;
    TFrMstPict* FrMstPict;
    TFrMstEvn* FrMstEvn;
    QWidget* ChartFrame = nullptr;

protected:
    bool event(QEvent* e) override;
    void Timer1Timer() override;

private:
    void UpdateChannel();
    void MeterSetupChanged();
    void SetupMeterClicked();
    void UpdateStatus();
    void PageChanged();
    void TiUpdateTimer();
    void SetCaption(const QString& site);
    void ReportError(const std::exception& e);

    TDmMstDetail* dm_;
    std::int64_t channelInUse_ = -1;
    std::int64_t lastReadout_ = -1;
    std::int64_t pictureId_ = 0;  // the pictures' id of a point not saved yet
    std::string meterSetup_;
    std::string meterSetupNames_;
    std::vector<std::int64_t> ids_;
    engine::TAMRObjectKind pendingKind_ = 0;
    bool loading_ = false;
};

}  // namespace ui
