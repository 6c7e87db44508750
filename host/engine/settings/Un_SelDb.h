// The logic of the database selection window: the recently used database
// folders, what the window's choice stands for, and the loop that runs the
// window until it yields an existing folder or is cancelled.
//
// The window itself (and the folder-selection dialog and the error box) is
// the ISelectDatabaseUi the caller hands in; tests use a fake. Main thread.
//
// The recent folders are kept in the settings store, section "TDiSelDb",
// value "Databases", as one comma text (items holding a blank, a comma or a
// quote are quoted). Item 0 of the list is always "Other folders...", items
// 1..9 the recent folders, newest first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class TDbConnection;
class TRovRegIniFile;

inline constexpr std::string_view kOtherFolders = "Other folders...";
inline constexpr std::string_view kSelDbSection = "TDiSelDb";
inline constexpr std::string_view kSelDbValue = "Databases";
inline constexpr std::size_t kMaxRecentDatabases = 9;

// "Database path %s is invalid. Please select another path."
std::string InvalidDatabasePathText(const std::string& folder);

// Creates the database structure in a folder; false when it could not.
using TCreateDatabaseCallback = std::function<bool(const std::filesystem::path&)>;
// The program's callback: the schema of a new database.
bool CreateDatabaseInFolder(const std::filesystem::path& folder);

class TDiSelDbModel;

class ISelectDatabaseUi {
public:
    virtual ~ISelectDatabaseUi() = default;
    // Shows the window modally over the model (the window edits its choice
    // and selection); false when cancelled.
    virtual bool ShowModal(TDiSelDbModel& model) = 0;
    // The folder-selection dialog; nullopt when cancelled. With allowCreate
    // the user may create a folder, which the dialog creates at once.
    virtual std::optional<std::filesystem::path> BrowseForFolder(const std::filesystem::path& initial,
                                                                 bool allowCreate) = 0;
    virtual void ShowError(const std::string& message) = 0;
};

class TDiSelDbModel {
public:
    TDiSelDbModel(TRovRegIniFile& registry, std::filesystem::path initialFolder, bool allowCreate,
                  TCreateDatabaseCallback create);

    const std::vector<std::string>& Items() const { return items_; }
    // Inserts Folder as item 1 unless it is listed; keeps at most nine folders.
    void AddToMru(const std::filesystem::path& folder);
    void RemoveFromMru(const std::filesystem::path& folder);

    // "Create a new database" is offered only when creating is allowed.
    bool CreateEnabled() const { return allowCreate_; }
    bool CreateNew() const { return createNew_; }
    void SetCreateNew(bool v) { createNew_ = v && allowCreate_; }
    // The list takes part only while "open an existing database" is chosen.
    bool ListEnabled() const { return !createNew_; }
    int SelectedIndex() const { return selected_; }
    void SetSelectedIndex(int index) { selected_ = index; }

    // Before showing: selects the initial folder, listing it first when it
    // exists and is not listed yet.
    void PrepareShow();
    // The folder the window's choice stands for; empty when none.
    std::filesystem::path GetSelection(ISelectDatabaseUi& ui);
    // Writes the recent folders back to the settings store.
    void Save();

private:
    int IndexOf(const std::filesystem::path& folder) const;

    TRovRegIniFile& registry_;
    std::filesystem::path initialFolder_;
    bool allowCreate_;
    TCreateDatabaseCallback create_;
    std::vector<std::string> items_;
    bool createNew_ = false;
    int selected_ = -1;
};

// Runs the window until it yields an existing folder (returned) or is
// cancelled (empty). A chosen folder that does not exist is removed from the
// list, reported, and the window shown again. Any failure on the way is
// shown and gives an empty result.
std::filesystem::path ShowSelectDatabaseDialog(ISelectDatabaseUi& ui, const TDbConnection& db, bool allowCreate,
                                               TCreateDatabaseCallback create, TRovRegIniFile& registry);

}  // namespace engine
