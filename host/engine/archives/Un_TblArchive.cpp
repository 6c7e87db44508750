/*
 * Finds the archived day tables on disk, groups them into months for the navigation trees and
 * builds the SELECT a list shows. A scan reads table names through a short-lived connection of its
 * own; FillMonthNodes turns the cached names into month records and tree children in the same
 * order, so a child's index is also its month record's index. BuildFromTemplate relies on that
 * match when it turns the selected child into day tables and fills a query pattern for each. All
 * registered nodes share one month list and one file cache, while each registration keeps its own
 * last statement.
 */
#include "host/engine/archives/Un_TblArchive.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>

#include "framework/Un_MrapiDateTime.h"
#include "host/engine/archives/Un_BrowsedUtils.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

// An id is not handed out again after its node is unregistered, so a stale id finds nothing
// instead of another window's node.
std::atomic<int> registrationCounter{0};

const char* const kIndexError = "MonthList: Index is out of range.";

// prefix + eight digits
bool IsDayTableName(const std::string& name, std::string_view prefix) {
    // The length test comes first, so exactly eight characters are left to check: "AMREVN20240105"
    // is 6 + 8 = 14 long. FillMonthNodes depends on the digits, because it passes them to
    // std::stoi unchecked.
    if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Replaces each "%s" and copies any other percent sign as it stands. The name goes in unquoted,
// which lets "evn.AMREVN20240105" work as schema and table.
std::string Fill(std::string_view pattern, const std::string& table) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            out += table;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// UNION rather than UNION ALL, so identical rows from two parts appear once. The parts must have
// the same number of columns; a single part is returned unchanged and no parts give an empty
// string.
std::string JoinUnion(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += " UNION ";
        out += p;
    }
    return out;
}

// The inner joins leave out readings whose meter or metering point row is gone.
constexpr const char* kReadingsTemplate =
    "SELECT RDH.ID_RDH, MST.SITE, MST.SITENO, MST.CSTNAM, MST.CSTADD, MST.SITELCT, MST.TOUR, MTR.RE_MTR, "
    "MTR.RE_CST, RDH.RE_DT, RDH.SYSREAD FROM %s RDH "
    "INNER JOIN AMRMTR MTR ON (RDH.ID_MTR=MTR.ID_MTR) "
    "INNER JOIN AMRMSTMTP MTP ON (MTP.ID_MSTMTP=MTR.ID_MSTMTP) "
    "INNER JOIN AMRMST MST ON (MTP.ID_MST=MST.ID_MST) "
    "WHERE (MST.SITE IS NOT NULL)";

// An origin alone matches most occurrences: "+" keeps the planner off the
// object index, so the lists read in the id order they page by.
constexpr const char* kEvnReceivers =
    "SELECT EVN.*, RCV.NAME AS NAME FROM %s EVN INNER JOIN AMRRCV RCV ON (EVN.ID_OBJ=RCV.ID_CHN) "
    "WHERE (+EVN.ID_OBJ_TYPE=4)";
constexpr const char* kEvnTasks =
    "SELECT EVN.*, TSK.NAME AS NAME FROM %s EVN INNER JOIN AMRTSK TSK ON (EVN.ID_OBJ=TSK.ID_TSK) "
    "WHERE (+EVN.ID_OBJ_TYPE=3)";
constexpr const char* kEvnChannelsAll =
    "SELECT EVN.*, CHN.NAME AS NAME FROM %s EVN INNER JOIN AMRCHN CHN ON (EVN.ID_OBJ=CHN.ID_CHN) "
    "WHERE (+EVN.ID_OBJ_TYPE=2)";
constexpr const char* kEvnMetersAll =
    "SELECT EVN.*, CAST(MST.SITE AS CHAR(63)) AS NAME FROM %s EVN INNER JOIN AMRMST MST ON (EVN.ID_OBJ=MST.ID_MST) "
    "WHERE (+EVN.ID_OBJ_TYPE=1)";
// System occurrences have no object row to join, so a constant NAME column keeps the column count
// equal to the other patterns of view kind 0, as UNION requires.
constexpr const char* kEvnSystem = "SELECT EVN.*, CAST('' AS CHAR(63)) AS NAME FROM %s EVN WHERE (+EVN.ID_OBJ_TYPE=0)";
// Uses a type that none of the other patterns selects, so the list stays empty but still has its
// usual columns.
constexpr const char* kEvnNoSystem =
    "SELECT EVN.*, CAST('' AS CHAR(63)) AS NAME FROM %s EVN WHERE (+EVN.ID_OBJ_TYPE=-1)";
// The outer join keeps occurrences of metering points without a channel. With its extra columns
// this pattern cannot be joined by UNION with the NAME-only patterns above.
constexpr const char* kEvnMeters =
    "SELECT EVN.*, MST.SITE, MST.SITENO, MST.STREET, MST.SITEMTR, MST.SITECST, MST.STREETNO1, MST.STREETNO2, "
    "MST.CSTNAM, MST.CSTADD, MST.SITELCT, MST.SITERMK, MST.MTR_INFO, MST.ACTIVE, CHN.NAME AS CHNNAME "
    "FROM %s EVN INNER JOIN AMRMST MST ON (EVN.ID_OBJ=MST.ID_MST) "
    "LEFT OUTER JOIN AMRCHN CHN ON (MST.ID_CHN=CHN.ID_CHN) WHERE (+EVN.ID_OBJ_TYPE=1)";
constexpr const char* kEvnChannels =
    "SELECT EVN.*, CHN.NAME, CHN.DESCRIPTION CHN_DESCRIPTION, CHN.DRIVER, CHN.CHN_INFO, CHN.ACTIVE "
    "FROM %s EVN INNER JOIN AMRCHN CHN ON (EVN.ID_OBJ=CHN.ID_CHN) WHERE (+EVN.ID_OBJ_TYPE=2)";

}  // namespace

// Returns a copy; changing it does not alter the list.
TMonthInfo TMonthList::GetItem(int index) const {
    if (index < 0 || index >= Count()) throw std::out_of_range(kIndexError);
    return *items_[static_cast<std::size_t>(index)];
}

void TMonthList::IncFileCount(int index) {
    if (index < 0 || index >= Count()) throw std::out_of_range(kIndexError);
    ++items_[static_cast<std::size_t>(index)]->FileCount;
}

int TMonthList::IndexOfMonth(int month, int year) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[static_cast<std::size_t>(i)]->Month == month && items_[static_cast<std::size_t>(i)]->Year == year)
            return i;
    return -1;
}

// An index equal to Count() is accepted and appends.
void TMonthList::Insert(int index, int month, int year, int firstFileIndex, int fileCount) {
    if (index < 0 || index > Count()) throw std::out_of_range(kIndexError);
    items_.insert(items_.begin() + index, std::make_unique<TMonthInfo>(TMonthInfo{month, year, firstFileIndex, fileCount}));
}

std::vector<std::string> ListArchiveTables(const fs::path& databaseFolder, const std::string& schema) {
    std::vector<std::string> names;
    const fs::path file = databaseFolder / schema / "archive.db";
    std::error_code ec;
    if (!fs::exists(file, ec)) return names;
    try {
        // Opened read-only, so looking for months cannot create or change the archive. A lock held
        // by another connection is waited for up to 2000 ms before SQLite reports an error.
        SQLite::Database db(file, SQLite::OPEN_READONLY, 2000);
        SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
        while (q.executeStep()) names.push_back(q.getColumn(0).getString());
    } catch (const SQLite::Exception&) {
        // An unreadable archive shows no months; the database check reports it.
        names.clear();
    }
    return names;
}

// std::tm counts years from 1900 and months from 0, so 2024 and 1 become 124 and 0, giving "2024
// January" in an English locale.
std::string MonthCaption(int year, int month) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = 1;
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y %B", &tm);
    return std::string(buf, n);
}

TArchiveAdmin::TArchiveAdmin(fs::path folder, std::string tableName)
    : tableName_(std::move(tableName)), folder_(std::move(folder)) {}

int TArchiveAdmin::IndexOfId(int id) const {
    for (std::size_t i = 0; i < ids_.size(); ++i)
        if (ids_[i] == id) return static_cast<int>(i);
    return -1;
}

// nodes_, sqlTexts_ and ids_ are parallel: one index means the same registration in all three. The
// node is not owned and must be unregistered before it is destroyed, because RefreshAll calls
// every stored pointer. The new node is filled from the cached names without another disk scan.
int TArchiveAdmin::RegisterNode(IArchiveTreeNode* node) {
    nodes_.push_back(node);
    sqlTexts_.emplace_back();
    const int id = ++registrationCounter;
    ids_.push_back(id);
    RefreshNode(*node);
    return id;
}

void TArchiveAdmin::UnregisterNode(int id) {
    const int i = IndexOfId(id);
    if (i >= 0) UnregisterAt(i);
}

// Erases the same position from all three vectors to keep them parallel; an index out of range
// does nothing.
void TArchiveAdmin::UnregisterAt(int index) {
    if (index < 0 || index >= static_cast<int>(nodes_.size())) return;
    sqlTexts_.erase(sqlTexts_.begin() + index);
    ids_.erase(ids_.begin() + index);
    nodes_.erase(nodes_.begin() + index);
}

// Keeps the id and its stored statement. The new node gets its month children only at the next
// refresh.
void TArchiveAdmin::ReplaceNode(int id, IArchiveTreeNode* node) {
    const int i = IndexOfId(id);
    if (i >= 0) nodes_[static_cast<std::size_t>(i)] = node;
}

bool TArchiveAdmin::ShowsCurrentTable(int id) const {
    const int i = IndexOfId(id);
    if (i < 0) return true;
    return nodes_[static_cast<std::size_t>(i)]->SelectedChild() < 0;
}

// The months are stored newest first, so the last record is the oldest. They are filled along with
// a node, so this stays 0 until one has been registered.
double TArchiveAdmin::GetOldestMonth() const {
    if (months_.Count() == 0) return 0;
    const TMonthInfo m = months_.GetItem(months_.Count() - 1);
    return mrapi::EncodeDateTime({m.Year, m.Month, 1});
}

void TArchiveAdmin::SetDatabaseFolder(const fs::path& folder) {
    folder_ = folder;
    RefreshAll();
}

// One scan serves all nodes, so their children all match the shared month list.
void TArchiveAdmin::RefreshAll() {
    const auto& files = GetArchiveFiles(true);
    for (auto* node : nodes_) FillMonthNodes(*node, files);
}

void TArchiveAdmin::RefreshNode(IArchiveTreeNode& node) { FillMonthNodes(node, GetArchiveFiles(false)); }

void TArchiveAdmin::FillMonthNodes(IArchiveTreeNode& node, const std::vector<std::string>& files) {
    node.BeginUpdate();
    // Ends the update on every way out, also when a call below throws.
    struct End {
        IArchiveTreeNode& n;
        ~End() { n.EndUpdate(); }
    } end{node};

    // The selection is remembered by caption, because a new month shifts the indexes. If the month
    // has disappeared, nothing is selected again.
    std::string selected;
    for (int i = node.ChildCount() - 1; i >= 0; --i) {
        if (node.SelectedChild() == i) {
            selected = node.ChildCaption(i);
            break;
        }
    }
    node.DeleteChildren();
    months_.Clear();
    lastFiles_ = files;
    // Needs ascending names, so that the days of a month are adjacent. With days 20231230,
    // 20231231 and 20240101, December gets first index 0 and count 2, then January gets first
    // index 2 and count 1 and goes in front.
    int prevYear = -1, prevMonth = -1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i];
        const std::string date = name.substr(name.size() - 8);
        const int year = std::stoi(date.substr(0, 4));
        const int month = std::stoi(date.substr(4, 2));
        if (year == prevYear && month == prevMonth) {
            // The month being counted was inserted last, so it is at index 0.
            months_.IncFileCount(0);
            continue;
        }
        prevYear = year;
        prevMonth = month;
        months_.Insert(0, month, year, static_cast<int>(i), 1);
        const std::string caption = MonthCaption(year, month);
        node.InsertFirstChild(caption, month + 57);
        if (!selected.empty() && selected == caption) node.SelectChild(0);
    }
}

std::vector<std::string> TArchiveAdmin::MonthTables(int m) const {
    const TMonthInfo info = months_.GetItem(m);
    // A month ends just before the first file of the next newer one, which is record m - 1; the
    // newest runs to the end of the list. In the example of FillMonthNodes, December is record 1
    // and covers files 0 to 2 - 1 = 1.
    const int last = m == 0 ? static_cast<int>(lastFiles_.size()) - 1 : months_.GetItem(m - 1).FirstFileIndex - 1;
    std::vector<std::string> tables;
    for (int i = info.FirstFileIndex; i <= last && i < static_cast<int>(lastFiles_.size()); ++i)
        tables.push_back(GetArchiveSchema() + "." + lastFiles_[static_cast<std::size_t>(i)]);
    return tables;
}

// The part callback turns one table name into a complete SELECT. It is applied to the current
// table first, and that result stands unless a month child with day tables is selected.
std::string TArchiveAdmin::BuildFromTemplate(int id, const std::function<std::string(const std::string&)>& part) {
    const int index = IndexOfId(id);
    if (index < 0) throw EArchiveAdminException("Invalid archive node");
    selectedMonth_ = -1;
    std::string sql = part(tableName_);
    IArchiveTreeNode* node = nodes_[static_cast<std::size_t>(index)];
    const int child = node->SelectedChild();
    if (child >= 0 && child < months_.Count()) {
        selectedMonth_ = child;
        std::vector<std::string> parts;
        for (const auto& table : MonthTables(child)) parts.push_back(part(table));
        if (!parts.empty()) sql = JoinUnion(parts);
    }
    sqlTexts_[static_cast<std::size_t>(index)] = sql;
    return sql;
}

std::string TArchiveAdmin::SqlText(int id) const {
    const int i = IndexOfId(id);
    return i < 0 ? std::string() : sqlTexts_[static_cast<std::size_t>(i)];
}

// The first scan runs here and not in the base constructor, where GetArchiveFiles is still pure
// virtual. No node is registered yet, so it only fills the file cache.
TEvnArchiveAdmin::TEvnArchiveAdmin(const fs::path& folder) : TArchiveAdmin(folder, "AMREVN") { RefreshAll(); }

const std::vector<std::string>& TEvnArchiveAdmin::GetArchiveFiles(bool rescan) {
    if (rescan) {
        files_.clear();
        for (auto& name : ListArchiveTables(folder_, "evn"))
            if (IsDayTableName(name, "AMREVN")) files_.push_back(std::move(name));
        // With a common prefix and a yyyymmdd ending, name order is date order, which the month
        // grouping needs.
        std::sort(files_.begin(), files_.end());
    }
    return files_;
}

std::string TEvnArchiveAdmin::BuildEventQuery(int id, int viewKind) {
    // The qualified name is needed because the member of the same name hides the function.
    const bool showSystem = ShowSystemOccurrences ? ShowSystemOccurrences() : engine::ShowSystemOccurrences();
    std::vector<const char*> templates;
    switch (viewKind) {
        case 0:
            templates = {kEvnReceivers, kEvnTasks, kEvnChannelsAll, kEvnMetersAll};
            if (showSystem) templates.push_back(kEvnSystem);
            break;
        case 1: templates = {kEvnMeters}; break;
        case 2: templates = {kEvnChannels}; break;
        case 3: templates = {showSystem ? kEvnSystem : kEvnNoSystem}; break;
        case 4: templates = {kEvnTasks}; break;
        case 5: templates = {kEvnReceivers}; break;
        default: throw EArchiveAdminException("Invalid occurrence view kind " + std::to_string(viewKind));
    }
    // Every pattern is applied to every table: view kind 0 with system occurrences, for a month of
    // two day tables, gives 5 * 2 = 10 SELECTs in one UNION.
    return BuildFromTemplate(id, [&](const std::string& table) {
        std::vector<std::string> parts;
        for (const char* t : templates) parts.push_back(Fill(t, table));
        return JoinUnion(parts);
    });
}

TRdtArchiveAdmin::TRdtArchiveAdmin(const fs::path& folder) : TArchiveAdmin(folder, "AMRRDH") { RefreshAll(); }

// Only the header tables are returned and so form the months; the value tables are collected in
// the same scan for ValueFiles.
const std::vector<std::string>& TRdtArchiveAdmin::GetArchiveFiles(bool rescan) {
    if (rescan) {
        headers_.clear();
        values_.clear();
        for (auto& name : ListArchiveTables(folder_, "rdt")) {
            if (IsDayTableName(name, "AMRRDT"))
                values_.push_back(std::move(name));
            else if (IsDayTableName(name, "AMRRDH"))
                headers_.push_back(std::move(name));
        }
        std::sort(headers_.begin(), headers_.end());
        std::sort(values_.begin(), values_.end());
    }
    return headers_;
}

std::string TRdtArchiveAdmin::BuildQuery(int id) {
    return BuildFromTemplate(id, [](const std::string& table) { return Fill(kReadingsTemplate, table); });
}

}  // namespace engine
