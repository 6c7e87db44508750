// One registry of the entry points into the wizards, charts, export windows,
// the text import and the task frames: the windows that open them look them
// up by name, and the units that build those windows register them at start.
//
// An action bound to an entry (BindAction) is enabled only while the entry is
// registered, so a command whose window is not part of the program stays
// disabled and goes live once the window registers. Each entry has the
// signature given beside its name; Get of a name registered with another
// signature gives an empty function. The client frame of the Tasks folder
// registers through RegisterFrameClass of the navigation tree, as every list
// frame does. Main thread only.
#pragma once

#include "host/engine/gridexport/Un_GridExportSource.h"

#include <QObject>
#include <QPointer>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QWidget;

namespace ui {

class TAMRMainGridFrame;
class TAMRDetailFrame;

// What a reading-on-demand request answers: readout type, three readout
// modes, retry count.
struct TReadingChoice {
    std::uint8_t readoutType = 0;
    std::uint8_t modes[3] = {0, 0, 0};
    int retryCount = 0;
};

namespace ep {
// bool() - "Channel scanning wizard..."; true when the meter wizard should follow.
inline constexpr const char* kChannelScanWizard = "TDiChnCnfWzr.Execute";
// bool(bool offerTaskOption) - "Meter scanning wizard...".
inline constexpr const char* kMeterScanWizard = "TDiMtrCnfWzr.Execute";
// void(const std::vector<std::int32_t>& channelIds)
inline constexpr const char* kShowMeterScanWizard = "ShowMeterScanWizard";
// void() - "Channel drivers...".
inline constexpr const char* kChannelDriversDialog = "ShowChannelDriversDialog";
// void(TAMRMainGridFrame* tasksFrame) - "Task configuration wizard..." on the tasks list.
inline constexpr const char* kTaskConfigurationWizard = "TFrSch.AcNewExecute";
// int(int taskId) - the three steps of a task's set-up (-1 for a new task's
// schedule); the task id, or -1 when the user cancelled.
inline constexpr const char* kEditSchedule = "TDiScheduleWzr.EditSchedule";
inline constexpr const char* kEditTaskMeters = "TDiTskMtrWzr.EditTaskMeters";
inline constexpr const char* kEditTaskExport = "TDiTskExpWzr.EditTaskExport";
// std::optional<TReadingChoice>(const std::vector<std::int32_t>& ids, int selectionMode)
inline constexpr const char* kAskReadingSpecification = "TDiTskMtrWzr.AskReadingSpecification";
// std::optional<std::vector<std::int32_t>>()
inline constexpr const char* kSelectMeters = "TDiTskMtrWzr.SelectMeters";
inline constexpr const char* kSelectChannels = "TDiTskMtrWzr.SelectChannels";
// int(int receiverId) - the saved receiver's id, -1 on Cancel.
inline constexpr const char* kReceiverWizard = "TDiRcvWzr.Execute";
// int(const std::string& folder, int objectKind, const std::vector<std::int32_t>& ids, bool firstCounterOnly)
inline constexpr const char* kCreateQuickChart = "TDiChrExpWzr.CreateQuickChart";
inline constexpr const char* kCreateQuickExportSet = "TDiChrExpWzr.CreateQuickExportSet";
// int(const std::string& folder, int id)
inline constexpr const char* kEditChart = "TDiChrExpWzr.EditChart";
inline constexpr const char* kEditExportSet = "TDiChrExpWzr.EditExportSet";
// void(const std::string& folder, int id)
inline constexpr const char* kShowChart = "TFoChart.ShowChart";
inline constexpr const char* kShowExportSet = "TFoExport.ShowExportSet";
// QWidget*(QWidget* owner, const std::string& folder, int chartId) - a chart frame.
inline constexpr const char* kCreateChartFrame = "TFrChart.Create";
// void(QWidget* owner, const engine::IGridExportSource& grid, const std::string& settingsKey)
inline constexpr const char* kGridExport = "ShowGridExportDialog";
// void(const std::string& registrySection) - the meter import.
inline constexpr const char* kMeterImport = "TDiMtrImp.Execute";
// TAMRDetailFrame*(TAMRMainGridFrame* owner, bool receiverMode) - the task and receiver detail pane.
inline constexpr const char* kTaskDetailPane = "TFrDetSch.Create";
// TFoAMRDetail*(const QVariant& key, const std::string& databaseFolder) - the metering-point or channel
// editor of the key, opened (or brought forward) without a parent frame.
inline constexpr const char* kShowMeterEditor = "TFoMstDetail.ShowDetail";
inline constexpr const char* kShowChannelEditor = "TFoChnDetail.ShowDetail";
// void(QWidget* editor, int objectKind) - the help topic of a record editor of that kind.
inline constexpr const char* kShowEditorHelp = "TFoAMRDetail.ShowHelp";
}  // namespace ep

class TEntryPoints : public QObject {
    Q_OBJECT
public:
    static TEntryPoints& Instance();

    template <class F>
    void Register(const std::string& name, std::function<F> entry) {
        entries_[name] = std::move(entry);
        emit Changed(QString::fromStdString(name));
    }
    void Unregister(const std::string& name);
    bool Has(const std::string& name) const;

    template <class F>
    std::function<F> Get(const std::string& name) const {
        const auto it = entries_.find(name);
        if (it == entries_.end()) return {};
        if (const auto* f = std::any_cast<std::function<F>>(&it->second)) return *f;
        return {};
    }

    // The action is enabled while the entry is there and available() (when
    // given) holds.
    void BindAction(QAction* action, const std::string& name, std::function<bool()> available = {});

signals:
    void Changed(const QString& name);

private:
    TEntryPoints() = default;
    std::map<std::string, std::any> entries_;
};

using TGridExportEntry = void(QWidget* owner, const engine::IGridExportSource& grid, const std::string& settingsKey);

// The export of a grid: the one place the list frames and detail panes
// export through. False when no export dialog is registered.
// The task meter wizard's answer for reading the objects on demand
// (selectionMode 1 points, 2 channels, 3 groupings); nullopt when the wizard
// is not registered or the user cancels.
std::optional<TReadingChoice> AskReadingChoice(const std::vector<std::int32_t>& ids, int selectionMode);

bool RunGridExport(QWidget* owner, const engine::IGridExportSource& grid, const std::string& settingsKey);

}  // namespace ui
