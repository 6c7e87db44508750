// The process-wide manager of the program's logs: open logs addressed by
// integer handles, each a TLogMemFile with a "Basic" and a "Detail" section of
// coloured lines kept to a line cap. Appending is in memory; a dirty log is
// written out whole once it has been idle for more than a second
// (FlushIdleFiles, called about once a second) and when it is freed.
//
// Threads: writers on any thread, viewers on the user-interface thread. Each
// item has its own lock; the list has its own; opening, closing and deleting
// are each serialised. Throws ELogFilesException.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/engine/logs/Un_LogMemFile.h"

namespace engine {

class ELogFilesException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TLogSection : int { lsBasic = 0, lsDetail = 1 };
const char* LogSectionName(TLogSection section);

constexpr const char* kGlobalLogName = "amrglobal.log";
// "AMRTSKLOG" + task id + ".log"
std::string TaskLogName(std::int64_t taskId);

class TLogFileItem {
public:
    using Clock = std::chrono::steady_clock;

    TLogFileItem(int handle, std::filesystem::path path, int lineCap, bool restoreView);
    ~TLogFileItem();  // writes the file out when dirty
    TLogFileItem(const TLogFileItem&) = delete;
    TLogFileItem& operator=(const TLogFileItem&) = delete;

    int Handle() const { return handle_; }
    const std::filesystem::path& Path() const { return file_.FileName(); }
    int LineCap() const { return lineCap_; }

    void WriteLine(TLogSection section, std::uint32_t colour, std::string_view text);
    void ClearSection(TLogSection section);
    void ClearView(TLogSection section);
    void SetPaused(TLogSection section, bool paused);
    bool GetPaused(TLogSection section) const;
    int GetViewLineCount(TLogSection section) const;
    TLogLine ReadViewLine(TLogSection section, int viewIndex) const;
    int GetViewMaxLineLength(TLogSection section) const;

    // Writes the file when dirty and idle for longer than idleFor.
    void FlushIfIdle(Clock::time_point now, Clock::duration idleFor);
    void Flush();

    int openCount = 1;

private:
    struct SectionView {
        bool paused = false;
        int viewCount = 0;
    };
    void FlushLocked();

    const int handle_;
    const int lineCap_;
    TLogMemFile file_;
    bool dirty_ = false;
    Clock::time_point lastWrite_{};
    SectionView views_[2];
    mutable std::shared_mutex lock_;
};

class TLogFileManager {
public:
    explicit TLogFileManager(int lineCap = 1000);
    ~TLogFileManager();  // writes out every dirty log
    TLogFileManager(const TLogFileManager&) = delete;
    TLogFileManager& operator=(const TLogFileManager&) = delete;

    int LineCap() const { return lineCap_; }

    // The same path opened again gets its handle back (and one more open).
    int OpenLog(const std::filesystem::path& path, bool restoreView);
    void CloseLog(int handle);
    // Frees the log, deletes its file and sets the handle to -1.
    void DeleteLog(int& handle);

    void WriteLine(int handle, TLogSection section, std::uint32_t colour, std::string_view text);
    void ClearSection(int handle, TLogSection section);
    void ClearView(int handle, TLogSection section);
    void SetPaused(int handle, TLogSection section, bool paused);
    bool GetPaused(int handle, TLogSection section) const;
    int GetViewLineCount(int handle, TLogSection section) const;
    TLogLine ReadViewLine(int handle, TLogSection section, int viewIndex) const;
    int GetViewMaxLineLength(int handle, TLogSection section) const;

    // Writes every dirty log idle for more than a second, last opened first.
    void FlushIdleFiles();
    void FlushIdleFiles(TLogFileItem::Clock::time_point now);

private:
    std::shared_ptr<TLogFileItem> Item(int handle) const;
    std::shared_ptr<TLogFileItem> Detach(int handle);

    const int lineCap_;
    int nextHandle_ = 0;
    std::vector<std::shared_ptr<TLogFileItem>> items_;
    mutable std::shared_mutex listLock_;
    std::mutex openLock_;
    std::mutex closeLock_;
    std::mutex deleteLock_;
};

// The program's manager (created when a database is opened, replaced on a
// switch) and the handle of its global log; nullptr and -1 when none.
std::shared_ptr<TLogFileManager> GetLogFileManager();
void SetLogFileManager(std::shared_ptr<TLogFileManager> manager);
int GlobalLogHandle();
void SetGlobalLogHandle(int handle);

}  // namespace engine
