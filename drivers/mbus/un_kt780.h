// The control protocol of the serial/TCP converter: one short ASCII command
// per datagram on the converter's control port, answered by one letter.
// Logs in, switches remote control, sets the line speed and parity of the
// converter's serial side, and tells whether a converter answers at all.
//
// Works over a TTCPCommunicator that its owner configures and connects (UDP,
// the converter's host, port KT780ControlPort(), echo removal on); the
// protocol does not own it. Used on the owner's thread. Refusals of the
// converter raise EComException with the link's setup; "Invalid baudrate."
// and "Invalid parity." are EKT780Error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "drivers/mbus/un_cmm_tcp.h"

inline constexpr std::uint16_t kKT780ControlPort = 65535;

// The control port that channels configure: kKT780ControlPort unless set with
// SetKT780ControlPort or the environment variable VTR_KT780_PORT (so that a
// converter emulator can listen on a port of its own).
std::uint16_t KT780ControlPort();
// 0 restores the default.
void SetKT780ControlPort(std::uint16_t port);

// The control link's own local UDP port.
inline constexpr std::uint16_t kKT780LocalPort = 1024;
// kKT780LocalPort unless set with the environment variable
// VTR_KT780_LOCAL_PORT (so that tests need no fixed port).
std::uint16_t KT780LocalPort();

class EKT780Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TKT780Protocol {
public:
    TKT780Protocol() = default;
    explicit TKT780Protocol(TTCPCommunicator* communicator) : communicator_(communicator) {}

    void SetCommunicator(TTCPCommunicator* communicator) { communicator_ = communicator; }
    // "Communicator not assigned." when there is none.
    TTCPCommunicator& GetCommunicator() const;

    // True when anything answers the echo request; silence is no error.
    bool Echo();
    void Login(const std::string& password);
    // Ends the session; the converter restarts.
    void Logout();
    void SetRemoteControl(bool on);
    void SetBaudRate(std::int32_t baud);
    // Line speed of the open session only.
    void SetSessionBaudRate(std::int32_t baud);
    // "N", "E" or "O".
    void SetParity(char letter);
    void SetParameter(const std::string& name, const std::string& value);
    void SetSessionValue(const std::string& name, const std::string& value);

    // 0..10 for the speeds the converter knows; EKT780Error "Invalid baudrate." otherwise.
    static int BaudRateCode(std::int32_t baud);
    // 0 N, 1 E, 2 O; EKT780Error "Invalid parity." otherwise.
    static int ParityCode(char letter);

private:
    // Sends request, waits for one of the end letters, returns the first byte
    // of the answer, with the link's monitor in chars for the exchange.
    char Command(const std::string& request, const char* endLetters);
    TTCPCommunicator* communicator_ = nullptr;
};
