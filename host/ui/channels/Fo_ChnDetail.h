// The channel editor: name, driver, description, the setup through the
// driver's own dialog, the active flag, what the chosen driver provides, the
// channel's status from its open occurrences, its metering points (Meters
// page) and its occurrences (Occurrences page).
//
// The occurrences page is built elsewhere: it is made through the entry point
// ep::kCreateOccurrencesPage, and without it the editor has no Occurrences
// page. The metering-point editor opens through ep::kShowMeterEditor.
// A channel whose driver is not installed opens with its stored fields, no
// driver chosen and every capability off; saving it keeps its stored driver.
// Main thread only, on the editor's own connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/ui/channels/Dm_ChnDetail.h"
#include "host/ui/frames/Fo_AMRDetail.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class TDbGridView;

// What the channel editor needs of an occurrences page.
class IOccurrencesPage {
public:
    virtual ~IOccurrencesPage() = default;
    virtual QWidget* Widget() = 0;
    // The page reports whether rows are selected and whether Select all can run.
    virtual void SetActionStateRoutine(std::function<void(bool selected, bool selectAll)> routine) = 0;
    // origin 2: a channel.
    virtual void Load(engine::TDbConnection& db, int origin, std::int64_t id) = 0;
    virtual void Refresh(std::int64_t id) = 0;
    virtual void DeleteSelected() = 0;
    virtual void SelectAll() = 0;
    virtual void ApplyStyles() = 0;
    virtual void Close() = 0;
};

namespace ep {
// IOccurrencesPage*(QWidget* parent) - the caller owns the page.
inline constexpr const char* kCreateOccurrencesPage = "TFrMstEvn.Create";
}  // namespace ep

class TFoChnDetail : public TFoAMRDetail {
    Q_OBJECT
public:
    TFoChnDetail(TAMRMainGridFrame* parentFrame, const std::string& databaseFolder);
    ~TFoChnDetail() override;

    TDmChnDetail& Dm() const { return *static_cast<TDmChnDetail*>(DataModule.get()); }

    void ApplyStyles() override;
    void UnitsChanged() override;
    void UpdateEditorActions() override;
    bool LoadRecord(const QVariant& key) override;
    bool Save() override;
    bool NameTaken() override;
    void LoadFromDatabase() override;
    void NewRecord() override;
    void ReloadAfterExternalEdit() override;
    void FillLookups(TFoAMRDetail* editor) override;

    // The driver id of the chosen item; 0 for none.
    std::int32_t ChosenDriverId() const;
    // Chooses the driver of that id (none when it is not listed).
    void ChooseDriver(std::int32_t driverId);
    // The driver's dialog on the editor's setup ("&Set up channel").
    void SetupChannelExecute();
    // Whether a capability indicator shows "provided".
    static bool Provided(const QLabel* indicator);

    QWidget* TSMeters;
    QWidget* TSEvents;
    QLineEdit* EdName;
    QComboBox* CBDriver;
    QLineEdit* EdDescr;
    QLabel* Img;
    QLabel* ImImmediate;
    QLabel* ImBuffered;
    QLabel* ImLogged;
    QLabel* ImSingle;
    QLabel* ImRepeated;
    QAction* AcSetupChannel;
    QPushButton* BtnSetup;
    QLineEdit* EdInfo;
    QLabel* LblStatus;
    QCheckBox* ChBActive;
    QLabel* LblMeterCount;
    TDbGridView* cxGridMtr;
    IOccurrencesPage* FrMstEvn() const { return events_.get(); }
    QTimer* TiUpdate;

    std::string SetupText;
    std::string SetupNames;

protected:
    bool event(QEvent* e) override;
    void Timer1Timer() override;

private:
    std::int64_t Id() const;
    void Caption();
    void NameExit();
    // Remembers the driver, summary and setup-modified flag that the held
    // setup belongs to (at load, after a setup, after saving), so that choosing
    // that driver again brings them back. Moving the focus never does.
    void DriverEnter();
    void DriverChange();
    void InfoChange();
    void UpdateCapabilities();
    void PageChange();
    void SetPageActions(bool selected, bool selectAll);
    void TiUpdateTimer();
    void MetersDblClick();

    std::unique_ptr<IOccurrencesPage> events_;
    std::optional<TChannelRow> stored_;
    // At entry into the driver box.
    std::int32_t enteredDriver_ = 0;
    std::string enteredInfo_;
    bool enteredSetupModified_ = false;
    bool infoWasEnabled_ = false;
    bool loading_ = false;
    std::intptr_t changedKind_ = 0;
    std::int64_t changedId_ = -1;
};

}  // namespace ui
