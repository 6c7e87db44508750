/*
 * Keeps the open logs in a list of shared items and passes each call, by integer handle, to the
 * item that holds the lines. Item finds the handle under the list lock and returns a shared
 * pointer; from there the item's own lock guards the work, so a slow idle flush holds up callers
 * of that log and not the list. Writing a line only changes memory and sets dirty_; the idle
 * flush, Flush or the item's destructor brings it to disk. A view is a count back from the newest
 * stored line, so pausing or clearing one copies nothing.
 */
#include "host/engine/logs/Un_LogFileManager.h"

#include <algorithm>
#include <atomic>

namespace engine {
namespace {

constexpr const char* kInvalidHandle = "Invalid log file handle";
constexpr auto kIdleBeforeWrite = std::chrono::seconds(1);

// Guards programManager only. The global handle is a separate atomic, so the two are not switched
// in one step.
std::mutex managerLock;
std::shared_ptr<TLogFileManager> programManager;
std::atomic<int> globalLogHandle{-1};

// Caps a line count at the largest int before the cast, which could otherwise turn a huge size
// negative.
int Clamp(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, 0x7FFFFFFF)); }

}  // namespace

const char* LogSectionName(TLogSection section) { return section == lsDetail ? "Detail" : "Basic"; }

std::string TaskLogName(std::int64_t taskId) { return "AMRTSKLOG" + std::to_string(taskId) + ".log"; }

// ---------------------------------------------------------------------------

TLogFileItem::TLogFileItem(int handle, std::filesystem::path path, int lineCap, bool restoreView)
    : handle_(handle), lineCap_(lineCap), file_(std::move(path), lineCap) {
    // The error code keeps a failure from throwing here, so a log can be opened and filled in
    // memory even when its folder cannot be created.
    std::error_code ec;
    std::filesystem::create_directories(file_.FileName().parent_path(), ec);
    // Without restoreView the counts stay 0: lines read from the file are kept and written back,
    // but the view starts empty.
    if (restoreView) {
        for (int s = 0; s < 2; ++s) {
            const auto* lines = file_.FindSection(LogSectionName(static_cast<TLogSection>(s)));
            views_[s].viewCount = lines ? Clamp(lines->lines.size()) : 0;
        }
    }
}

TLogFileItem::~TLogFileItem() {
    try {
        Flush();
    } catch (const std::exception&) {
        // A log that cannot be written is lost; the program goes on.
    }
}

void TLogFileItem::WriteLine(TLogSection section, std::uint32_t colour, std::string_view text) {
    std::unique_lock lock(lock_);
    SectionView& view = views_[section];
    // While paused, the count grows past the cap together with the lines, so each view index stays
    // on the same line. With cap 1000 and 1000 lines shown, five paused writes give 1005 lines and
    // a count of 1005, and index 0 still reads position 1005 - 1005 + 0 = 0.
    if (view.paused || view.viewCount < lineCap_) ++view.viewCount;
    auto& lines = file_.EnsureSection(LogSectionName(section)).lines;
    lines.push_back({std::string(text), colour});
    // Trimming waits until the pause ends, so that lines being viewed are not dropped. std::max
    // turns a negative cap into 0; cast directly, it would become a huge limit.
    if (!view.paused)
        while (lines.size() > static_cast<std::size_t>(std::max(lineCap_, 0))) lines.pop_front();
    dirty_ = true;
    lastWrite_ = Clock::now();
}

void TLogFileItem::ClearSection(TLogSection section) {
    std::unique_lock lock(lock_);
    file_.DeleteSection(LogSectionName(section));
    views_[section].viewCount = 0;
    dirty_ = true;
    lastWrite_ = Clock::now();
}

// Hides the present lines without deleting them. With 500 stored lines and a higher cap, three
// later writes make the count 3, and view index 0 reads position 503 - 3 + 0 = 500, the first new
// line.
void TLogFileItem::ClearView(TLogSection section) {
    std::unique_lock lock(lock_);
    views_[section].viewCount = 0;
}

void TLogFileItem::SetPaused(TLogSection section, bool paused) {
    std::unique_lock lock(lock_);
    SectionView& view = views_[section];
    view.paused = paused;
    // The count can exceed the cap after a pause or after restoring a longer file. It has to
    // shrink along with the lines, or ReadViewLine would compute negative positions.
    view.viewCount = std::min(view.viewCount, lineCap_);
    if (paused) return;
    if (auto* s = file_.FindSection(LogSectionName(section))) {
        bool trimmed = false;
        while (s->lines.size() > static_cast<std::size_t>(std::max(lineCap_, 0))) {
            s->lines.pop_front();
            trimmed = true;
        }
        if (trimmed) {
            // Only a real trim marks the log dirty, so resuming with nothing to drop causes no
            // file write.
            dirty_ = true;
            lastWrite_ = Clock::now();
        }
    }
}

bool TLogFileItem::GetPaused(TLogSection section) const {
    std::shared_lock lock(lock_);
    return views_[section].paused;
}

int TLogFileItem::GetViewLineCount(TLogSection section) const {
    std::shared_lock lock(lock_);
    return views_[section].viewCount;
}

TLogLine TLogFileItem::ReadViewLine(TLogSection section, int viewIndex) const {
    std::shared_lock lock(lock_);
    const auto* s = file_.FindSection(LogSectionName(section));
    if (s == nullptr) return {};
    // Computed signed, so that a position before the first line comes out negative and is caught
    // below instead of wrapping around. Positions outside the stored lines read as an empty line.
    const long long index = static_cast<long long>(s->lines.size()) - views_[section].viewCount + viewIndex;
    if (index < 0 || index >= static_cast<long long>(s->lines.size())) return {};
    return s->lines[static_cast<std::size_t>(index)];
}

// Measures the visible lines in bytes and keeps the result within 1 to 1024, so a missing or empty
// section gives 1.
int TLogFileItem::GetViewMaxLineLength(TLogSection section) const {
    std::shared_lock lock(lock_);
    std::size_t longest = 1;
    if (const auto* s = file_.FindSection(LogSectionName(section))) {
        const std::size_t n = std::min<std::size_t>(s->lines.size(), views_[section].viewCount);
        for (std::size_t i = s->lines.size() - n; i < s->lines.size(); ++i)
            longest = std::max(longest, s->lines[i].text.size());
    }
    return static_cast<int>(std::min<std::size_t>(longest, 1024));
}

void TLogFileItem::FlushIfIdle(Clock::time_point now, Clock::duration idleFor) {
    std::unique_lock lock(lock_);
    // lastWrite_ moves with every change, so a log that keeps receiving lines without a gap longer
    // than idleFor is not written here until such a gap comes.
    if (dirty_ && now - lastWrite_ > idleFor) FlushLocked();
}

void TLogFileItem::Flush() {
    std::unique_lock lock(lock_);
    if (dirty_) FlushLocked();
}

// The caller must hold lock_ exclusively. dirty_ is cleared only after UpdateFile returns; if that
// throws, the log stays dirty and a later flush tries again.
void TLogFileItem::FlushLocked() {
    file_.UpdateFile();
    dirty_ = false;
}

// ---------------------------------------------------------------------------

TLogFileManager::TLogFileManager(int lineCap) : lineCap_(lineCap) {}

TLogFileManager::~TLogFileManager() {
    std::unique_lock lock(listLock_);
    items_.clear();  // each item writes itself out
}

int TLogFileManager::OpenLog(const std::filesystem::path& path, bool restoreView) {
    // Held for the whole call, this makes search, file load and insertion one step, so two threads
    // opening the same path cannot create two items. It also guards nextHandle_. The file is
    // loaded without listLock_, so other logs stay usable meanwhile.
    std::lock_guard open(openLock_);
    {
        std::shared_lock lock(listLock_);
        for (const auto& item : items_)
            if (item->Path() == path) {
                // A shared list lock is enough for this change: openers exclude each other through
                // openLock_, and CloseLog lowers the count under the exclusive list lock.
                ++item->openCount;
                return item->Handle();
            }
    }
    // The name is searched for in the whole path, folders included. A match triples the cap, for
    // example to 3000 lines with the default of 1000.
    const bool global = path.string().find(kGlobalLogName) != std::string::npos;
    auto item = std::make_shared<TLogFileItem>(nextHandle_, path, global ? 3 * lineCap_ : lineCap_, restoreView);
    std::unique_lock lock(listLock_);
    items_.push_back(item);
    return nextHandle_++;
}

void TLogFileManager::CloseLog(int handle) {
    std::lock_guard close(closeLock_);
    {
        std::unique_lock lock(listLock_);
        auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& i) { return i->Handle() == handle; });
        if (it == items_.end()) throw ELogFilesException(kInvalidHandle);
        if ((*it)->openCount > 1) {
            --(*it)->openCount;
            return;
        }
    }
    // Written out outside the list lock, when the last user lets go.
    Detach(handle);
}

// Takes no account of openCount, so the handle ends for every user of the log. An unknown handle
// throws and is left unchanged.
void TLogFileManager::DeleteLog(int& handle) {
    std::lock_guard del(deleteLock_);
    auto item = Detach(handle);
    const auto path = item->Path();
    // Releasing the item comes before removing the file, because its destructor writes a dirty log
    // and would create the file again. The path is copied first, since Path() refers into the
    // item.
    item.reset();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    handle = -1;
}

std::shared_ptr<TLogFileItem> TLogFileManager::Detach(int handle) {
    std::unique_lock lock(listLock_);
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& i) { return i->Handle() == handle; });
    if (it == items_.end()) throw ELogFilesException(kInvalidHandle);
    // This reference lets the item outlive the erase, so a destructor that writes a file runs in
    // the caller, after listLock_ is released.
    auto item = *it;
    items_.erase(it);
    return item;
}

// The returned copy keeps the item alive during the call, even if another thread closes the log
// meanwhile.
std::shared_ptr<TLogFileItem> TLogFileManager::Item(int handle) const {
    std::shared_lock lock(listLock_);
    for (const auto& item : items_)
        if (item->Handle() == handle) return item;
    throw ELogFilesException(kInvalidHandle);
}

void TLogFileManager::WriteLine(int handle, TLogSection section, std::uint32_t colour, std::string_view text) {
    Item(handle)->WriteLine(section, colour, text);
}
void TLogFileManager::ClearSection(int handle, TLogSection section) { Item(handle)->ClearSection(section); }
void TLogFileManager::ClearView(int handle, TLogSection section) { Item(handle)->ClearView(section); }
void TLogFileManager::SetPaused(int handle, TLogSection section, bool paused) {
    Item(handle)->SetPaused(section, paused);
}
bool TLogFileManager::GetPaused(int handle, TLogSection section) const { return Item(handle)->GetPaused(section); }
int TLogFileManager::GetViewLineCount(int handle, TLogSection section) const {
    return Item(handle)->GetViewLineCount(section);
}
TLogLine TLogFileManager::ReadViewLine(int handle, TLogSection section, int viewIndex) const {
    return Item(handle)->ReadViewLine(section, viewIndex);
}
int TLogFileManager::GetViewMaxLineLength(int handle, TLogSection section) const {
    return Item(handle)->GetViewMaxLineLength(section);
}

void TLogFileManager::FlushIdleFiles() { FlushIdleFiles(TLogFileItem::Clock::now()); }

void TLogFileManager::FlushIdleFiles(TLogFileItem::Clock::time_point now) {
    // Files are written from a copy of the list, so opens, closes and lookups do not wait for the
    // disk.
    std::vector<std::shared_ptr<TLogFileItem>> items;
    {
        std::shared_lock lock(listLock_);
        items = items_;
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it) (*it)->FlushIfIdle(now, kIdleBeforeWrite);
}

std::shared_ptr<TLogFileManager> GetLogFileManager() {
    std::lock_guard lock(managerLock);
    return programManager;
}

void SetLogFileManager(std::shared_ptr<TLogFileManager> manager) {
    // Declared outside the block so that a replaced manager, if this was its last reference, is
    // destroyed after managerLock is released; its destructor may write many files.
    std::shared_ptr<TLogFileManager> old;
    {
        std::lock_guard lock(managerLock);
        old = std::exchange(programManager, std::move(manager));
    }
}

int GlobalLogHandle() { return globalLogHandle; }
void SetGlobalLogHandle(int handle) { globalLogHandle = handle; }

}  // namespace engine
