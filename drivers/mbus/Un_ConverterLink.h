// The control link of a TCP/IP channel's serial/TCP converter, as the M-Bus
// and FLAG channels run it around their meter dialogue: configured from the
// channel setup, opened with an echo request and a login before the meters
// are read, told each meter line speed, closed after the run.
//
// Owns the link (UDP to the converter's control port) and its protocol; the
// channel owns the data link it tells the converter speed. Used on the
// channel's thread only. The converter password never reaches the log.
//
// A converter that does not answer the echo leaves the channel reading
// without converter commands; a link that cannot be connected at all is a
// failure of the run (Open passes it on), and the next run connects afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "drivers/mbus/un_cmm_tcp.h"
#include "drivers/mbus/un_kt780.h"

class TConverterLink {
public:
    // The link's parameters for a run; log lines go to `log` with the
    // password masked, long waits ask `abortQuery`.
    void Configure(const std::string& host, double timeoutScale, const std::string& password,
                   std::function<void(const std::string&)> log, std::function<bool()> abortQuery);
    // Without useConverter only the data link's ConverterBaudRate (300).
    // Otherwise connects the link (its failure passes on); then, guarded,
    // asks for the converter and logs in unless the abort query holds
    // already. A failed echo or login closes the link and is dropped, the
    // converter staying active as the echo found it. ConverterBaudRate
    // becomes 2400 with an answering converter, 300 without one.
    void Open(bool useConverter, TTCPCommunicator& data);
    // Login, remote control on, logout. A session the converter may have
    // opened is always closed again: after the command, and after a login
    // that got no answer; a refused login opened none and is not followed
    // by a logout, which would restart the converter for nothing.
    void Login();
    // New speed of the converter's meter line and of the data link's timing;
    // nothing without an answering converter. Answers whether it was set.
    bool SetLineSpeed(std::int32_t baud, TTCPCommunicator& data);
    void Close();
    // The link refers to the channel no more.
    void Release();

    bool Active() const { return active_; }
    TTCPCommunicator& Link() { return link_; }
    TKT780Protocol& Protocol() { return protocol_; }

private:
    TTCPCommunicator link_;
    TKT780Protocol protocol_{&link_};
    std::string password_;
    bool active_ = false;
};
