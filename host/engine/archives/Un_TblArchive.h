// The archive managers: the main window's view of the day tables that the
// daily maintenance fills. Day tables live in one archive file per kind
// (<database folder>/evn/archive.db, <database folder>/rdt/archive.db),
// attached to every connection as the schemas "evn" and "rdt"; inside SQL a
// day table is schema.name, for example evn.AMREVN20240105.
//
// A manager lists the day tables of its kind, groups them into months (newest
// first), keeps the month children of every registered tree node up to date
// and builds the statement with which a list shows the current table or one
// archived month. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

class EArchiveAdminException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The archive folder node of one navigation tree, as the manager sees it.
// The windows implement it over their tree; tests over a vector.
class IArchiveTreeNode {
public:
    virtual ~IArchiveTreeNode() = default;
    // Detaches the tree's selection handler and brackets the rebuild.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual int ChildCount() const = 0;
    virtual std::string ChildCaption(int index) const = 0;
    virtual int SelectedChild() const = 0;  // -1 when no child is selected
    virtual void DeleteChildren() = 0;
    // Inserts a child before the first one.
    virtual void InsertFirstChild(const std::string& caption, int imageIndex) = 0;
    virtual void SelectChild(int index) = 0;
};

struct TMonthInfo {
    std::int32_t Month = 0;
    std::int32_t Year = 0;
    std::int32_t FirstFileIndex = 0;
    std::int32_t FileCount = 0;
};

// Newest month first. Index errors throw std::out_of_range
// "MonthList: Index is out of range.".
class TMonthList {
public:
    TMonthInfo GetItem(int index) const;
    void IncFileCount(int index);
    int IndexOfMonth(int month, int year) const;
    void Insert(int index, int month, int year, int firstFileIndex, int fileCount);
    int Count() const { return static_cast<int>(items_.size()); }
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TMonthInfo>> items_;
};

// The day tables of one archive file (names only, ascending); empty when the
// file does not exist.
std::vector<std::string> ListArchiveTables(const std::filesystem::path& databaseFolder, const std::string& schema);

class TArchiveAdmin {
public:
    virtual ~TArchiveAdmin() = default;

    // Returns the registration id (shared counter of both managers, from 1).
    int RegisterNode(IArchiveTreeNode* node);
    void UnregisterNode(int id);
    void UnregisterAt(int index);
    void ReplaceNode(int id, IArchiveTreeNode* node);
    bool ShowsCurrentTable(int id) const;
    // First day of the oldest archived month, 0 when there is none.
    double GetOldestMonth() const;
    void SetDatabaseFolder(const std::filesystem::path& folder);
    const std::filesystem::path& DatabaseFolder() const { return folder_; }

    virtual const std::vector<std::string>& GetArchiveFiles(bool rescan) = 0;
    virtual void FillMonthNodes(IArchiveTreeNode& node, const std::vector<std::string>& files);
    virtual std::string GetDateFieldName() const = 0;
    // The prefix to which "yyyymmdd" is appended to name a day table in SQL.
    virtual std::string GetArchiveTablePath() const = 0;
    // The schema of the archive file ("evn" / "rdt").
    virtual std::string GetArchiveSchema() const = 0;
    virtual void RefreshAll();
    virtual void RefreshNode(IArchiveTreeNode& node);
    const TMonthList& GetMonthList() const { return months_; }
    virtual std::string BuildQuery(int id) = 0;

    int SelectedMonth() const { return selectedMonth_; }
    const std::string& CurrentTableName() const { return tableName_; }
    // The statement last built for a registration.
    std::string SqlText(int id) const;

protected:
    TArchiveAdmin(std::filesystem::path folder, std::string tableName);
    int IndexOfId(int id) const;
    // The day tables of month record m.
    std::vector<std::string> MonthTables(int m) const;
    // Fills the registration's statement: the current table when no month
    // child is selected, else the month's day tables joined by " UNION ".
    std::string BuildFromTemplate(int id, const std::function<std::string(const std::string& table)>& part);

    std::vector<IArchiveTreeNode*> nodes_;
    std::vector<std::string> sqlTexts_;
    std::vector<int> ids_;
    TMonthList months_;
    std::string tableName_;
    std::filesystem::path folder_;
    int selectedMonth_ = -1;
    std::vector<std::string> lastFiles_;
};

class TEvnArchiveAdmin : public TArchiveAdmin {
public:
    explicit TEvnArchiveAdmin(const std::filesystem::path& folder);

    const std::vector<std::string>& GetArchiveFiles(bool rescan) override;
    std::string GetDateFieldName() const override { return "DT_END"; }
    std::string GetArchiveTablePath() const override { return "evn.AMREVN"; }
    std::string GetArchiveSchema() const override { return "evn"; }
    // The list of all occurrences (view kind 0).
    std::string BuildQuery(int id) override { return BuildEventQuery(id, 0); }
    // View kinds: 0 all, 1 meter, 2 channel, 3 system, 4 task, 5 receiver.
    std::string BuildEventQuery(int id, int viewKind);

    // The per-user setting "Show system occurrences", read at each build;
    // unset means the settings store.
    std::function<bool()> ShowSystemOccurrences;

private:
    std::vector<std::string> files_;
};

class TRdtArchiveAdmin : public TArchiveAdmin {
public:
    explicit TRdtArchiveAdmin(const std::filesystem::path& folder);

    const std::vector<std::string>& GetArchiveFiles(bool rescan) override;
    std::string GetDateFieldName() const override { return "RE_DT"; }
    std::string GetArchiveTablePath() const override { return "rdt.AMRRDH"; }
    std::string GetArchiveSchema() const override { return "rdt"; }
    std::string GetValuesTablePath() const { return "rdt.AMRRDT"; }
    std::string BuildQuery(int id) override;
    const std::vector<std::string>& ValueFiles() const { return values_; }

private:
    std::vector<std::string> headers_;
    std::vector<std::string> values_;
};

// The month caption "YYYY MMMM" in the user's locale.
std::string MonthCaption(int year, int month);

}  // namespace engine
