/*
 * Runs channel searches on threads of their own and passes their reports to the host's callbacks.
 * RunScanOfChannels joins finished threads, creates the search, enters it in the thread list and
 * as current, then starts SearchBody, which owns the search, runs Scan and unregisters it.
 * StopScanOfChannels only sets a flag that Scan has to poll, while EndChannelScans flags every
 * registered search and waits for the threads. Where both global locks are needed, threadsLock is
 * taken before currentLock.
 */
#include "framework/Un_ScanChannelsAncestor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

#include "framework/Un_MrapiStrings.h"
#include "platform/Pl_Utf.h"

namespace mrapi {
namespace {

// The current channel search, guarded by its own critical section.
std::mutex currentLock;
// Holds the search started last and is null once that one ends. An older search still running is
// reached only through its slot in threads.
TScanChannelsAncestor* current = nullptr;

// Every search thread not yet joined; finished ones are joined by the next
// start or at the end of the driver.
struct TChannelScanThread {
    std::thread thread;
    std::atomic<bool> done{false};
    TScanChannelsAncestor* search = nullptr;  // valid while !done, under currentLock
};
std::mutex threadsLock;
// A list, because each thread keeps a pointer to its own slot: nodes keep their address when
// others are added or removed, and when spliced into another list.
std::list<TChannelScanThread> threads;

// Moves finished slots out under the lock and joins them after releasing it, so nobody waits for
// threadsLock during a join.
void JoinFinished() {
    std::list<TChannelScanThread> finished;
    {
        std::lock_guard lock(threadsLock);
        for (auto it = threads.begin(); it != threads.end();) {
            // Taken before the splice, after which the iterator belongs to the other list and
            // would walk on there.
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), threads, it);
            it = next;
        }
    }
    for (auto& t : finished)
        if (t.thread.joinable()) t.thread.join();
}

void SearchBody(std::unique_ptr<TScanChannelsAncestor> search, TChannelScanThread* self) {
    // A stop that arrives before the thread gets going skips Scan altogether, and no status is
    // reported.
    if (!search->IsStopRequested()) {
        try {
            search->Scan();
        } catch (const std::exception& e) {
            search->ReportStatus(ssEndedWithError, e.what());
        }
    }
    {
        std::lock_guard lock(currentLock);
        // A newer search may have become current meanwhile and must stay so. Both pointers are
        // dropped before the search is destroyed, so a stop request, which holds the same lock,
        // cannot reach a freed object.
        if (current == search.get()) current = nullptr;
        self->search = nullptr;
    }
    search.reset();
    // Set last, after the search is gone, since it allows JoinFinished to take this slot and join
    // the thread.
    self->done = true;
}

template <std::size_t N>
TMrapiShortString<N> ShortString(std::string_view text) {
    TMrapiShortString<N> s{};
    WriteShortString(s, text);
    return s;
}

}  // namespace

TScanChannelsAncestor::TScanChannelsAncestor(std::int32_t driverNumber, TMrapiChannelFoundCallback channelFound,
                                             TMrapiScanStateCallback scanState, TMrapiLogCallback log)
    : driverNumber_(driverNumber), channelFound_(channelFound), scanState_(scanState), log_(log) {}

void TScanChannelsAncestor::ReportStatus(std::uint8_t state, std::string_view text) {
    // The lock is held during the callback, and the converted text lives only until it returns.
    std::shared_lock lock(lock_);
    if (scanState_.code == nullptr) return;
    const std::u16string wide = platform::Utf8ToUtf16(text);
    scanState_.code(scanState_.object, state, wide.c_str());
}

void TScanChannelsAncestor::ReportChannelFound(std::string_view channelSetup, std::string_view channelSetupDescription,
                                               std::string_view title) {
    std::shared_lock lock(lock_);
    if (channelFound_.code == nullptr) return;
    const std::u16string setup = platform::Utf8ToUtf16(channelSetup);
    const std::u16string description = platform::Utf8ToUtf16(channelSetupDescription);
    const auto shortTitle = ShortString<255>(title);
    channelFound_.code(channelFound_.object, setup.c_str(), description.c_str(),
                       reinterpret_cast<const std::uint8_t*>(&shortTitle));
}

void TScanChannelsAncestor::Log(std::string_view text) {
    std::shared_lock lock(lock_);
    SendLogLines(log_, LogPrefix(driverNumber_, 0), text);
}

bool TScanChannelsAncestor::IsStopRequested() const { return stop_.load(); }

void TScanChannelsAncestor::SetStopRequested() { stop_.store(true); }

bool RunScanOfChannels(const TScanChannelsFactory& factory, TMrapiChannelFoundCallback channelFound,
                       TMrapiScanStateCallback scanState, TMrapiLogCallback log) {
    // Done before threadsLock is taken below, because JoinFinished locks it too and the mutex is
    // not recursive.
    JoinFinished();
    try {
        std::unique_ptr<TScanChannelsAncestor> search = factory(channelFound, scanState, log);
        if (!search) return false;
        TScanChannelsAncestor* raw = search.get();
        // Held until the thread handle is stored in the slot. A very short search may set done
        // before that, and JoinFinished must not see the slot with an empty handle.
        std::lock_guard threadsGuard(threadsLock);
        TChannelScanThread& slot = threads.emplace_back();
        slot.search = raw;
        {
            // Current before the thread runs, so that a stop right after the
            // start reaches it; the thread clears it under the same lock.
            std::lock_guard lock(currentLock);
            current = raw;
        }
        try {
            slot.thread = std::thread(SearchBody, std::move(search), &slot);
        } catch (...) {
            std::lock_guard lock(currentLock);
            if (current == raw) current = nullptr;
            // The slot is still the last one because threadsLock is held. The rethrown exception
            // ends in the outer handler, which answers false.
            threads.pop_back();
            throw;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void StopScanOfChannels() {
    std::lock_guard lock(currentLock);
    // Returns at once; the search ends when its Scan notices the flag.
    if (current != nullptr) current->SetStopRequested();
}

void EndChannelScans() {
    {
        // Same lock order as in RunScanOfChannels, which keeps the two from deadlocking.
        std::lock_guard threadsGuard(threadsLock);
        std::lock_guard lock(currentLock);
        for (auto& t : threads)
            if (t.search != nullptr) t.search->SetStopRequested();
    }
    std::list<TChannelScanThread> all;
    {
        std::lock_guard lock(threadsLock);
        // Slots are taken out first so that the joins run without the lock. Since it joins them,
        // this function must not be called from a search thread.
        all.splice(all.end(), threads);
    }
    for (auto& t : all)
        if (t.thread.joinable()) t.thread.join();
}

std::string LogPrefix(std::int32_t driverNumber, std::int32_t channelId) {
    char buf[32];
    // Driver 26 with channel 0 gives "1A0", driver 5 with channel 31 gives "051F".
    std::snprintf(buf, sizeof buf, "%.2X%X", static_cast<unsigned>(driverNumber), static_cast<unsigned>(channelId));
    return buf;
}

void SendLogLines(const TMrapiLogCallback& log, std::string_view prefix, std::string_view text) {
    if (log.code == nullptr) return;
    const auto send = [&](std::string& line) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (line.empty()) return;
        const std::u16string wide = platform::Utf8ToUtf16(std::string(prefix) + ": " + line);
        try {
            log.code(log.object, wide.c_str());
        } catch (...) {  // the host's own failure; the next line is still sent
        }
        // Emptied for the next line, as the caller keeps appending to the same string.
        line.clear();
    };
    std::string line;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            send(line);
            chars = 0;
            continue;
        }
        // A CR LF pair therefore ends one line, while a lone line feed joins its neighbours:
        // "a\nb" becomes "ab".
        if (c == '\n') continue;
        if ((c & 0xC0) != 0x80) {  // a new character begins
            // Counts characters, not bytes: UTF-8 continuation bytes skip this block, so a
            // character is never split. A text of 300 characters goes out as 255 and 45.
            if (chars == 255) {
                send(line);
                chars = 0;
            }
            ++chars;
        }
        line += c < 32 ? ' ' : static_cast<char>(c);
    }
    // Sends the rest when the text does not end with a carriage return.
    send(line);
}

}  // namespace mrapi
