// The reading on demand and the quick export set of the objects selected in
// the channels or groupings list. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {
class TDbConnection;
}

namespace ui {

// A reading task for the objects (selection mode 2 channels, 3 groupings), by
// the default settings or, with askSettings, by the chosen task specifications.
void ReadOnceOnDemand(engine::TDbConnection& db, const std::vector<std::int64_t>& keys, int selectionMode,
                      bool askSettings);

// A quick export set of the objects (kind 1 channels, 2 groupings), shown.
void ShowQuickExportSet(const std::string& folder, int kind, const std::vector<std::int64_t>& keys);

}  // namespace ui
