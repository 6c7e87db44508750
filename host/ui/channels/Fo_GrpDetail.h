// The grouping editor: name and description on the General page, the
// members on the Meters page (TFrGrpMst), loaded the first time that page is
// shown or an add or delete action runs. Save writes the general fields and
// then the member list. Main thread only, on the editor's own connection.
#pragma once

#include "host/ui/channels/Dm_GrpDetail.h"
#include "host/ui/frames/Fo_AMRDetail.h"

class QLineEdit;

namespace ui {

class TFrGrpMst;

class TFoGrpDetail : public TFoAMRDetail {
    Q_OBJECT
public:
    TFoGrpDetail(TAMRMainGridFrame* parentFrame, const std::string& databaseFolder);
    ~TFoGrpDetail() override;

    TDmGrpDetail& Dm() const { return *static_cast<TDmGrpDetail*>(DataModule.get()); }

    bool CanClose() override;
    void UpdateEditorActions() override;
    bool LoadRecord(const QVariant& key) override;
    bool Save() override;
    bool NameTaken() override;
    void LoadFromDatabase() override;
    void NewRecord() override;
    void ReloadAfterExternalEdit() override {}

    QLineEdit* EdName;
    QLineEdit* EdDescr;
    QWidget* TSDetails;
    TFrGrpMst* FrGrpMst;
    QAction* AcEditAddMeters;
    QAction* AcEditAddChannels;
    QTimer* TiUpdate;

protected:
    bool event(QEvent* e) override;
    void Timer1Timer() override;

private:
    std::int64_t Id() const;
    std::string KeyText() const;
    void Caption();
    void NameExit();
    void PageChange();
    void LoadMembersIfNeeded();
    void SetPageActions(bool selected, bool selectAll);
};

}  // namespace ui
