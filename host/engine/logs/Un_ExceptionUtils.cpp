/*
 * Writes exceptions to a log beside the executable: one line with time, configuration number,
 * class and message, then one line per stack address. RecordThrow keeps the stack of the latest
 * raise of each thread, and HandleException finds it again by the address of the exception object.
 * TExceptionHandling also registers itself as the terminate handler, so an uncaught exception is
 * logged before the process aborts. The configuration number is worked out once, in the
 * constructor, from a small ini file next to the executable.
 */
#include "host/engine/logs/Un_ExceptionUtils.h"

#include "host/engine/settings/Unit_PlxUtils.h"
#include "platform/Pl_IniFile.h"
#include "platform/Pl_Utf.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace engine {

namespace fs = std::filesystem;

// The terminate handler takes no arguments and reaches the instance through this pointer. The
// constructor sets it; the destructor clears it.
TExceptionHandling* ExceptionHandling = nullptr;

namespace {

// Callers beyond this depth are missing from the log.
constexpr int kMaxFrames = 64;

// __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A name it
// cannot decode, such as that of a C function, comes back unchanged.
std::string Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// "engine::EDbLockError" -> "EDbLockError"; template arguments stay whole.
std::string WithoutNamespace(const std::string& name) {
    // Only a "::" outside angle brackets moves the cut: "a::B<c::D>" gives "B<c::D>".
    int depth = 0;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        if (name[i] == '>') --depth;
        if (depth == 0 && name.compare(i, 2, "::") == 0) cut = i + 2;
    }
    return name.substr(cut);
}

// Pads to eight digits but never shortens: 0x1A2B gives "00001A2B", and a longer 64-bit address is
// written in full.
std::string Hex8(std::uintptr_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(v));
    return buf;
}

std::string LocalTimeText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Taken from the same instant as the seconds, so the two parts always belong together.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d:%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

std::string ToUtf16Bytes(const std::string& text) {
    const std::u16string u = platform::Utf8ToUtf16(text);
    std::string bytes;
    bytes.reserve(u.size() * 2);
    for (char16_t c : u) {
        // Low byte first, whatever the machine's own byte order: U+20AC is written as AC 20.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// Drops the oldest bytes of a log that grew past the limit: the log moves to
// "<name>2", a new log gets everything after the first 400,000 bytes.
void TrimLog(const fs::path& log) {
    std::error_code ec;
    fs::path moved = log;
    moved += "2";
    fs::rename(log, moved, ec);
    // When the log cannot be moved it stays as it is, and the next entry is simply appended.
    if (ec) return;
    {
        // The inner block closes both files before the moved one is removed.
        std::ifstream in(moved, std::ios::binary);
        std::ofstream out(log, std::ios::binary | std::ios::trunc);
        if (in && out) {
            // The cut is an even number of bytes, so no UTF-16 unit is split, though the first
            // line kept may begin in the middle of an entry.
            in.seekg(static_cast<std::streamoff>(kErrorLogCut));
            std::vector<char> chunk(60'000);
            while (in) {
                in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                // The last read is usually short and ends the loop; gcount limits the write to the
                // bytes that really came.
                out.write(chunk.data(), in.gcount());
            }
        }
    }
    fs::remove(moved, ec);
}

struct TSystemInfo {
    std::string major, minor, build, platform, csd, language;
};

bool ReadSystemInfo(TSystemInfo& info) {
    utsname u{};
    if (uname(&u) != 0) return false;
    unsigned a = 0, b = 0, c = 0;
    // Reading stops at the first text that does not fit: "6.8.0-45-generic" gives 6, 8 and 0.
    // Numbers that are absent stay 0.
    std::sscanf(u.release, "%u.%u.%u", &a, &b, &c);
    info.major = std::to_string(a);
    info.minor = std::to_string(b);
    info.build = std::to_string(c);
    info.platform = u.sysname;
    info.csd = std::string(u.version).substr(0, 128);
    const char* lang = nullptr;
    // The first variable that is not empty wins; one that is set but empty counts as not set.
    for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if ((lang = std::getenv(v)) && *lang) break;
    // After a loop without a hit, lang holds the last lookup, which may be null or empty, so it is
    // tested again.
    info.language = lang && *lang ? lang : "C";
    return true;
}

}  // namespace

// typeid on the reference gives the class that was really thrown, not std::exception.
std::string ExceptionClassName(const std::exception& e) {
    return WithoutNamespace(Demangle(typeid(e).name()));
}

// Frame 0 is this function and is left out; the direct caller becomes the address and the callers
// above it the frames. RecordThrow counts on this layout, so a change of the first index must be
// made there too.
TStackCapture CaptureStack() {
    void* frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    TStackCapture c;
    // Return addresses point behind their call, which for a call that never
    // returns is already the next function: step back into the call.
    const auto callSite = [&](int i) { return static_cast<void*>(static_cast<char*>(frames[i]) - 1); };
    if (n > 1) c.address = callSite(1);
    for (int i = 2; i < n; ++i) c.frames.push_back(callSite(i));
    return c;
}

namespace {

// The object's address serves only for comparison and is never followed, since the exception may
// be gone by then.
struct TThrowRecord {
    const void* object = nullptr;
    TStackCapture capture;
};

// One record per thread: raises on other threads do not disturb it, but the next raise on the same
// thread replaces it.
thread_local TThrowRecord tLastThrow;

}  // namespace

void RecordThrow(const void* exceptionObject) {
    // Innermost are this function and the raise hook; the raise itself follows.
    TStackCapture c = CaptureStack();
    tLastThrow.object = exceptionObject;
    // Cleared first, so that a stack too short to use does not leave the frames of an earlier
    // raise under the new object.
    tLastThrow.capture = {};
    // The capture's address is this function, frames[0] the hook and frames[1] the function that
    // raised; everything from frames[2] on called it.
    if (c.frames.size() >= 2) {
        tLastThrow.capture.address = c.frames[1];
        tLastThrow.capture.frames.assign(c.frames.begin() + 2, c.frames.end());
    }
}

// Null when the exception is not this thread's latest recorded raise. The result points into the
// thread's record, so its contents change with the next raise.
const TStackCapture* ThrowCaptureOf(const void* exceptionObject) {
    return exceptionObject && tLastThrow.object == exceptionObject ? &tLastThrow.capture : nullptr;
}

// Empty for a null address or one that lies in no loaded module.
std::string SymbolizeAddress(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return {};
    const std::string module = fs::path(info.dli_fname).filename().string();
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    // With a symbol the offset counts from its start: a function at 0x1000 and an address of
    // 0x102F give "+ 0000002F". Without one it counts from the module's load address, so it stays
    // the same wherever the module is loaded.
    if (info.dli_sname && info.dli_saddr)
        return "  " + module + ":  " + Demangle(info.dli_sname) + " + " +
               Hex8(a - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
    return "  " + module + ":  " + Hex8(a - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
}

std::string AddressText(const void* address) {
    return Hex8(reinterpret_cast<std::uintptr_t>(address)) + SymbolizeAddress(address);
}

// Joins the lines of a text, keeping only a final break, which becomes "\r\n". For example
// "a,\nb\r\nc\n" gives "a, b; c\r\n".
std::string OneLine(const std::string& text) {
    std::string out;
    std::size_t end = text.size();
    std::string finalBreak;
    if (end >= 2 && text.compare(end - 2, 2, "\r\n") == 0) {
        end -= 2;
        finalBreak = "\r\n";
    } else if (end >= 1 && (text[end - 1] == '\n' || text[end - 1] == '\r')) {
        end -= 1;
        finalBreak = "\r\n";
    }
    for (std::size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        // A "\r\n" pair counts as one break.
        if (c == '\r' && i + 1 < end && text[i + 1] == '\n') ++i;
        const char before = i > 0 && !out.empty() ? out.back() : '\0';
        out += (before == ',' || before == '.' || before == ';') ? " " : "; ";
    }
    return out + finalBreak;
}

TExceptionHandling::TExceptionHandling(fs::path exeFileName) : exeFile_(std::move(exeFileName)) {
    if (exeFile_.empty()) {
        std::error_code ec;
        // This link leads to the running program, whatever its command line says.
        exeFile_ = fs::read_symlink("/proc/self/exe", ec);
    }
    logFile_ = exeFile_;
    logFile_.replace_extension(".err");
    // Needs exeFile_, and comes before the handler is installed because every log entry carries
    // the number.
    configId_ = GetConfigurationId();
    previous_ = std::set_terminate(&TExceptionHandling::OnTerminate);
    ExceptionHandling = this;
}

TExceptionHandling::~TExceptionHandling() {
    std::set_terminate(previous_);
    // A newer instance may have taken the pointer over; then it is left alone.
    if (ExceptionHandling == this) ExceptionHandling = nullptr;
}

// The limit counts code points, not bytes, and the cut falls only where one begins. With a limit
// of 2, "aéb" gives "aé...", while a text of exactly two code points is returned whole.
std::string ShortenErrorText(std::string_view text, std::size_t limit) {
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a code point and are not counted.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (points++ == limit) return std::string(text.substr(0, i)) + "...";
    }
    return std::string(text);
}

void TExceptionHandling::HandleException(const std::exception& e, const TStackCapture* capture) {
    // Validation errors are meant for the user: they are shown if a ShowError callback is set, and
    // never logged.
    if (dynamic_cast<const EValidateErrorFound*>(&e)) {
        if (ShowError) ShowError(ShortenErrorText(e.what()));
        return;
    }
    // The cast to void gives the start of the complete object, the address recorded at the raise;
    // the std::exception part may lie further in. A copy of the exception has another address and
    // finds no stack.
    if (!capture) capture = ThrowCaptureOf(dynamic_cast<const void*>(&e));
    HandleException(ExceptionClassName(e), e.what(), capture);
}

void TExceptionHandling::HandleException(const std::string& className, const std::string& message,
                                         const TStackCapture* capture) {
    // Held over the message and its stack, so entries of other threads cannot come between them.
    // WriteToLog and WriteStackDump take the same lock again, so it has to be a recursive one.
    std::lock_guard g(lock_);
    WriteToLog(className + " - " + ShortenErrorText(message));
    if (capture) WriteStackDump(*capture);
}

void TExceptionHandling::WriteToLog(const std::string& text) {
    std::lock_guard g(lock_);
    const std::string entry = ToUtf16Bytes(LocalTimeText() + " - " + std::to_string(configId_) + ": " +
                                           OneLine(text) + "\r\n");
    std::uintmax_t size = 0;
    {
        std::ofstream out(logFile_, std::ios::binary | std::ios::app);
        // Without a writable log the entry is dropped silently, as reporting an error must not
        // raise another.
        if (!out) return;
        out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
        // Flushed before the size is read, so that the new entry is counted; the block then closes
        // the file before TrimLog renames it.
        out.flush();
        if (!out) return;
        std::error_code ec;
        size = fs::file_size(logFile_, ec);
    }
    if (size > kErrorLogLimit) TrimLog(logFile_);
}

void TExceptionHandling::WriteStackDump(const TStackCapture& capture) {
    std::lock_guard g(lock_);
    WriteToLog("   Address: " + AddressText(capture.address));
    bool first = true;
    for (void* frame : capture.frames) {
        // Twelve blanks are as wide as the "Stack:" label, so the addresses line up.
        WriteToLog((first ? "     Stack: " : std::string(12, ' ')) + AddressText(frame));
        first = false;
    }
}

// Compares the system and program versions with those stored under the last number: if all are
// equal the number is kept, otherwise the next one gets a section of its own. Only the last number
// is compared, so a return to an earlier configuration also counts as new. The result is -1 when
// the system data or the ini file fails.
std::int32_t TExceptionHandling::GetConfigurationId() {
    std::lock_guard g(lock_);
    TSystemInfo sys;
    if (!ReadSystemInfo(sys)) return -1;
    TFileVersion version = AppFileVersion;
    // A version set by the program takes precedence; the executable is read only when both halves
    // are zero.
    if (version.ms == 0 && version.ls == 0) {
        std::string legal, description;
        ReadVersionInfo(exeFile_, version, legal, description);
    }
    const std::pair<const char*, std::string> values[] = {
        {"Major version", sys.major},      {"Minor version", sys.minor},
        {"Build number", sys.build},       {"Platform id", sys.platform},
        {"CSD Version", sys.csd},          {"Language", sys.language},
        {"App version MS", std::to_string(version.ms)}, {"App version LS", std::to_string(version.ls)}};

    fs::path awv = exeFile_;
    awv.replace_extension(".awv");
    try {
        platform::TIniFile ini = platform::TIniFile::Load(awv);
        const auto section = [](std::int64_t id) { return "Windows and Application Configuration " + std::to_string(id); };
        std::int64_t id = ini.ReadInteger("Actual Configuration", "Actual id", -1);
        if (id != -1) {
            bool same = true;
            for (const auto& [key, value] : values) same = same && ini.Read(section(id), key) == value;
            if (same) return static_cast<std::int32_t>(id);
        }
        // The default of 0 makes 1 the first number; after a stored 4 comes 5.
        id = ini.ReadInteger("Actual Configuration", "Actual id", 0) + 1;
        ini.WriteInteger("Actual Configuration", "Actual id", id);
        ini.WriteInteger(section(id), "Configuration id", id);
        for (const auto& [key, value] : values) ini.Write(section(id), key, value);
        ini.Save(awv);
        return static_cast<std::int32_t>(id);
    } catch (const platform::EIniFileError&) {
        return -1;
    }
}

void TExceptionHandling::OnTerminate() {
    TExceptionHandling* self = ExceptionHandling;
    if (self) {
        // An uncaught exception is not unwound: the stack still holds the
        // raise. Frames up to it belong to the runtime and to this handler.
        const TStackCapture all = CaptureStack();
        // The capture keeps its first address apart; here it goes back in front so that one list
        // can be searched.
        std::vector<void*> frames{all.address};
        frames.insert(frames.end(), all.frames.begin(), all.frames.end());
        const auto isRaise = [](void* frame) {
            Dl_info info{};
            return dladdr(frame, &info) && info.dli_sname &&
                   (std::strcmp(info.dli_sname, "__cxa_throw") == 0 ||
                    std::strcmp(info.dli_sname, "__cxa_rethrow") == 0 ||
                    std::strcmp(info.dli_sname, "__wrap___cxa_throw") == 0);
        };
        std::size_t raise = 0;
        bool found = false;
        // Finds the last of the first adjacent raise frames, as the hook's frame comes right after
        // the runtime's. With handler, __cxa_throw, __wrap___cxa_throw, Load, main it stops at
        // index 2, and Load becomes the address. Raises further out belong to other exceptions,
        // hence the break.
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (isRaise(frames[i])) {
                raise = i;
                found = true;
            } else if (found) {
                break;
            }
        }
        // When no raise is found, as after a direct call of std::terminate, the whole stack is
        // kept.
        if (found) frames.erase(frames.begin(), frames.begin() + static_cast<long>(raise) + 1);
        TStackCapture capture;
        if (!frames.empty()) {
            capture.address = frames.front();
            capture.frames.assign(frames.begin() + 1, frames.end());
        }
        try {
            // Raising it again is the way to get at the type and message of the current exception.
            if (std::exception_ptr p = std::current_exception()) std::rethrow_exception(p);
            self->HandleException("std::terminate", "terminate called without an active exception", &capture);
        } catch (const std::exception& e) {
            // The stack recorded at the raise is preferred; the one captured here serves
            // exceptions that did not pass through the hook.
            const TStackCapture* recorded = ThrowCaptureOf(dynamic_cast<const void*>(&e));
            self->HandleException(ExceptionClassName(e), e.what(), recorded ? recorded : &capture);
        } catch (...) {
            // Reached by values not derived from std::exception: after "throw 5" the log names the
            // class "int" with an empty message.
            const std::type_info* t = abi::__cxa_current_exception_type();
            self->HandleException(t ? WithoutNamespace(Demangle(t->name())) : "Unknown exception", "", &capture);
        }
    }
    // A terminate handler must not return, so the process also ends here when there is no instance
    // to log with.
    std::abort();
}

}  // namespace engine
