/*
 * Runs the choice of a database folder. The model loads the recent folders from the settings, the
 * window edits its selection, and GetSelection turns that into a path, browsing or creating a
 * database where needed. The loop in ShowSelectDatabaseDialog accepts only an existing folder and
 * otherwise reports the path and shows the window again. At the end the list is saved.
 */
#include "host/engine/settings/Un_SelDb.h"

#include <algorithm>

#include "framework/Un_ParamsDescription.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/settings/Un_Registry.h"

namespace engine {

namespace fs = std::filesystem;

std::string InvalidDatabasePathText(const std::string& folder) {
    return "Database path " + folder + " is invalid. Please select another path.";
}

bool CreateDatabaseInFolder(const fs::path& folder) {
    return CreateDatabaseStructure(folder);
}

TDiSelDbModel::TDiSelDbModel(TRovRegIniFile& registry, fs::path initialFolder, bool allowCreate,
                             TCreateDatabaseCallback create)
    : registry_(registry),
      initialFolder_(std::move(initialFolder)),
      allowCreate_(allowCreate),
      create_(std::move(create)) {
    items_.emplace_back(kOtherFolders);
    // The size includes item 0, so reading stops at ten entries, nine of them folders. Empty items
    // are dropped.
    for (std::string& f : mrapi::ReadCommaText(registry_.ReadString(kSelDbSection, kSelDbValue, "")))
        if (!f.empty() && items_.size() <= kMaxRecentDatabases) items_.push_back(std::move(f));
}

// Starts at 1, so the "Other folders..." entry never matches a folder. Paths are compared as exact
// text: /db and /db/ are two entries.
int TDiSelDbModel::IndexOf(const fs::path& folder) const {
    const std::string text = folder.string();
    for (std::size_t i = 1; i < items_.size(); ++i)
        if (items_[i] == text) return static_cast<int>(i);
    return -1;
}

void TDiSelDbModel::AddToMru(const fs::path& folder) {
    // A folder already listed keeps its place; it does not move to the top.
    if (IndexOf(folder) >= 0) return;
    items_.insert(items_.begin() + 1, folder.string());
    if (items_.size() > kMaxRecentDatabases + 1) items_.pop_back();
}

void TDiSelDbModel::RemoveFromMru(const fs::path& folder) {
    const int i = IndexOf(folder);
    if (i < 0) return;
    items_.erase(items_.begin() + i);
    // Keeps the selection on the same folder: with item 4 selected, removing item 2 makes it item
    // 3. Removing the selected item leaves none selected.
    if (selected_ == i)
        selected_ = -1;
    else if (selected_ > i)
        --selected_;
}

void TDiSelDbModel::PrepareShow() {
    if (!allowCreate_) createNew_ = false;
    selected_ = -1;
    if (initialFolder_.empty()) return;
    if (IndexOf(initialFolder_) < 0 && fs::is_directory(initialFolder_)) AddToMru(initialFolder_);
    // Looked up after the insertion, which shifts the items. It stays -1 when the folder is
    // neither listed nor existing.
    selected_ = IndexOf(initialFolder_);
}

fs::path TDiSelDbModel::GetSelection(ISelectDatabaseUi& ui) {
    if (!createNew_) {
        // A listed folder is returned unchecked; the calling loop tests that it exists. Index 0 or
        // -1 leads to browsing instead.
        if (selected_ >= 1 && selected_ < static_cast<int>(items_.size()))
            return items_[static_cast<std::size_t>(selected_)];
        const auto chosen = ui.BrowseForFolder(initialFolder_, false);
        if (!chosen || !IsDatabaseFolder(*chosen)) return {};
        AddToMru(*chosen);
        return *chosen;
    }
    const auto chosen = ui.BrowseForFolder({}, true);
    // The order matters: the callback runs last, and only on a folder that exists. A folder enters
    // the list only after its database was created.
    if (!chosen || !fs::is_directory(*chosen) || !create_ || !create_(*chosen)) return {};
    AddToMru(*chosen);
    return *chosen;
}

void TDiSelDbModel::Save() {
    // Item 0 is the fixed entry and is left out, since the constructor adds it again.
    registry_.WriteString(kSelDbSection, kSelDbValue,
                          mrapi::WriteCommaText(std::vector<std::string>(items_.begin() + 1, items_.end())));
}

fs::path ShowSelectDatabaseDialog(ISelectDatabaseUi& ui, const TDbConnection& db, bool allowCreate,
                                  TCreateDatabaseCallback create, TRovRegIniFile& registry) {
    fs::path folder;
    // Lives outside the try block so that the list can still be saved after a failure; it stays
    // empty if the failure came before the model was built.
    std::optional<TDiSelDbModel> model;
    try {
        fs::path initial = db.Directory();
        if (!initial.empty() && !fs::is_directory(initial)) initial.clear();
        model.emplace(registry, initial, allowCreate, std::move(create));
        model->PrepareShow();
        while (true) {
            if (!ui.ShowModal(*model)) {
                // The variable may still hold a path rejected in an earlier round.
                folder.clear();
                break;
            }
            folder = model->GetSelection(ui);
            if (!folder.empty() && fs::is_directory(folder)) break;
            // Does nothing for an empty path, as empty items are never listed.
            model->RemoveFromMru(folder);
            ui.ShowError(InvalidDatabasePathText(folder.string()));
        }
    } catch (const std::exception& e) {
        ui.ShowError(e.what());
        folder.clear();
    }
    // The list is written back however the window ended.
    if (model) {
        // A failed save is shown but does not discard the folder already chosen.
        try {
            model->Save();
        } catch (const std::exception& e) {
            ui.ShowError(e.what());
        }
    }
    return folder;
}

}  // namespace engine
