// M-Bus slaves on one emulated bus, for tests and demos: a meter handler for
// the peers of CommPeers (pseudo-terminal, TCP, UDP, the converter's serial
// side) and the fake modem's data mode.
//
// The slaves speak the link layer of EN 13757-2 and the addressing of
// EN 13757-3 with frames and checksums of their own (nothing of the driver's
// frame code is used): SND_NKE, REQ_UD2 with FCB/FCV and telegram chains,
// SND_UD with CI 52h (wildcard selection; a slave that does not match is
// deselected), CI 50h and 51h (journalled, acknowledged, optionally
// replacing the slave's telegrams). Address 254 is answered by every slave,
// 253 by the selected ones, 255 by none. When several slaves answer at once
// the master gets what the line makes of it: every further answer lags one
// bit more, and a space (0) of any slave wins over a mark (1).
//
// Each slave answers only at its speeds (when the line tells its speed) and
// may pace its bytes at the line speed. Faults per slave: silence, wrong
// address, bad checksum, L mismatch, leading garbage, a gap longer than the
// inter-character timeout, an endless answer; the line itself may echo.
// Paced, gapped and endless answers need a timed output: ServeOn a pty, TCP
// or UDP peer gives it; elsewhere answers go out whole and at once.
//
// Thread-safe: the peer's thread runs the handler, the test's thread sets up
// and reads the journal; a worker thread writes timed output. Declare the
// line after the peer it serves on, so the line (and its worker) stops first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/CommPeers.h"

namespace tools {

// One telegram of a slave: the CI field and what follows it. With
// `header`, the 12-octet header of a variable structure (the slave's
// identification, manufacturer, version, medium, access number, status,
// signature) is put in front of the data when the telegram is sent.
struct TMBusTelegram {
    std::uint8_t ci = 0x72;
    std::string data;
    bool header = true;
    std::uint8_t status = 0;

    // Variable-structure records behind the slave's own header.
    static TMBusTelegram Records(std::string records, std::uint8_t status = 0);
    // CI and data exactly as given (a fixed structure, a real telegram).
    static TMBusTelegram Raw(std::uint8_t ci, std::string data);
    // CI and user data of a whole RSP_UD long frame.
    static TMBusTelegram FromFrame(const std::string& frame);
};

enum class TSlaveFault {
    None,
    Silent,          // never answers
    WrongAddress,    // RSP_UD carries the primary address plus one
    BadChecksum,     // RSP_UD checksum off by one
    LengthMismatch,  // the second L octet of RSP_UD differs from the first
    LeadingGarbage,  // every answer comes after three octets of noise
    Gap,             // RSP_UD stops halfway for GapMs
    Endless,         // REQ_UD2 is answered by noise that never ends
};

// Octets of noise in front of an answer; an endless answer repeats 55h.
inline const std::string kLeadingGarbage("\x00\x33\xFF", 3);

struct TMBusSlaveSetup {
    std::uint8_t primary = 0;
    std::uint32_t ident = 0;  // 8 BCD digits as hex digits
    std::uint16_t manufacturer = 0;
    std::uint8_t version = 0;
    std::uint8_t medium = 0;
    std::vector<TMBusTelegram> telegrams;
    std::vector<std::uint32_t> speeds;  // empty: any speed
    bool pacing = false;                // bytes spaced at the line speed (8E1)
    bool strictFcb = false;             // repeats its last telegram when the FCB did not toggle
    bool ackWrites = true;              // acknowledges SND_UD other than the selection
    TSlaveFault fault = TSlaveFault::None;
    std::int32_t gapMs = 1500;
    // After an SND_UD with exactly this CI and data, the slave's telegrams
    // become `telegrams` (a repaired reading list, a new telegram type).
    struct TWriteEffect {
        std::uint8_t ci = 0x51;
        std::string data;
        std::vector<TMBusTelegram> telegrams;
    };
    std::vector<TWriteEffect> effects;
};

struct TMBusJournalEntry {
    std::chrono::steady_clock::time_point time;
    std::uint32_t speed = 0;  // line speed when it happened; 0 unknown
    bool fromMaster = false;  // a frame of the master, else what the line answered
    std::string bytes;
};

// An SND_UD a slave took (CI 50h, 51h and others besides the selection).
struct TMBusWrite {
    std::uint8_t ci = 0;
    std::string data;
};

class TMBusLine {
public:
    TMBusLine();
    ~TMBusLine();
    TMBusLine(const TMBusLine&) = delete;
    TMBusLine& operator=(const TMBusLine&) = delete;

    // Returns the slave's index.
    std::size_t AddSlave(TMBusSlaveSetup setup);
    void Update(std::size_t slave, const std::function<void(TMBusSlaveSetup&)>& change);
    void SetEcho(bool echo);
    // Drops what the line was still to send (a paced, gapped or endless answer).
    void Quiet();

    // The meter handler; answers go out whole with the handler's return.
    TMeterHandler Handler();
    // Handler, line speed and timed output of a peer.
    void ServeOn(TPtyMeter& meter);
    void ServeOn(TTcpMeter& meter, std::uint32_t speed = 2400);
    void ServeOn(TUdpMeter& meter, std::uint32_t speed = 2400);
    void ServeOn(TKT780Emulator& converter);
    void SetLineSpeed(std::function<std::uint32_t()> speed);
    void SetOutput(std::function<void(const std::string&)> output);

    std::vector<TMBusJournalEntry> Journal() const;
    // The master's frames, in order.
    std::vector<std::string> MasterFrames() const;
    void ClearJournal();
    std::vector<TMBusWrite> Writes(std::size_t slave) const;
    bool Selected(std::size_t slave) const;
    // REQ_UD2 telegrams a slave answered.
    int Answers(std::size_t slave) const;

private:
    struct TCore;
    void Work();
    std::shared_ptr<TCore> core_;
    std::thread worker_;
};

// Test helpers: "10 40 FE 3E 16" to bytes and back.
std::string HexToBytes(const std::string& hex);
std::string BytesToHex(const std::string& bytes);

}  // namespace tools
