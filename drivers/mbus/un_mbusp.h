// The M-Bus master: wakes meters up, resets and selects them, requests their
// data (REQ_UD2, following telegram chains), reads a meter through a data
// concentrator's HTTP interface, and searches a line for meters by primary
// address or by wildcard selection over the identification number.
//
// Works over one assigned communicator, which it does not own; every wait is
// the communicator's, so its abort query ends any read or scan within a poll
// step. Used by one thread at a time; no state of its own between reads.
// Failures pass through unchanged: EComException from the medium,
// EMBusException from the link and application layers, std::runtime_error
// "Communicator not assigned." when a read runs without a communicator.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "drivers/mbus/un_cmm.h"
#include "drivers/mbus/un_mbus.h"

namespace mbus {

inline constexpr char kTextCommunicatorNotAssigned[] = "Communicator not assigned.";
inline constexpr char kTextInvalidAddress[] = "Invalid MBus address.";
inline constexpr char kTextCommandExecuted[] = "Command executed successfully.";

// A concentrator keeps answering the same latest data; a meter whose answer
// claims more records for ever is given up after this many answers.
inline constexpr int kMaxConcentratorAnswers = 32;

// Probe results.
inline constexpr int kProbeNothing = 0;
inline constexpr int kProbeOne = 1;
inline constexpr int kProbeCollision = 2;

// "H" heat (7), "E" electricity (8), "w" warm water (11), "X" any other.
std::string ConcentratorMediumLetter(int medium);
// The long frame of a concentrator's raw telegram: its first ten octets are
// the radio header, octet 11 the CI field, the rest the user data. Throws
// EMBusException for fewer than 11 octets.
TOctets ConcentratorRawToFrame(TBytes raw);

class TMbusProtocol {
public:
    // Before each probe of a scan: the address text and the attempt number.
    using TProgressCallback = std::function<void(const std::string& address, int attempt)>;
    // True when the meter of this identification number was reported already.
    using TFoundCheck = std::function<bool(std::uint32_t identNumber)>;
    // A new meter: answering address, header, secondary flag (0 primary scan,
    // 1 secondary scan), fixed-structure and high-byte-first flags, records.
    using TMeterFound =
        std::function<void(std::uint8_t address, const TMBusDataHeader& header, int secondary,
                           bool fixedStructure, bool highByteFirst, const TCounterList& records)>;

    TMbusProtocol() = default;

    void SetCommunicator(TCommunicator* communicator) { communicator_ = communicator; }
    TCommunicator& GetCommunicator() const;

    void SendWakeUp(std::string_view octets);
    void ResetSlave(std::uint8_t address);
    // Errors of the deselection are of no consequence and are dropped.
    void ResetSelected();
    void SelectSecondary(TMBusSecondaryAddress address, bool fcb);
    void SendUserData(std::uint8_t address, bool fcb, std::uint8_t ci, TBytes data);

    // REQ_UD2 until the slave signals no further telegram or `limit`
    // telegrams were read (-1, or any value below 1: no limit). Records are
    // appended; `address` receives the last answering address.
    TLongFrameInfo RequestUserData(std::uint8_t& address, bool fcb, int limit, TMBusDataHeader& header,
                                   TCounterList& records);
    TLongFrameInfo ReadPrimary(std::uint8_t& address, bool sndNke, bool fcb, bool log, int limit,
                               TMBusDataHeader& header, TCounterList& records);
    TLongFrameInfo ReadSecondary(TMBusSecondaryAddress secondary, bool sndNke, bool fcb, bool log, int limit,
                                 std::uint8_t& address, TMBusDataHeader& header, TCounterList& records);
    // Through a THTTPCommunicator (anything else fails with EMBusException).
    TLongFrameInfo ReadConcentrator(std::string_view meterAddress, std::string_view manufacturer, int medium,
                                    bool log, TMBusDataHeader& header, TCounterList& records);

    void LogHeader(const TMBusDataHeader& header, bool fixedStructure, std::uint8_t address);
    void LogRecords(const TCounterList& records, bool fixedStructure);

    // --- scans ---
    int ProbePrimary(std::uint8_t address);
    int ProbeSecondary(TMBusSecondaryAddress mask);
    // Fewer than one attempt counts as one.
    void ScanPrimaryAddresses(int from, int to, TProgressCallback progress, TFoundCheck foundCheck,
                              TMeterFound meterFound, int attempts, bool probe, bool broadcast);
    // `passOn` is carried through the search unused.
    void ScanSecondaryAddresses(int attempts, bool passOn, TProgressCallback progress, TFoundCheck foundCheck,
                                TMeterFound meterFound);
    void ReportProbe(const std::string& address, int attempt);

private:
    struct TScan {
        int attempts = 1;
        TFoundCheck foundCheck;
        TMeterFound meterFound;
        TCounterList records;
    };
    int ScanPrimaryAddress(std::uint8_t address, bool probe, TScan& scan);
    void SearchSecondaryLevel(TMBusSecondaryAddress mask, int level, TScan& scan);
    void CheckAbort();

    TCommunicator* communicator_ = nullptr;
    TProgressCallback progress_;
};

}  // namespace mbus
