// A FLAG meter (IEC 62056-21, mode C) for tests and demos: a meter handler
// for the peers of CommPeers (pseudo-terminal, TCP, UDP, the converter's
// serial side) and the fake modem's data mode, and the readout text a data
// concentrator hands out.
//
// Written from the standard with a block check and parsing of its own
// (nothing of the driver's code is used). The meter answers a sign-on only
// when the line is set to 300 Bd 7E1 (where the line tells its format), to
// its address or to an empty one; it sends its identification, and after
// the option select the data readout at the speed asked for, once the line
// has switched to it. Bytes sent at a speed or format the line is not set
// to arrive garbled, in both directions (on a network link with the parity
// in bit 7, a byte of the wrong parity is garbled). In programming mode it takes P1
// (password), R3 (logger records), R6 (load profile in blocks, each ended
// by EOT until the last, ended by ETX) and B0. Times come from the
// computer's clock plus a configurable skew. Faults: ignored sign-ons,
// silence, bad BCC, no BCC, no ETX, no STX, a readout cut off, noise before STX, a
// line echo, logger records running backwards or lying before the billing
// time, an OBIS code of the profile nobody knows.
//
// Thread-safe: the peer's thread runs the handler, the test's thread sets
// up and reads the journal, a worker thread writes the delayed output.
// Declare the meter after the peer it serves on, so that it stops first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/CommPeers.h"
#include "tools/FakeModem.h"

namespace tools {

// The format a line is set to; baud 0 and dataBits 0 where the medium does
// not tell (a pseudo-terminal tells only its speed).
struct TFlagLineFormat {
    std::uint32_t baud = 0;
    std::uint8_t dataBits = 7;
    char parity = 'E';
    bool operator==(const TFlagLineFormat&) const = default;
};

enum class TFlagFault {
    None,
    Silent,            // never answers
    BadBcc,            // the readout's and every block's BCC is off by one
    BadProfileBcc,     // only the R6 profile blocks' BCC is off by one
    NoBcc,             // the readout ends with ETX and nothing after it
    MissingEtx,        // the readout ends after "!" CR LF
    DropMidReadout,    // only the first half of the readout is sent
    GarbageBeforeStx,  // noise in front of the readout
    MissingStx,        // the readout lacks its STX (its BCC still over the rest)
    RecordsBackwards,  // the R3 records after the second run back in time
    RecordsBeforeBilling,  // every R3 record lies 40 days before now
    UnknownObis,       // the first R6 channel carries an OBIS code nobody knows
};

// Noise in front of a readout; none of it is a control character of the protocol.
inline const std::string kFlagNoise("~#?", 3);

struct TFlagMeterSetup {
    std::string address;  // empty: answers a sign-on to any address
    std::string manufacturer = "EMU";
    char speed = '5';     // Z of the identification (9600 Bd)
    std::string identification = "FLAG100";
    // Data sets in order: code and content ("001234.5*kWh").
    std::vector<std::pair<std::string, std::string>> registers;
    int setsPerLine = 1;
    bool clockRegisters = true;  // 0.9.1 time and 0.9.2 date from the clock
    std::string password = "00000000";
    int ignoreSignOns = 0;  // sign-ons left unanswered before the first answer
    bool echo = false;      // the line echoes what the driver sends
    std::chrono::seconds clockSkew{0};
    TFlagFault fault = TFlagFault::None;
    int loggerMinutes = 15;     // R3 record interval
    int loggerRecords = 8;      // R3 records, the newest at the last full interval
    int loggerIncrement = 250;  // thousandths of a kWh per record
    int profileMinutes = 15;
    int profileRowsPerBlock = 4;
    int profileBlocks = 3;
    std::vector<std::pair<std::string, std::string>> profileChannels = {{"1.5.0", "kW"}, {"2.5.0", "kW"}};
};

struct TFlagJournalEntry {
    std::chrono::steady_clock::time_point time;
    TFlagLineFormat format;  // of the line when it happened
    bool fromDriver = false;
    bool garbled = false;  // sent or received at a format the other side was not set to
    std::string bytes;
};

class TFlagMeter {
public:
    explicit TFlagMeter(TFlagMeterSetup setup = {});
    ~TFlagMeter();
    TFlagMeter(const TFlagMeter&) = delete;
    TFlagMeter& operator=(const TFlagMeter&) = delete;

    void Update(const std::function<void(TFlagMeterSetup&)>& change);

    // The meter handler; delayed answers need SetOutput (ServeOn sets it).
    TMeterHandler Handler();
    void ServeOn(TPtyMeter& meter);
    // evenParity: the link carries 7E1 as 8-bit bytes with the parity in bit 7.
    void ServeOn(TTcpMeter& meter, bool evenParity = false);
    void ServeOn(TUdpMeter& meter, bool evenParity = false);
    // The converter's serial side: its speed and parity are the line's.
    void ServeOn(TKT780Emulator& converter);
    // The far end of a modem call; the call tells no line format.
    void ServeOn(TFakeModem& modem);
    void SetLineFormat(std::function<TFlagLineFormat()> format);
    void SetOutput(std::function<void(const std::string&)> output);

    // The data readout as the meter sends it now: STX, data sets, "!" CR
    // LF, ETX, BCC (as the faults make it); also the raw data a concentrator
    // keeps of the meter.
    std::string DataReadout() const;

    std::vector<TFlagJournalEntry> Journal() const;
    // The driver's telegrams, in order (garbled ones included).
    std::vector<std::string> DriverTelegrams() const;
    void ClearJournal();
    int SignOnsSeen() const;

    // The block check of the standard: XOR of the bytes given.
    static std::uint8_t Bcc(const std::string& bytes);
    static char WithParity(char c);

private:
    struct TCore;
    void Work();
    std::shared_ptr<TCore> core_;
    std::thread worker_;
};

}  // namespace tools
