// A fake AT modem on a pseudo-terminal, for tests and demos.
//
// TFakeModem owns a pty pair; the communicator opens DevicePath() like a
// serial port. In command mode it echoes and answers AT commands (OK by
// default, or a reply set per command, or nothing when silent); a dial command
// answers the next of the scripted dial results, and CONNECT switches to data
// mode, where the bytes go to a meter handler and its answers come back, until
// the escape sequence "+++" returns to command mode. One thread serves the pty
// in poll steps of 20 ms; the destructor stops it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tools {

class TFakeModem {
public:
    // Gets the bytes received so far in data mode, removes what it has used and
    // returns the answer to send back (empty for none).
    using MeterHandler = std::function<std::string(std::string& pending)>;

    TFakeModem();
    ~TFakeModem();
    TFakeModem(const TFakeModem&) = delete;
    TFakeModem& operator=(const TFakeModem&) = delete;

    const std::string& DevicePath() const { return devicePath_; }

    // Result words of successive dial commands ("CONNECT", "BUSY", "NO CARRIER",
    // or "" for silence); the last one repeats. Default: CONNECT.
    void SetDialResults(std::vector<std::string> results);
    // Reply word of one command, matched exactly ("" for silence).
    void SetCommandReply(const std::string& command, const std::string& reply);
    // Answers nothing at all.
    void SetSilent(bool silent);
    // Echoes commands back before the reply (on by default).
    void SetEcho(bool echo);
    // Sends a byte every poll step in data mode: for the given number of steps
    // after CONNECT, or (-1) for as long as the call lasts.
    void SetNoiseAfterConnect(int steps);
    void SetMeter(MeterHandler meter);
    // Sends meter bytes nobody asked for while a call is up.
    void Send(const std::string& bytes);

    // Commands received in command mode, without their line end.
    std::vector<std::string> Commands() const;
    // Escape sequences received in data mode.
    int EscapeCount() const;
    bool InDataMode() const;

private:
    void Serve();
    void Write(const std::string& bytes);
    void HandleCommand(const std::string& command);
    void Reply(const std::string& word);

    int master_ = -1;
    int slave_ = -1;
    std::string devicePath_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> dialResults_{"CONNECT"};
    std::size_t dials_ = 0;
    std::map<std::string, std::string> replies_;
    bool silent_ = false;
    bool echo_ = true;
    int noiseSteps_ = 0;
    int noiseLeft_ = 0;
    bool dataMode_ = false;
    int escapes_ = 0;
    MeterHandler meter_;
    std::vector<std::string> commands_;
    std::string line_;
    std::string data_;
    std::thread thread_;
};

}  // namespace tools
