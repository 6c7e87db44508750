// The members of a meter grouping inside the grouping editor: the member
// list held in memory in its order, points added one by one or all points of
// chosen channels (each point once), selected members removed, and the list
// written only by Save, as one nested transaction that replaces every member
// row of the grouping. The selection of points and channels is an entry point
// of the task wizard (ep::kSelectMeters, ep::kSelectChannels).
// Main thread only, on the editor's connection.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/frames/Un_DbGrid.h"

class QAction;
class QLabel;
class QMenu;

namespace engine {
class TDbConnection;
}

namespace ui {

class TFoAMRDetail;

class TFrGrpMst : public QWidget {
    Q_OBJECT
public:
    // owner: the grouping editor (its registry key names the layout).
    TFrGrpMst(QWidget* parent, TFoAMRDetail* owner);
    ~TFrGrpMst() override;

    // Binds to db and loads the members of the grouping (key text empty for a new one).
    void Load(engine::TDbConnection& db, const std::string& databaseFolder, const std::string& key);
    bool IsLoaded() const { return query_ && query_->Active(); }
    bool IsModified() const { return modified_; }
    void ClearModified() { modified_ = false; }
    // Writes the member list under the grouping key (only when modified).
    void Save(const std::string& key);
    void LoadMembers();
    void Reload();
    void AddMeters();
    void AddChannels();
    void RemoveSelected();
    void SelectAll();
    void UpdateCount();
    // Appends points not yet members, in their order; true when one was appended.
    bool AppendMembers(const std::vector<std::int32_t>& ids);

    const std::vector<std::int32_t>& Members() const { return members_; }
    // Under the editor's key; taken once the editor is complete, since the
    // frame is freed after the editor's own destruction.
    std::string RegistryKey() const;
    // The host's routine for the edit actions: rows selected, select all possible.
    std::function<void(bool selected, bool selectAll)> SelectionRoutine;

    TDbGridView* cxGridDBTableView;
    QLabel* LblCountDescr;
    QLabel* LblCount;
    QAction* AcEditDelete;
    QAction* AcAddMeters;
    QAction* AcAddChannels;
    QMenu* PMGrid;

private:
    void SelectionChanged();
    void DblClick();
    engine::TPagedSql MembersSql() const;

    TFoAMRDetail* owner_;
    mutable std::string registryKey_;
    engine::TDbConnection* db_ = nullptr;
    std::string folder_;
    std::string key_;
    std::vector<std::int32_t> members_;
    std::vector<std::int32_t> loaded_;
    bool modified_ = false;
    std::unique_ptr<engine::TPagedQuery> query_;
    std::unique_ptr<TDbGridModel> model_;
};

}  // namespace ui
