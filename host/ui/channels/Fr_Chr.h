// The lists of chart definitions (TFrChr) and export-set definitions
// (TFrExp, Fr_Exp.h): both over a shared list of the main data module, with
// New and Edit through the chart/export-set wizard and Open through the chart
// or export window. Those windows are entry points of other units: New, Edit
// and Open stay disabled until they are registered. Main thread only.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "host/ui/frames/Fr_AMRMainGridFrame.h"

namespace engine {
class TSharedQuery;
}

namespace ui {

class TListRows;

// What differs between the two lists.
struct TDefinitionListKind {
    engine::TSharedQuery* sharedQuery;
    const char* newCaption;
    const char* editCaption;
    const char* openCaption;
    const char* wizardEntry;  // int(const std::string& folder, int id)
    const char* windowEntry;  // void(const std::string& folder, int id)
    const TcxStyle* (*rowStyle)();
    const char* deleteQuestion;
    // False when some of the definitions stayed.
    bool (*deleteRoutine)(TAMRMainGridFrame* frame, const std::vector<std::int32_t>& ids);
};

class TFrDefinitionList : public TAMRMainGridFrame {
    Q_OBJECT
public:
    TFrDefinitionList(QWidget* dockPanel, engine::TAMRObjectKind kind, const TDefinitionListKind& what);
    ~TFrDefinitionList() override;
    void UpdateFrameActions() override;
    void DeleteSelected() override;

    QAction* AcNew;
    QAction* AcEdit;
    QAction* AcOpen;

private:
    std::string Folder() const;
    void New();
    void Edit();
    void Open();
    TDefinitionListKind what_;
    // A child object: the grid's rows outlive the base's destruction.
    TListRows* rows_;
};

class TFrChr : public TFrDefinitionList {
    Q_OBJECT
public:
    TFrChr(QWidget* dockPanel, engine::TAMRObjectKind kind);
};

void RegisterChartsFrameClass();

}  // namespace ui
