// The medium of a meter behind an AT modem on a local serial port.
//
// TModemCommunicator opens the port like the serial communicator, initialises
// the modem with its command list, dials with retries and checks that the
// line is quiet after CONNECT; exchanges then run over the call like over a
// serial line. Disconnecting sends the escape sequence and the hang-up
// commands and drops DTR. Transfer times follow the far (meter) line, not the
// local port. Used by one working thread; bytes arrive on the port's event
// thread. Failures are EComException.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/mbus/un_cmm_rs232.h"

// The pauses and time limits of the modem dialogue, in ms. The defaults are
// what real modems need; tests shorten them.
struct TModemTimes {
    std::int32_t CommandTimeout = 4000;  // answer to one AT command or the escape sequence
    std::int32_t DialTimeout = 60000;    // answer to a dial command
    std::int32_t RedialPause = 10000;    // between two dial attempts
    std::int32_t QuietStep = 1000;       // one step of the line-quiet check (five at most)
    std::int32_t EscapeGuard = 1100;     // silence before the escape sequence
    std::int32_t HangupPause = 2000;     // after DTR is dropped
};

inline constexpr const char* kModemConnectionError = "Modem connection error.";
inline constexpr const char* kLineNotQuiet = "Line is not quiet.";

class TModemCommunicator : public TSerialCommunicator {
public:
    TModemCommunicator();

    // The port is open and a call is up.
    bool IsConnected() const override;
    // The value; when empty the serial default; when still empty the modem default.
    std::string GetParam(std::string_view name) const override;
    // The serial description and ", number <Number>".
    std::string GetDescription() const override;
    // Times on the far line: characters at RemoteBaudRate with the remote line
    // format, scaled, plus ExtraTime and 5000 ms for the modems.
    std::int32_t ExchangeTime(std::int32_t requestBytes, std::int32_t answerBytes) const override;
    std::int32_t SendTime(std::int32_t requestBytes, std::int32_t answerBytes) const override;

    // Sends each command of the comma list and requires OK to each.
    void ExecuteCommand(std::string_view commandList);
    // DTR and RTS on, then the InitCommand list.
    void InitModem();
    // Up to five quiet steps; raises "Line is not quiet." when all five were noisy.
    void WaitLineQuiet();
    // Escape sequence and hang-up commands (when HangupCommand is set), then DTR off and a pause.
    void HangUp();

    bool ModemConnected() const { return modemConnected_; }

    TModemTimes Times;

protected:
    void DoConnect() override;
    void DoDisconnect() override;

private:
    std::int32_t RemoteTime(std::int32_t chars) const;
    void Dial();
    void ClosePortAfterFailure();

    bool modemConnected_ = false;
};
