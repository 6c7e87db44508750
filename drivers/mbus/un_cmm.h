// The communicator: the one medium abstraction every meter protocol talks
// through. A communicator is configured by named text parameters, opened and
// closed, and exchanges a request for an answer: it sends the request,
// collects what comes back until the caller's end test accepts it or a time
// limit passes, and traces every byte to its log callback.
//
// Owned by one working thread at a time (a channel or search thread). A
// medium may deliver bytes on a thread of its own; that thread runs the
// receive path (ReceiveChunk) under the communicator's lock. The log and
// status callbacks may therefore be called from either thread; exceptions
// they raise are swallowed. Failures are EComException, logged before they
// are raised.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Pl_Event.h"

// Requests and answers: 8-bit characters used as bytes.
using TByteString = std::string;

// A failure of a medium. NoAnswer is set only for the two timeouts of a wait
// ("Timeout expired.", "Device is not responding."): the channels report
// those as a device that did not answer.
class EComException : public std::runtime_error {
public:
    EComException(const std::string& msg, bool noAnswer) : std::runtime_error(msg), noAnswer_(noAnswer) {}
    bool NoAnswer() const { return noAnswer_; }

private:
    bool noAnswer_;
};

// How the monitor trace writes bytes.
enum TMonitorFormat : std::uint8_t {
    mfOff = 0,      // nothing
    mfBytes = 1,    // 10|40|FE
    mfNumbers = 2,  // 016|064|254
    mfChars = 3,    // characters, control bytes by name (<CR>)
    mfText = 4,     // as chars, one line per line terminator
};

enum class TMonitorDirection { Sent, Received };

// Texts of the communicator's own failures.
inline constexpr const char* kTimeoutExpired = "Timeout expired.";
inline constexpr const char* kDeviceNotResponding = "Device is not responding.";
inline constexpr const char* kCommunicationTerminated = "Communication terminated.";

class TCommunicator {
public:
    // End test of a transfer: true when the bytes received so far are the
    // whole answer. Any user value is captured by the function.
    using TAnswerTest = std::function<bool(std::string_view received)>;

    TCommunicator();
    virtual ~TCommunicator();
    TCommunicator(const TCommunicator&) = delete;
    TCommunicator& operator=(const TCommunicator&) = delete;

    // --- virtual operations, in the system's slot order ---
    virtual bool IsConnected() const;
    // The value of the name (names match without regard to case); empty when
    // missing. Media fall back to their own defaults for an empty value.
    virtual std::string GetParam(std::string_view name) const;
    // The parameters as one comma text.
    virtual std::string GetDescription() const;
    virtual std::string GetDebugInfo();
    // Time allowed for an exchange / for a send of n request bytes and m answer bytes, in ms.
    virtual std::int32_t ExchangeTime(std::int32_t requestBytes, std::int32_t answerBytes) const;
    virtual std::int32_t SendTime(std::int32_t requestBytes, std::int32_t answerBytes) const;
    // Sends the request and returns everything that arrived within ms; no
    // timeout error. ReplyTimeout keeps the value ms afterwards.
    virtual void TransferFixedTime(TByteString& data, std::int32_t ms);

    // --- configuration ---
    // Replaces the value of an existing name, else appends "name=value".
    // An empty value removes the name's line.
    void SetParam(std::string_view name, std::string_view value);
    const std::vector<std::string>& Params() const { return params_; }
    void ClearParams() { params_.clear(); }

    // --- connection ---
    void Connect();
    void Disconnect();
    // Status "Connected to <description>" or "Disconnected.".
    void ReportState();
    bool Busy() const { return busy_; }

    // --- exchanges: data is the request on entry and the answer on return;
    // each returns only with a complete answer or raises EComException ---
    void Transfer(TByteString& data, TAnswerTest test);
    // Complete when a received byte is one of endChars.
    void TransferUntilChar(TByteString& data, std::string_view endChars);
    // Complete when the answer contains one of the texts of the comma list
    // (split at "," with '"' quoting).
    void TransferUntilText(TByteString& data, std::string_view commaList);
    // Sends without waiting: no end test, the received bytes are kept. With
    // EchoRemoval its echo is dropped from the start of the next transfer's answer.
    void Send(const TByteString& data);
    // Waits ms in 100 ms steps; an abort request ends it with "Communication terminated.".
    void Delay(std::int32_t ms);

    // --- services for media, protocols and owners ---
    void WriteLog(const std::string& text);
    void WriteStatus(const std::string& text);
    void SetBusy(bool value);
    bool IsAbortRequested();
    // Logs the text and raises EComException. With the setup, the message
    // gets "Source: <medium>, Current setup: <description>" appended.
    [[noreturn]] void RaiseComError(const std::string& text, bool withSetup, bool noAnswer);
    // Ends the running wait: with an empty text as a success, otherwise as a
    // failure with that text. Any thread may call it.
    void AbortWait(const std::string& text);

    // --- fields set directly by the users ---
    std::int32_t ReplyTimeout = 10000;      // total length of a wait, ms
    std::int32_t FirstCharTimeout = 3000;   // silence allowed before the first byte, ms
    std::int32_t InterCharTimeout = 3000;   // silence allowed between bytes, ms
    std::int32_t ExtraTime = 300;           // added to every computed time, ms
    double TimeoutScale = 1.0;              // factor on every computed time
    bool WatchCharTimeouts = false;         // the character countdowns may end a wait
    bool EchoRemoval = false;               // drop the echoed request from the answer
    bool TimeoutErrors = true;              // a wait without a complete answer raises
    bool Disconnecting = false;             // waits do not ask OnAbortQuery
    std::uint8_t MonitorFormat = mfBytes;   // TMonitorFormat
    std::int32_t MonitorFlushIdle = 0;      // flush the monitor after this many idle polls; 0 never
    std::string MediumName;                 // source named in error texts
    TByteString SendLineEnd = "\r\n";       // line terminators of the text monitor
    TByteString ReceiveLineEnd = "\r\n";

    std::function<void(TCommunicator&)> OnBusyChange;
    std::function<void(const std::string&)> OnLog;
    std::function<void(const std::string&)> OnStatus;
    std::function<bool()> OnAbortQuery;

protected:
    // --- the medium ---
    virtual void DoDisconnect() = 0;
    virtual void DoConnect() = 0;
    virtual void DoWrite(const TByteString& bytes) = 0;
    // Writes the request and collects the answer into ReceivedData.
    virtual void DoTransfer(const TByteString& request) = 0;

    // One step of WaitForAnswer: waits up to ms for DoneEvent; true when it
    // was signalled. A medium that has to fetch its bytes itself (instead of
    // from a thread of its own) does so here, through ReceiveChunk.
    virtual bool WaitStep(std::int32_t ms);

    // The wait loop of media whose bytes arrive by event (serial, modem).
    void WaitForAnswer();
    // The end of every wait: flushes the monitor and raises what ended it.
    // chars is the character countdown left.
    void FinishWait(bool done, std::int32_t chars);

    // The receive path for one chunk that arrived during a transfer: data
    // signal, monitor (with the header at the first chunk), ReceivedData, echo
    // removal and the end test. Returns the end test's verdict; with
    // abortWhenDone a passing test also ends the wait. Nothing happens when no
    // transfer runs.
    bool ReceiveChunk(std::string_view bytes, bool abortWhenDone);

    void ResetWaitEvents();
    void SignalDataReceived();
    void RemoveEcho();
    void LogMonitorHeader(TMonitorDirection direction);
    void FlushMonitor(TMonitorDirection direction, bool force);
    void ClearMonitor();
    std::string WaitErrorText() const;
    bool InTransfer() const { return inTransfer_; }

    std::vector<std::string> params_;
    bool connected_ = false;
    bool busy_ = false;
    bool HeaderPending = false;  // the received-bytes header is still to be written

    // Guards ReceivedData, MonitorBuffer, WaitError and the end test between
    // the working thread and a medium's receive thread.
    mutable std::recursive_mutex dataLock_;
    TByteString MonitorBuffer;
    TByteString SentData;
    TByteString PendingEcho;  // what Send wrote, still to be echoed
    TByteString ReceivedData;
    TAnswerTest AnswerTest;
    std::string WaitError;
    bool inTransfer_ = false;
    std::bitset<256> EndChars;
    std::vector<TByteString> AnswerTexts;
    platform::TEvent DataEvent;
    platform::TEvent DoneEvent;

private:
    void CloseAfterFailedConnect();
    void WriteMonitorLine(TMonitorDirection direction, std::string_view segment);
};

// --- text helpers ---

// A Boolean text: "True"/"False" in any case, or a number (0 false, any
// other true); nothing for any other text.
std::optional<bool> TextToBool(std::string_view text);

// Rounds to the nearest integer, a half to the even neighbour.
std::int64_t RoundHalfEven(double value);

// Splits a comma list: items separated by ",", an item in double quotes may
// hold commas (a doubled quote inside stands for one quote); quotes removed.
std::vector<std::string> SplitCommaText(std::string_view text);
// Joins items into a comma text; items with blanks, commas, quotes or control
// characters are quoted.
std::string JoinCommaText(const std::vector<std::string>& items);

// 0..31 by name ("<CR>"), 32 "<SP>", 127 "<DEL>", any other byte as its
// character (128..255 as U+0080..U+00FF, in UTF-8).
std::string ControlCharName(std::uint8_t b);
char NibbleToHexChar(std::uint8_t nibble);
std::string ByteToHex(std::uint8_t b);
std::string WordToHex(std::uint16_t w);
std::string CardinalToHex(std::uint32_t c);
// The hexadecimal readers raise std::runtime_error "Error converting
// hexadecimal value." naming the text they were given.
std::uint8_t HexToByte(std::string_view text);
std::uint16_t HexToWord(std::string_view text);
std::uint32_t HexToCardinal(std::string_view text);
std::string PadRight(std::string_view text, std::size_t width);
void ReverseBytes(TByteString& bytes);
std::string PadNumber3(std::string_view number);
