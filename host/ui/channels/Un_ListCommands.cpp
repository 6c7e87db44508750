/*
 * Turns the objects selected in a list into a reading task, or into a quick export set that is
 * shown at once.
 */
#include "host/ui/channels/Un_ListCommands.h"

#include "host/engine/tasks/Un_Scheduler.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/channels/Un_ListUi.h"

namespace ui {

using namespace engine;

void ReadOnceOnDemand(TDbConnection& db, const std::vector<std::int64_t>& keys, int selectionMode,
                      bool askSettings) {
    if (keys.empty()) return;
    TReadingChoice reading;
    // Used as it stands when no settings are asked for; a dismissed settings question ends the
    // call before a task is created.
    reading.modes[0] = 1;
    if (askSettings) {
        const auto chosen = AskReadingChoice(ToIds(keys), selectionMode);
        if (!chosen) return;
        reading = *chosen;
    }
    CreateReadingOnDemandTask(db, keys, selectionMode, reading.readoutType, reading.modes[0],
                              reading.modes[1], reading.modes[2], reading.retryCount, 1);
}

void ShowQuickExportSet(const std::string& folder, int kind, const std::vector<std::int64_t>& keys) {
    TEntryPoints& entries = TEntryPoints::Instance();
    const auto create = entries.Get<int(const std::string&, int, const std::vector<std::int32_t>&, bool)>(
        ep::kCreateQuickExportSet);
    const auto show = entries.Get<void(const std::string&, int)>(ep::kShowExportSet);
    // Both entry points are checked before either is called, so no set is created that could not
    // then be shown.
    if (!create || !show || keys.empty()) return;
    const int id = create(folder, kind, ToIds(keys), true);
    show(folder, id);
}

}  // namespace ui
