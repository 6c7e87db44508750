// The application's last-resort exception handler and its error log.
//
// Every exception that nothing else handles ends here: the main program's
// catch-all calls HandleException, and an exception that leaves a thread
// uncaught reaches the terminate handler installed by TExceptionHandling,
// which logs it with the stack of the throw and then aborts. Symbol names
// in stack dumps need the program's symbols exported (engine_throw_hook
// links with -rdynamic); otherwise offsets into the module are written.
//
// The error log lies beside the executable, named like it with the
// extension ".err": UTF-16 little endian without byte-order mark, one entry
// per line,
//     yyyy-mm-dd hh:nn:ss:zzz - <configuration id>: <text> CR LF
// where the texts of one exception are "<class> - <message>", then, with a
// stack capture, "   Address: <address>", "     Stack: <address>" and one
// line of twelve spaces and an address per further frame. An address is 8 or
// more upper-case hex digits, then "  <module>:  <symbol> + <offset>" or,
// without a symbol, "  <module>:  <offset in module>".
// Past 2,000,000 bytes the oldest 400,000 bytes are dropped.
//
// The configuration id changes whenever the system, its language or the
// program version changes; the history is kept in "<executable>.awv".
//
// Writing the log never throws. One instance per program, created by the
// main program; the log and the configuration history are written under a
// lock, so a failing worker thread may log too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Validation errors of editors: shown to the user, never logged.
class EValidateErrorFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Call sites, innermost first; address is where the exception was raised.
struct TStackCapture {
    void* address = nullptr;
    std::vector<void*> frames;
};

// The stack of the caller, without the frames of this function.
TStackCapture CaptureStack();

// Stack captures at the raise. A program that links the target
// engine_throw_hook records the stack of every exception it raises (per
// thread, the latest one); HandleException then finds the capture of the
// exception it is given. Without the hook nothing is recorded.
void RecordThrow(const void* exceptionObject);
// The capture recorded for this exception object on this thread, if any.
const TStackCapture* ThrowCaptureOf(const void* exceptionObject);

// "<address as hex>" + the symbol text of the address.
std::string AddressText(const void* address);
// "  module:  symbol + 0000001A", "  module:  00001234", or "" outside every module.
std::string SymbolizeAddress(const void* address);

// Joins the lines of a text: a line break becomes "; ", or " " after ",",
// "." or ";"; a break at the very end stays.
std::string OneLine(const std::string& text);

inline constexpr std::uintmax_t kErrorLogLimit = 2'000'000;
inline constexpr std::uintmax_t kErrorLogCut = 400'000;

class TExceptionHandling {
public:
    // exeFileName: the program's full file name (default: the running executable).
    explicit TExceptionHandling(std::filesystem::path exeFileName = {});
    ~TExceptionHandling();  // restores the previous terminate handler
    TExceptionHandling(const TExceptionHandling&) = delete;
    TExceptionHandling& operator=(const TExceptionHandling&) = delete;

    const std::filesystem::path& LogFileName() const { return logFile_; }
    std::int32_t ConfigurationId() const { return configId_; }

    // Shows the message of an EValidateErrorFound (the windows install it).
    std::function<void(const std::string&)> ShowError;

    // The catch-all of the main program; without a capture of its own it
    // uses the one recorded when e was raised.
    void HandleException(const std::exception& e, const TStackCapture* capture = nullptr);
    // For an exception object of any other class.
    void HandleException(const std::string& className, const std::string& message,
                         const TStackCapture* capture = nullptr);

    void WriteToLog(const std::string& text);
    void WriteStackDump(const TStackCapture& capture);

    // Reads and updates the configuration history; -1 when the system
    // version cannot be read.
    std::int32_t GetConfigurationId();

private:
    static void OnTerminate();

    std::filesystem::path exeFile_;
    std::filesystem::path logFile_;
    std::int32_t configId_ = -1;
    std::terminate_handler previous_ = nullptr;
    std::recursive_mutex lock_;
};

// The instance while it exists.
extern TExceptionHandling* ExceptionHandling;

// Texts of errors are cut to this many characters (UTF-8 code points), with
// "...", before they go into a message box or the error log; a value quoted
// inside an error text is cut to kMaxQuotedErrorValue.
inline constexpr std::size_t kMaxErrorText = 400;
inline constexpr std::size_t kMaxQuotedErrorValue = 100;
std::string ShortenErrorText(std::string_view text, std::size_t limit = kMaxErrorText);

// The class name of an exception as the log shows it (without namespaces).
std::string ExceptionClassName(const std::exception& e);

}  // namespace engine
