/*
 * Reaches a remote serial line through a dial-up modem on a local port. Connecting opens the port,
 * sends the init commands, dials until the modem answers CONNECT and waits for the line to fall
 * silent; disconnecting hangs up and then closes the port. modemConnected_ records the call
 * separately from the open port, and IsConnected needs both. MonitorFormat is mfChars during the
 * modem dialogue and must return to mfBytes on every way out, failures included.
 */
#include "drivers/mbus/un_cmm_modem.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace {

struct TModemDefault {
    const char* name;
    const char* value;
};

// Used when the serial communicator returns an empty value, so a parameter set to empty text is
// treated like one not set.
constexpr TModemDefault kModemDefaults[] = {
    {"Number", "1"},          {"DialMode", "T"},         {"DialCount", "3"},       {"InitCommand", ""},
    {"HangupCommand", ""},    {"EscapeSeq", ""},         {"RemoteBaudRate", "2400"}, {"RemoteParity", "N"},
    {"RemoteDataBits", "8"},  {"RemoteStopBits", "1"},
};

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// An integer parameter; anything else is a conversion error naming the text.
std::int32_t ParamInteger(const std::string& text) {
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars accepts a minus but no blank or plus sign, and ptr != end rejects trailing text,
    // so " 5", "+5" and "5x" all throw, as does a number beyond 32 bits.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        throw std::runtime_error("'" + text + "' is not a valid integer value");
    }
    return value;
}

// Restores a field when the scope ends, also on failure.
template <class T>
class TRestore {
public:
    // The caller supplies the value to restore, so a scope may end with another value than it
    // began with, as DoDisconnect does with false.
    TRestore(T& field, T value) : field_(field), saved_(value) {}
    ~TRestore() { field_ = saved_; }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    T& field_;
    T saved_;
};

}  // namespace

TModemCommunicator::TModemCommunicator() = default;

bool TModemCommunicator::IsConnected() const { return TSerialCommunicator::IsConnected() && modemConnected_; }

std::string TModemCommunicator::GetParam(std::string_view name) const {
    std::string value = TSerialCommunicator::GetParam(name);
    if (!value.empty()) return value;
    for (const auto& d : kModemDefaults) {
        if (SameName(d.name, name)) return d.value;
    }
    return value;
}

std::string TModemCommunicator::GetDescription() const {
    return TSerialCommunicator::GetDescription() + ", number " + GetParam("Number");
}

std::int32_t TModemCommunicator::RemoteTime(std::int32_t chars) const {
    // Bits per character on the remote line: the 2 stands for one start and one stop bit, so 8
    // data bits without parity make 10. At 2400 baud and a TimeoutScale of 1, 100 characters take
    // 416.7 ms, rounded to 417, and the result is 5417 plus ExtraTime.
    std::int32_t bits = ParamInteger(GetParam("RemoteDataBits")) + (GetParam("RemoteStopBits") == "1" ? 2 : 3);
    if (GetParam("RemoteParity") != "N") ++bits;
    const double ms =
        static_cast<double>(chars) * bits / ParamInteger(GetParam("RemoteBaudRate")) * 1000.0 * TimeoutScale;
    return static_cast<std::int32_t>(RoundHalfEven(ms + 0.5)) + ExtraTime + 5000;
}

std::int32_t TModemCommunicator::SendTime(std::int32_t requestBytes, std::int32_t) const {
    return RemoteTime(requestBytes);
}

std::int32_t TModemCommunicator::ExchangeTime(std::int32_t requestBytes, std::int32_t answerBytes) const {
    return RemoteTime(requestBytes + answerBytes);
}

void TModemCommunicator::ExecuteCommand(std::string_view commandList) {
    for (const std::string& command : SplitCommaText(commandList)) {
        if (IsAbortRequested()) RaiseComError(kCommunicationTerminated, false, false);
        ReplyTimeout = Times.CommandTimeout;
        TByteString data = command + "\r\n";
        // data carries the command in and the answer out. ERROR and NO CARRIER are listed so that
        // a refusal also ends the wait; an answer without OK raises an error and the remaining
        // commands are not sent.
        TransferUntilText(data, "OK,ERROR,NO CARRIER");
        if (data.find("OK") == TByteString::npos) {
            RaiseComError("Error executing modem command (" + command + ").", true, false);
        }
    }
}

void TModemCommunicator::InitModem() {
    WriteLog("Initializing modem...");
    // HangUp lowers DTR, so each connect has to raise it again before the modem is given commands.
    SetDTR(true);
    SetRTS(true);
    ExecuteCommand(GetParam("InitCommand"));
}

void TModemCommunicator::WaitLineQuiet() {
    TRestore<std::uint8_t> format(MonitorFormat, MonitorFormat);
    MonitorFormat = mfOff;
    constexpr int kSteps = 5;
    for (int step = 1; step <= kSteps; ++step) {
        if (IsAbortRequested()) RaiseComError(kCommunicationTerminated, false, false);
        TByteString data;
        // Listens for one QuietStep without sending anything. The first silent step ends the wait,
        // so a quiet line costs one step and a noisy one fails after five.
        TransferFixedTime(data, Times.QuietStep);
        if (data.empty()) return;
    }
    RaiseComError(kLineNotQuiet, true, false);
}

void TModemCommunicator::Dial() {
    const std::int32_t count = ParamInteger(GetParam("DialCount"));
    const std::string number = GetParam("Number");
    for (std::int32_t attempt = 1; attempt <= count; ++attempt) {
        try {
            if (count == 1) {
                WriteLog("Dialing number " + number + "...");
            } else {
                WriteLog("Dialing number " + number + " (attempt " + std::to_string(attempt) + ")...");
            }
            ReplyTimeout = Times.DialTimeout;
            TByteString data = "ATD" + GetParam("DialMode") + number + "\r\n";
            TransferUntilText(data, "CONNECT,NO CARRIER,NO DIALTONE,BUSY,ERROR");
            if (data.find("CONNECT") == TByteString::npos) RaiseComError(kModemConnectionError, true, false);
            // Still inside the try, so a line that stays noisy counts as a failed attempt and
            // leads to a redial. modemConnected_ is set only after this succeeds.
            WaitLineQuiet();
            modemConnected_ = true;
            return;
        } catch (const EComException&) {
            // An abort or the last attempt passes the error on. With a DialCount of 3 there are up
            // to three dials and two pauses between them.
            if (IsAbortRequested() || attempt == count) throw;
        }
        Delay(Times.RedialPause);
    }
}

void TModemCommunicator::ClosePortAfterFailure() {
    // The failure that brought us here is what the caller must see; a port
    // that also fails to close only goes to the log.
    try {
        TSerialCommunicator::DoDisconnect();
    } catch (const std::exception& e) {
        WriteLog(e.what());
    }
}

void TModemCommunicator::DoConnect() {
    modemConnected_ = false;
    TSerialCommunicator::DoConnect();
    MediumName = "Modem";
    MonitorFormat = mfChars;
    try {
        InitModem();
        Dial();
    } catch (...) {
        ClearMonitor();
        MonitorFormat = mfBytes;
        ClosePortAfterFailure();
        throw;
    }
    MonitorFormat = mfBytes;
}

void TModemCommunicator::DoDisconnect() {
    MediumName = "Modem";
    MonitorFormat = mfChars;
    // A port that is not open (a connect that failed) has no call to end.
    if (TSerialCommunicator::IsConnected()) {
        WriteLog("Hanging up...");
        try {
            // The flag falls back to false when the try block is left, so it is already cleared
            // when the handler below closes the port.
            TRestore<bool> disconnecting(Disconnecting, false);
            Disconnecting = true;
            HangUp();
        } catch (...) {
            modemConnected_ = false;
            MonitorFormat = mfBytes;
            ClosePortAfterFailure();
            throw;
        }
        modemConnected_ = false;
        WriteLog("Modem disconnected.");
        WriteStatus("Connected to " + TSerialCommunicator::GetDescription());
    }
    modemConnected_ = false;
    MonitorFormat = mfBytes;
    TSerialCommunicator::DoDisconnect();
}

void TModemCommunicator::HangUp() {
    const std::string hangup = GetParam("HangupCommand");
    if (!hangup.empty()) {
        const std::string escape = GetParam("EscapeSeq");
        if (!escape.empty()) {
            WriteLog("Sending escape sequence...");
            // Modems recognize an escape sequence by the silence around it, so the line must rest
            // first. It is sent without a line end, and an ERROR answer does not stop the hangup
            // command.
            Delay(Times.EscapeGuard);
            ReplyTimeout = Times.CommandTimeout;
            TByteString data = escape;
            TransferUntilText(data, "OK,ERROR");
        }
        ExecuteCommand(hangup);
    }
    // Runs with or without a hangup command; by default, with none set, dropping DTR is what ends
    // the call. The pause gives the modem time to react before the port is closed.
    SetDTR(false);
    Delay(Times.HangupPause);
}
