/*
 * Runs the connect, exchange and close sequences of a medium around hooks a derived class
 * supplies, and holds the text helpers they use. Transfer stores the request and its end test,
 * then DoTransfer writes and waits while ReceiveChunk appends bytes, strips echoes and runs the
 * test. A passing test or AbortWait sets DoneEvent, FinishWait turns the outcome into a return or
 * an EComException, and Transfer hands ReceivedData back. The lock is recursive because
 * FlushMonitor and RemoveEcho take it again inside callers that already hold it. Local guard
 * structs restore the busy state and flags on return and on a throw alike.
 */
#include "drivers/mbus/un_cmm.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

constexpr std::int32_t kPollStep = 100;  // every wait counts its limits in these steps, ms
constexpr std::size_t kMonitorLineBytes = 16;

// The sizes are compared first, so std::equal cannot run past b. The casts are needed because
// tolower is undefined for negative char values.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A byte as the character of the same code (Latin-1) in UTF-8.
void AppendLatin1(std::string& out, std::uint8_t b) {
    if (b < 0x80) {
        out.push_back(static_cast<char>(b));
    } else {
        // Two-byte UTF-8: the top two bits go into the lead byte, the low six into the next. For
        // 0xE4 that gives 0xC3 0xA4.
        out.push_back(static_cast<char>(0xC0 | (b >> 6)));
        out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
}

std::string RenderMonitorBytes(std::uint8_t format, std::string_view segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(segment[i]);
        switch (format) {
            case mfBytes:
                if (i) out += '|';
                out += ByteToHex(b);
                break;
            case mfNumbers: {
                if (i) out += '|';
                // Room for three digits and the terminating zero; a byte never needs more than
                // "255".
                char buf[4];
                std::snprintf(buf, sizeof buf, "%03u", static_cast<unsigned>(b));
                out += buf;
                break;
            }
            // Serves both mfChars and mfText, which differ only in how FlushMonitor cuts the
            // lines.
            default:
                if (b < 32)
                    out += ControlCharName(b);
                else
                    AppendLatin1(out, b);
        }
    }
    return out;
}

// Guarded callback call: a failing log or status sink must not end the work.
template <class F>
void CallSwallowing(const F& callback, const std::string& text) {
    if (!callback) return;
    try {
        callback(text);
    } catch (...) {
        // The trace is best effort; the exchange goes on.
    }
}

}  // namespace

TCommunicator::TCommunicator() = default;
TCommunicator::~TCommunicator() = default;

bool TCommunicator::IsConnected() const { return connected_; }

// Only the first '=' separates, so a value may contain more of them: "a=b=c" yields "b=c" for "a".
// Lines without '=' are passed over, and the first matching line wins.
std::string TCommunicator::GetParam(std::string_view name) const {
    for (const auto& line : params_) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && SameName(std::string_view(line).substr(0, eq), name)) return line.substr(eq + 1);
    }
    return {};
}

std::string TCommunicator::GetDescription() const { return JoinCommaText(params_); }

std::string TCommunicator::GetDebugInfo() { return {}; }

// This base version ignores both byte counts. With the default fields it gives 300 + 1.0 * 20000 =
// 20300 ms; the scale does not affect ExtraTime.
std::int32_t TCommunicator::ExchangeTime(std::int32_t, std::int32_t) const {
    return ExtraTime + static_cast<std::int32_t>(RoundHalfEven(TimeoutScale * 20000));
}

std::int32_t TCommunicator::SendTime(std::int32_t, std::int32_t) const {
    return ExtraTime + static_cast<std::int32_t>(RoundHalfEven(TimeoutScale * 10000));
}

// A replaced line keeps its position, so the order in GetDescription stays stable, but takes the
// spelling of the name given here.
void TCommunicator::SetParam(std::string_view name, std::string_view value) {
    for (auto it = params_.begin(); it != params_.end(); ++it) {
        const auto eq = it->find('=');
        if (eq != std::string::npos && SameName(std::string_view(*it).substr(0, eq), name)) {
            // Erasing invalidates the iterator; the return that follows keeps the loop from using
            // it again.
            if (value.empty())
                params_.erase(it);
            else
                *it = std::string(name) + "=" + std::string(value);
            return;
        }
    }
    if (!value.empty()) params_.push_back(std::string(name) + "=" + std::string(value));
}

void TCommunicator::Connect() {
    WriteStatus("Connecting...");
    SetBusy(true);
    struct BusyOff {
        TCommunicator& c;
        ~BusyOff() { c.SetBusy(false); }
    } busyOff{*this};
    try {
        WriteLog("Connecting...");
        ClearMonitor();
        DoConnect();
        // Set only after DoConnect has returned, so IsConnected and the status texts never
        // announce a medium that is still opening.
        connected_ = true;
        const std::string text = "Connected to " + GetDescription();
        WriteLog(text);
        WriteStatus(text);
    } catch (const EComException&) {
        CloseAfterFailedConnect();
        throw;
    } catch (const std::exception& e) {
        const std::string message = e.what();
        CloseAfterFailedConnect();
        RaiseComError(message, false, false);
    }
}

void TCommunicator::CloseAfterFailedConnect() {
    // The connect failure is what the caller must see; a failure to close
    // the half-opened medium only goes to the log.
    try {
        // DoDisconnect must cope with a medium that DoConnect opened only in part, since it is
        // called here after a failure at any point of the opening.
        DoDisconnect();
    } catch (const std::exception& e) {
        WriteLog(e.what());
    }
    WriteStatus("Disconnected.");
}

void TCommunicator::Disconnect() {
    const bool wasDisconnecting = Disconnecting;
    // WaitForAnswer does not ask for an abort while this is set, so a pending abort request cannot
    // cut short an exchange DoDisconnect makes to close the medium. The earlier value is restored
    // at the end.
    Disconnecting = true;
    WriteStatus("Disconnecting...");
    SetBusy(true);
    struct Restore {
        TCommunicator& c;
        bool was;
        ~Restore() {
            c.Disconnecting = was;
            c.SetBusy(false);
        }
    } restore{*this, wasDisconnecting};
    try {
        WriteLog("Disconnecting...");
        ClearMonitor();
        DoDisconnect();
        // Cleared only after DoDisconnect succeeds. If it throws, the communicator still counts as
        // connected, and the log lines below say so.
        connected_ = false;
        WriteLog("Disconnected from " + GetDescription());
        WriteStatus("Disconnected.");
    } catch (const EComException&) {
        WriteLog("Connected to " + GetDescription());
        throw;
    } catch (const std::exception& e) {
        WriteLog("Connected to " + GetDescription());
        RaiseComError(e.what(), false, false);
    }
}

void TCommunicator::ReportState() {
    if (IsConnected())
        WriteStatus("Connected to " + GetDescription());
    else
        WriteStatus("Disconnected.");
}

// The argument is overwritten only at the very end; when DoTransfer throws, the caller still holds
// its request. An empty request skips the sending trace but still runs the exchange.
void TCommunicator::Transfer(TByteString& data, TAnswerTest test) {
    SetBusy(true);
    // Declared first so that it is destroyed last: the final status and the busy change go out
    // after the lock taken at the end has been released.
    struct End {
        TCommunicator& c;
        ~End() {
            c.ReportState();
            c.SetBusy(false);
        }
    } end{*this};
    if (!data.empty()) {
        WriteStatus("Sending...");
        LogMonitorHeader(TMonitorDirection::Sent);
        std::lock_guard lock(dataLock_);
        MonitorBuffer = data;
        FlushMonitor(TMonitorDirection::Sent, true);
    }
    {
        // Everything the receive path reads is set under one lock, and inTransfer_ last. A chunk
        // arriving earlier is dropped by ReceiveChunk and so cannot mix with the new answer.
        std::lock_guard lock(dataLock_);
        AnswerTest = std::move(test);
        SentData = data;
        ReceivedData.clear();
        MonitorBuffer.clear();
        inTransfer_ = true;
    }
    struct TransferOff {
        TCommunicator& c;
        ~TransferOff() {
            std::lock_guard lock(c.dataLock_);
            c.inTransfer_ = false;
        }
    };
    {
        // The scope ends before the answer is copied, so a chunk that comes late no longer changes
        // ReceivedData.
        TransferOff off{*this};
        DoTransfer(data);
    }
    std::lock_guard lock(dataLock_);
    // An echo still expected from Send applies to one successful transfer only.
    PendingEcho.clear();
    data = ReceivedData;
}

void TCommunicator::TransferUntilChar(TByteString& data, std::string_view endChars) {
    {
        // The set is a member read by the test on whichever thread delivers bytes, so it is filled
        // under the lock, before the transfer starts.
        std::lock_guard lock(dataLock_);
        EndChars.reset();
        for (char c : endChars) EndChars.set(static_cast<std::uint8_t>(c));
    }
    Transfer(data, [this](std::string_view received) {
        // Any position counts, not just the last byte, because a chunk may carry bytes after the
        // end character. Searching from the back finds it soonest in a long answer.
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (EndChars.test(static_cast<std::uint8_t>(*it))) return true;
        return false;
    });
}

void TCommunicator::TransferUntilText(TByteString& data, std::string_view commaList) {
    {
        std::lock_guard lock(dataLock_);
        AnswerTexts = SplitCommaText(commaList);
    }
    // The whole answer is searched each time, so a text split over two chunks is still found. With
    // an empty list no text can match and the wait runs into its limits.
    Transfer(data, [this](std::string_view received) {
        for (const auto& text : AnswerTexts)
            if (received.find(text) != std::string_view::npos) return true;
        return false;
    });
}

void TCommunicator::TransferFixedTime(TByteString& data, std::int32_t ms) {
    ReplyTimeout = ms;
    // The end test below never passes, so the wait normally ends by its limit. With TimeoutErrors
    // off, FinishWait returns then instead of raising; a failure reported through AbortWait still
    // raises.
    TimeoutErrors = false;
    struct Restore {
        TCommunicator& c;
        ~Restore() { c.TimeoutErrors = true; }
    } restore{*this};
    Transfer(data, [](std::string_view) { return false; });
}

void TCommunicator::Send(const TByteString& data) {
    WriteStatus("Sending...");
    SetBusy(true);
    struct End {
        TCommunicator& c;
        ~End() {
            c.ReportState();
            c.SetBusy(false);
        }
    } end{*this};
    LogMonitorHeader(TMonitorDirection::Sent);
    {
        std::lock_guard lock(dataLock_);
        MonitorBuffer = data;
        FlushMonitor(TMonitorDirection::Sent, true);
        // Stored before DoWrite, since the echo can be on its way back while the write is still
        // running.
        if (EchoRemoval) PendingEcho = data;
    }
    DoWrite(data);
}

void TCommunicator::Delay(std::int32_t ms) {
    const std::uint8_t format = MonitorFormat;
    // Monitor output is off for the length of the pause; the guard brings the format back also
    // when an abort throws.
    MonitorFormat = mfOff;
    struct Restore {
        TCommunicator& c;
        std::uint8_t format;
        ~Restore() { c.MonitorFormat = format; }
    } restore{*this, format};
    // Steps toward one deadline, so their oversleeping does not add up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        // Checked before the abort query: a zero or negative ms returns at once without asking.
        // Otherwise an abort is noticed after at most about one 100 ms step.
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        if (IsAbortRequested()) RaiseComError(kCommunicationTerminated, false, false);
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(kPollStep)));
    }
}

void TCommunicator::WriteLog(const std::string& text) { CallSwallowing(OnLog, text); }

void TCommunicator::WriteStatus(const std::string& text) { CallSwallowing(OnStatus, text); }

void TCommunicator::SetBusy(bool value) {
    busy_ = value;
    if (OnBusyChange) OnBusyChange(*this);
}

bool TCommunicator::IsAbortRequested() { return OnAbortQuery ? OnAbortQuery() : false; }

void TCommunicator::RaiseComError(const std::string& text, bool withSetup, bool noAnswer) {
    // For "Timeout expired." with no medium name, the log gets "Timeout expired. (Source: unknown,
    // Current setup: ...)", and the exception carries the same details without the parentheses.
    if (withSetup) {
        const std::string source = MediumName.empty() ? std::string("unknown") : MediumName;
        const std::string details = "Source: " + source + ", Current setup: " + GetDescription();
        WriteLog(text + " (" + details + ")");
        throw EComException(text + " " + details, noAnswer);
    }
    WriteLog(text);
    throw EComException(text, noAnswer);
}

void TCommunicator::AbortWait(const std::string& text) {
    {
        std::lock_guard lock(dataLock_);
        // The text is stored before the event is set, so the woken thread finds it in FinishWait.
        WaitError = text;
    }
    DoneEvent.Set();
}

bool TCommunicator::WaitStep(std::int32_t ms) { return DoneEvent.Wait(std::chrono::milliseconds(ms)); }

// Counts two limits down in steps: total for the whole wait, chars for the current silence. A
// ReplyTimeout of 250 is waited as 100, 100 and 50. Time is counted by steps, not by a clock.
void TCommunicator::WaitForAnswer() {
    WriteStatus("Waiting for answer...");
    std::int32_t total = ReplyTimeout;
    std::int32_t chars = FirstCharTimeout;
    {
        std::lock_guard lock(dataLock_);
        WaitError.clear();
    }
    int idle = 0;
    bool done = false;
    while (!done && total > 0) {
        if (!Disconnecting && IsAbortRequested()) RaiseComError(kCommunicationTerminated, false, false);
        // The last step ends with the limit, not at the next full step.
        const std::int32_t step = std::min(total, kPollStep);
        done = WaitStep(step);
        if (!done) total -= step;
        // Reset also tells whether data came since the last step. A step with data costs nothing
        // from chars; with FirstCharTimeout at 3000, thirty silent steps of 100 ms use it up.
        const bool arrived = DataEvent.Reset();
        if (!arrived) chars -= step;
        if (WatchCharTimeouts && chars <= 0) break;
        if (arrived) {
            idle = 0;
            // The status falls back to waiting from the eleventh silent step in a row, so short
            // gaps inside an answer do not make it flicker.
            WriteStatus("Receiving...");
        } else if (++idle > 10) {
            WriteStatus("Waiting for answer...");
        }
        // Equality writes a held-back partial line once per silence, not again at every further
        // idle step.
        if (MonitorFlushIdle != 0 && idle == MonitorFlushIdle) {
            std::lock_guard lock(dataLock_);
            FlushMonitor(TMonitorDirection::Received, true);
        }
        // From the first data on, the shorter or longer silence between characters applies, and
        // each arrival starts it afresh.
        if (arrived) chars = InterCharTimeout;
    }
    FinishWait(done, chars);
}

// The order decides what the caller sees: a failure text from AbortWait comes first and is raised
// even with TimeoutErrors off, then the silence limit, then the total limit. Only the last two are
// marked as no answer.
void TCommunicator::FinishWait(bool done, std::int32_t chars) {
    std::string error;
    {
        std::lock_guard lock(dataLock_);
        FlushMonitor(TMonitorDirection::Received, true);
        error = WaitError;
    }
    if (!error.empty()) RaiseComError(error, true, false);
    if (!TimeoutErrors) return;
    if (WatchCharTimeouts && chars <= 0) RaiseComError(kDeviceNotResponding, true, true);
    if (!done) RaiseComError(kTimeoutExpired, true, true);
}

bool TCommunicator::ReceiveChunk(std::string_view bytes, bool abortWhenDone) {
    bool passed = false;
    {
        std::lock_guard lock(dataLock_);
        // Bytes outside a transfer are discarded; an empty chunk must not count as data, or it
        // would restart the silence countdown.
        if (!inTransfer_ || bytes.empty()) return false;
        SignalDataReceived();
        if (HeaderPending) {
            LogMonitorHeader(TMonitorDirection::Received);
            HeaderPending = false;
        }
        MonitorBuffer.append(bytes);
        FlushMonitor(TMonitorDirection::Received, false);
        ReceivedData.append(bytes);
        // Echoes are removed before the test runs, so an end character inside a removed echo does
        // not complete the answer.
        RemoveEcho();
        passed = AnswerTest && AnswerTest(ReceivedData);
    }
    // Called after the lock is released, so the woken thread can take it at once in FinishWait.
    if (passed && abortWhenDone) AbortWait({});
    return passed;
}

// For media to call before an exchange begins: a DoneEvent left signalled by an earlier one would
// end the next wait immediately.
void TCommunicator::ResetWaitEvents() {
    DoneEvent.Reset();
    DataEvent.Reset();
}

void TCommunicator::SignalDataReceived() { DataEvent.Set(); }

void TCommunicator::RemoveEcho() {
    std::lock_guard lock(dataLock_);
    if (EchoRemoval && !PendingEcho.empty()) {
        // The echo of a Send comes first; while only part of it is in, wait for the rest.
        if (ReceivedData.starts_with(PendingEcho)) {
            ReceivedData.erase(0, PendingEcho.size());
            PendingEcho.clear();
        } else if (PendingEcho.starts_with(ReceivedData)) {
            return;
        } else {
            // What arrived differs from the expected echo, so it is taken as answer data and the
            // echo is no longer looked for.
            PendingEcho.clear();
        }
    }
    if (EchoRemoval && !SentData.empty() && ReceivedData.starts_with(SentData)) ReceivedData.erase(0, SentData.size());
}

void TCommunicator::LogMonitorHeader(TMonitorDirection direction) {
    const bool sent = direction == TMonitorDirection::Sent;
    switch (MonitorFormat) {
        case mfBytes: WriteLog(sent ? "Sending bytes:" : "Bytes received:"); break;
        case mfNumbers: WriteLog(sent ? "Sending numbers:" : "Numbers received:"); break;
        case mfChars: WriteLog(sent ? "Sending chars:" : "Chars received:"); break;
        default: break;
    }
}

// Cuts the buffer into lines, writes the complete ones and keeps the rest for the next chunk
// unless force is set. With 20 bytes in a 16-byte format, 16 are written and 4 stay.
void TCommunicator::FlushMonitor(TMonitorDirection direction, bool force) {
    std::lock_guard lock(dataLock_);
    if (MonitorBuffer.empty()) return;
    const std::uint8_t format = MonitorFormat;
    if (format == mfOff || format > mfText) {
        // Emptied although nothing is written, so the buffer does not grow while the trace is off.
        MonitorBuffer.clear();
        return;
    }
    std::vector<std::string_view> segments;
    const std::string_view all(MonitorBuffer);
    if (format == mfText) {
        const TByteString& end = direction == TMonitorDirection::Sent ? SendLineEnd : ReceiveLineEnd;
        std::size_t start = 0;
        // An empty terminator skips the search, leaving the whole buffer as one line. A "\r" at
        // the end of one chunk stays in the buffer and is matched together with the "\n" of the
        // next.
        while (!end.empty()) {
            const auto at = all.find(end, start);
            if (at == std::string_view::npos) break;
            segments.push_back(all.substr(start, at + end.size() - start));
            start = at + end.size();
        }
        // May be empty, when the text ends with its terminator; this also ensures that
        // segments.back() below exists. WriteMonitorLine skips empty pieces.
        segments.push_back(all.substr(start));
    } else {
        for (std::size_t start = 0; start < all.size(); start += kMonitorLineBytes)
            segments.push_back(all.substr(start, kMonitorLineBytes));
    }
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) WriteMonitorLine(direction, segments[i]);
    const std::string_view last = segments.back();
    if (force || (format != mfText && last.size() == kMonitorLineBytes)) {
        WriteMonitorLine(direction, last);
        MonitorBuffer.clear();
    } else {
        // last is a view into MonitorBuffer, so it is copied out before the buffer is assigned.
        MonitorBuffer = TByteString(last);
    }
}

void TCommunicator::ClearMonitor() {
    std::lock_guard lock(dataLock_);
    MonitorBuffer.clear();
}

std::string TCommunicator::WaitErrorText() const {
    std::lock_guard lock(dataLock_);
    return WaitError;
}

void TCommunicator::WriteMonitorLine(TMonitorDirection direction, std::string_view segment) {
    if (MonitorFormat == mfOff || segment.empty()) return;
    const char* prefix = direction == TMonitorDirection::Sent ? ">> " : "<< ";
    WriteLog(prefix + RenderMonitorBytes(MonitorFormat, segment));
}

// --- text helpers ---

std::optional<bool> TextToBool(std::string_view text) {
    if (SameName(text, "true")) return true;
    if (SameName(text, "false")) return false;
    long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be a number: "12x" stops early and gives nothing, as do " 1", "+1" and a
    // value too large for long. "-1" is true.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value != 0;
}

std::int64_t RoundHalfEven(double value) {
    const double floor = std::floor(value);
    const double diff = value - floor;
    auto result = static_cast<std::int64_t>(floor);
    // 2.5 has the even floor 2 and stays 2, 3.5 becomes 4. For -2.5 the floor is -3 and -3 % 2 is
    // -1, hence the test against 0 and not 1; the result is -2.
    if (diff > 0.5 || (diff == 0.5 && (result % 2 != 0))) ++result;
    return result;
}

// Reads one item per round. A trailing comma yields a last empty item, so "a," gives "a" and "",
// while an empty text gives no items at all. Blanks are kept as they are.
std::vector<std::string> SplitCommaText(std::string_view text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    std::size_t i = 0;
    for (;;) {
        std::string item;
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            while (i < text.size() && text[i] != ',') item += text[i++];
        } else {
            while (i < text.size() && text[i] != ',') item += text[i++];
        }
        items.push_back(std::move(item));
        if (i >= text.size()) break;
        ++i;  // the comma
    }
    return items;
}

std::string JoinCommaText(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t n = 0; n < items.size(); ++n) {
        if (n) out += ',';
        const std::string& item = items[n];
        // An empty item is written as "" in quotes; a list of one empty item would otherwise read
        // back as an empty list.
        const bool quote = item.empty() || std::any_of(item.begin(), item.end(), [](char c) {
            return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"';
        });
        if (!quote) {
            out += item;
            continue;
        }
        out += '"';
        for (char c : item) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::string ControlCharName(std::uint8_t b) {
    static const char* const kNames[32] = {"<NUL>", "<SOH>", "<STX>", "<ETX>", "<EOT>", "<ENQ>", "<ACK>", "<BEL>",
                                           "<BS>",  "<HT>",  "<LF>",  "<VT>",  "<FF>",  "<CR>",  "<SO>",  "<SI>",
                                           "<DLE>", "<DC1>", "<DC2>", "<DC3>", "<DC4>", "<NAK>", "<SYN>", "<ETB>",
                                           "<CAN>", "<EM>",  "<SUB>", "<ESC>", "<FS>",  "<GS>",  "<RS>",  "<US>"};
    if (b < 32) return kNames[b];
    if (b == 32) return "<SP>";
    if (b == 127) return "<DEL>";
    std::string out;
    AppendLatin1(out, b);
    return out;
}

// The mask lets ByteToHex pass the full byte for its low digit.
char NibbleToHexChar(std::uint8_t nibble) { return "0123456789ABCDEF"[nibble & 0x0F]; }

std::string ByteToHex(std::uint8_t b) { return {NibbleToHexChar(b >> 4), NibbleToHexChar(b)}; }

std::string WordToHex(std::uint16_t w) {
    return ByteToHex(static_cast<std::uint8_t>(w >> 8)) + ByteToHex(static_cast<std::uint8_t>(w));
}

std::string CardinalToHex(std::uint32_t c) {
    return WordToHex(static_cast<std::uint16_t>(c >> 16)) + WordToHex(static_cast<std::uint16_t>(c));
}

namespace {

[[noreturn]] void HexError(std::string_view given) {
    throw std::runtime_error("Error converting hexadecimal value. (" + std::string(given) + ")");
}

// given is carried along only for the error message, which shows the text and not just the bad
// character.
std::uint8_t HexDigitValue(char c, std::string_view given) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    HexError(given);
}

std::string PadLeftZeros(std::string_view text, std::size_t width) {
    std::string s(text);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
}

}  // namespace

std::uint8_t HexToByte(std::string_view text) {
    if (text.empty()) throw std::runtime_error("Error converting hexadecimal value.");
    // A single digit is taken as the low one, so "A" is 10; "1F" gives 1 * 16 + 15 = 31.
    if (text.size() == 1) return HexDigitValue(text[0], text);
    return static_cast<std::uint8_t>(HexDigitValue(text[0], text) << 4 | HexDigitValue(text[1], text));
}

// Short texts are filled with zeros on the left: "1F" becomes "001F" and gives 31. An empty text
// becomes "0000" and gives 0, while HexToByte raises on one.
std::uint16_t HexToWord(std::string_view text) {
    const std::string s = PadLeftZeros(text, 4);
    return static_cast<std::uint16_t>(HexToByte(std::string_view(s).substr(0, 2)) << 8 |
                                      HexToByte(std::string_view(s).substr(2, 2)));
}

std::uint32_t HexToCardinal(std::string_view text) {
    const std::string s = PadLeftZeros(text, 8);
    std::uint32_t value = 0;
    // Each pair shifts the earlier ones up by a byte: "12345" is padded to "00012345" and read as
    // 00, 01, 23, 45, giving 0x12345.
    for (std::size_t i = 0; i < 8; i += 2) value = value << 8 | HexToByte(std::string_view(s).substr(i, 2));
    return value;
}

// Text already at or over the width is returned whole, never cut.
std::string PadRight(std::string_view text, std::size_t width) {
    std::string s(text);
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

void ReverseBytes(TByteString& bytes) { std::reverse(bytes.begin(), bytes.end()); }

// "7" becomes "007"; a number of more than three digits stays as it is.
std::string PadNumber3(std::string_view number) { return PadLeftZeros(number, 3); }
