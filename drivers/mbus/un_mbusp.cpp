/*
 * Runs M-Bus exchanges over one assigned communicator: each request builds a frame, sets the
 * waiting times, sends it and passes the answer on for checking or decoding. Readings by primary
 * address, by selection and by scan all end in RequestUserData, which follows the telegram chain
 * and appends to the caller's records. The concentrator reading fetches its telegrams over HTTP
 * instead and shares the parsing and decoding. The scans probe an address, read a meter that
 * answers alone, and narrow the search where answers collide. A communicator must be assigned
 * before any exchange.
 */
#include "drivers/mbus/un_mbusp.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "drivers/mbus/un_cmm_http.h"
#include "drivers/mbus/un_mbustexts.h"

namespace mbus {

namespace {

constexpr char kMediumSlave[] = "M-Bus slave";
constexpr std::int32_t kResetSelectedWait = 500;
constexpr std::int32_t kSelectExtraWait = 200;
constexpr std::int32_t kWakeUpExtraWait = 100;
constexpr std::int32_t kProbeSecondaryMaxWait = 1000;
constexpr std::int32_t kCollisionPause = 1100;
constexpr std::int32_t kSecondaryScanExtraTime = 2300;
constexpr std::size_t kConcentratorHeader = 10;
// Every digit is Fh, the wildcard of the secondary search, so the search starts with nothing
// fixed.
constexpr TMBusSecondaryAddress kAllWildcards = ~TMBusSecondaryAddress{0};

TByteString ToBytes(const TOctets& octets) { return TByteString(octets.begin(), octets.end()); }

// A view without a copy: the string behind it must outlive every use of the result.
TBytes AsBytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TOctets ToOctets(std::string_view s) { return TOctets(s.begin(), s.end()); }

// Passed to Transfer as the end condition, so that reception is judged by the frame itself.
bool LongFrameDone(std::string_view received) { return IsLongFrameComplete(AsBytes(received)); }

// Silence means no slave and a lone acknowledge octet means one. Anything else, even two clean
// acknowledges, counts as several slaves talking at once. The cast matters because a signed char
// would hold E5h as a negative number.
int ProbeResult(const TByteString& answer) {
    if (answer.empty()) return kProbeNothing;
    if (answer.size() == 1 && static_cast<std::uint8_t>(answer[0]) == kFrameAck) return kProbeOne;
    return kProbeCollision;
}

// Decodes one telegram into the caller's header and records; true when the
// slave has further telegrams.
bool DecodeTelegram(const TOctets& userData, const TLongFrameInfo& info, TMBusDataHeader& header,
                    TCounterList& records) {
    // The decoder of the fixed structure reports no continuation, so such a telegram ends the
    // chain.
    if (info.FixedDataFlag) {
        DecodeFixedDataStructure(userData, info.HighByteFirstFlag, header, records);
        return false;
    }
    bool more = false;
    DecodeVariableDataStructure(userData, info.HighByteFirstFlag, header, records, more);
    return more;
}

// Clears the character countdowns however the exchange ends.
struct TCharWatch {
    TCommunicator& c;
    explicit TCharWatch(TCommunicator& comm) : c(comm) { c.WatchCharTimeouts = true; }
    ~TCharWatch() { c.WatchCharTimeouts = false; }
};

// Text beyond 127 characters is cut. A pattern with a single %d ignores b, which is why callers
// can pass 0 for it.
std::string Format(const char* pattern, int a, int b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, pattern, a, b);
    return buf;
}

}  // namespace

std::string ConcentratorMediumLetter(int medium) {
    switch (medium) {
        case 7:
            return "H";
        case 8:
            return "E";
        case 11:
            return "w";
        default:
            return "X";
    }
}

TOctets ConcentratorRawToFrame(TBytes raw) {
    // Eleven octets are the least that hold a CI field: raw[10] is then the CI and the user data
    // is empty.
    if (raw.size() <= kConcentratorHeader)
        throw EMBusException("Concentrator telegram too short (" + std::to_string(raw.size()) +
                             " octets, at least 11 expected).");
    // Wrapping the octets in a long frame lets ParseLongFrame and DecodeTelegram treat them like a
    // telegram from the line.
    return BuildLongFrame(0x68, 0, raw[kConcentratorHeader], raw.subspan(kConcentratorHeader + 1));
}

TCommunicator& TMbusProtocol::GetCommunicator() const {
    if (!communicator_) throw std::runtime_error(kTextCommunicatorNotAssigned);
    return *communicator_;
}

// Turns a pending abort request into a communication error between exchanges. The scans catch that
// error type too, so their handlers ask IsAbortRequested again and rethrow instead of counting it
// as a line fault.
void TMbusProtocol::CheckAbort() {
    TCommunicator& comm = GetCommunicator();
    if (comm.IsAbortRequested()) comm.RaiseComError(kCommunicationTerminated, false, false);
}

// An empty sequence returns before the communicator is asked for, so it does not fail even when
// none is assigned.
void TMbusProtocol::SendWakeUp(std::string_view octets) {
    if (octets.empty()) return;
    TCommunicator& comm = GetCommunicator();
    comm.WriteLog("Wakeup sequence...");
    // The transfer works on a modifiable string, so the caller's view is copied first.
    TByteString data(octets);
    comm.TransferFixedTime(data,
                           comm.SendTime(static_cast<std::int32_t>(octets.size()), 0) + kWakeUpExtraWait);
}

// Sends SND_NKE and waits for the acknowledge E5h. The timeout covers the octets sent plus one
// octet of answer, and it has to be set before the transfer starts.
void TMbusProtocol::ResetSlave(std::uint8_t address) {
    TCommunicator& comm = GetCommunicator();
    TByteString data = ToBytes(BuildSndNkeFrame(address));
    comm.ReplyTimeout = comm.ExchangeTime(static_cast<std::int32_t>(data.size()), 1);
    comm.TransferUntilChar(data, std::string_view("\xE5", 1));
}

// Sends SND_NKE to the selection address to drop an earlier selection. It waits a fixed time
// instead of for E5h, since with no slave selected nobody answers. The communicator is fetched
// outside the try block, so a missing one is still reported.
void TMbusProtocol::ResetSelected() {
    TCommunicator& comm = GetCommunicator();
    TByteString data = ToBytes(BuildSndNkeFrame(kAddressSelected));
    try {
        comm.TransferFixedTime(data, kResetSelectedWait);
    } catch (const std::exception&) {
        // Deselecting is a courtesy to the line; the selection that follows
        // reports any real fault.
    }
}

// Sends the secondary address as user data to the selection address. The slave that matches it
// acknowledges and from then on answers at that address, so the read must follow before another
// selection or reset.
void TMbusProtocol::SelectSecondary(TMBusSecondaryAddress address, bool fcb) {
    TCommunicator& comm = GetCommunicator();
    const TOctets id = SecondaryAddressToBytes(address);
    TByteString data = ToBytes(BuildSndUdFrame(kAddressSelected, kCiSelectSecondary, fcb, id));
    comm.ReplyTimeout = comm.ExchangeTime(static_cast<std::int32_t>(data.size()), 1) + kSelectExtraWait;
    comm.TransferUntilChar(data, std::string_view("\xE5", 1));
}

void TMbusProtocol::SendUserData(std::uint8_t address, bool fcb, std::uint8_t ci, TBytes data) {
    TCommunicator& comm = GetCommunicator();
    TByteString frame = ToBytes(BuildSndUdFrame(address, ci, fcb, data));
    comm.ReplyTimeout = comm.ExchangeTime(static_cast<std::int32_t>(frame.size()), 1);
    comm.TransferUntilChar(frame, std::string_view("\xE5", 1));
}

// Each pass requests one telegram, checks who answered and decodes it into the same header and
// records. The result describes the last telegram only. If a later telegram fails, records of the
// earlier ones remain in the caller's list.
TLongFrameInfo TMbusProtocol::RequestUserData(std::uint8_t& address, bool fcb, int limit,
                                              TMBusDataHeader& header, TCounterList& records) {
    TCommunicator& comm = GetCommunicator();
    // The times are computed for the longest possible frame, because the length of the answer is
    // unknown until it arrives. They hold for every telegram of the chain.
    comm.ReplyTimeout = comm.ExchangeTime(5, static_cast<std::int32_t>(kMaxLongFrame));
    comm.FirstCharTimeout = comm.SendTime(5, static_cast<std::int32_t>(kMaxLongFrame));
    comm.InterCharTimeout = comm.FirstCharTimeout;
    TCharWatch watch(comm);
    // The caller's address is overwritten by each answer, so the requested one is kept for the
    // following requests and for the comparison.
    const std::uint8_t requested = address;
    TLongFrameInfo info;
    int telegrams = 0;
    bool more = true;
    while (more) {
        TByteString data = ToBytes(BuildReqUd2Frame(requested, fcb));
        comm.Transfer(data, LongFrameDone);
        ++telegrams;
        TOctets frame = ToOctets(data);
        info = ParseLongFrame(frame);
        address = info.Address;
        // Only a primary address must match the answer. A request to the broadcast or selection
        // address is answered with the slave's own address, which would differ here.
        if (requested <= kAddressMaxPrimary && info.Address != requested)
            throw EMBusException(std::string(kTextInvalidAddress) + " (" + std::to_string(requested) + "<->" +
                                 std::to_string(info.Address) + ")");
        // Checked before decoding, so an aborted read adds no records from this telegram.
        CheckAbort();
        more = DecodeTelegram(frame, info, header, records);
        // The toggled frame count bit tells the slave that its telegram arrived. With an unchanged
        // bit it would repeat the same telegram instead of sending the next.
        fcb = !fcb;
        // With limit 1 the loop ends after the first telegram even if the slave announces more;
        // with 0 or -1 only the slave ends it.
        if (limit >= 1 && telegrams >= limit) break;
    }
    return info;
}

// Logging of the header and records happens only after a complete read, and by then the address is
// the one that answered, not necessarily the one requested.
TLongFrameInfo TMbusProtocol::ReadPrimary(std::uint8_t& address, bool sndNke, bool fcb, bool log, int limit,
                                          TMBusDataHeader& header, TCounterList& records) {
    TCommunicator& comm = GetCommunicator();
    if (log) comm.WriteLog("Reading meter with address " + std::to_string(address) + "...");
    comm.MediumName = kMediumSlave;
    if (sndNke) ResetSlave(address);
    const TLongFrameInfo info = RequestUserData(address, fcb, limit, header, records);
    if (log) {
        LogHeader(header, info.FixedDataFlag, address);
        LogRecords(records, info.FixedDataFlag);
        comm.WriteLog(kTextCommandExecuted);
    }
    return info;
}

TLongFrameInfo TMbusProtocol::ReadSecondary(TMBusSecondaryAddress secondary, bool sndNke, bool fcb, bool log,
                                            int limit, std::uint8_t& address, TMBusDataHeader& header,
                                            TCounterList& records) {
    TCommunicator& comm = GetCommunicator();
    if (log) comm.WriteLog("Reading meter with address " + SecondaryAddressToText(secondary) + "...");
    comm.MediumName = kMediumSlave;
    // The selected slave is addressed through the selection address, which also exempts the answer
    // from the address comparison. On return it holds the slave's own address.
    address = kAddressSelected;
    // Must come before the selection, as it would otherwise undo it.
    if (sndNke) ResetSelected();
    SelectSecondary(secondary, fcb);
    const TLongFrameInfo info = RequestUserData(address, fcb, limit, header, records);
    if (log) {
        LogHeader(header, info.FixedDataFlag, address);
        LogRecords(records, info.FixedDataFlag);
        comm.WriteLog(kTextCommandExecuted);
    }
    return info;
}

// Repeats one HTTP query until an answer announces no more records, appending the records of each
// answer. It needs the HTTP communicator and checks for it before any traffic.
TLongFrameInfo TMbusProtocol::ReadConcentrator(std::string_view meterAddress, std::string_view manufacturer,
                                               int medium, bool log, TMBusDataHeader& header,
                                               TCounterList& records) {
    TCommunicator& comm = GetCommunicator();
    auto* http = dynamic_cast<THTTPCommunicator*>(&comm);
    if (!http) throw EMBusException("The communicator is no data concentrator.");
    if (log) comm.WriteLog("Reading meter with address " + std::string(meterAddress) + "...");
    comm.MediumName = kMediumSlave;
    const std::string query =
        BuildCurrentDataQuery(meterAddress, manufacturer, ConcentratorMediumLetter(medium));
    TLongFrameInfo info;
    // The limit is tested before each query: if the 32nd answer still announces more, the
    // exception is thrown and no 33rd query is sent.
    for (int answers = 0;;) {
        if (answers == kMaxConcentratorAnswers)
            throw EMBusException("The data concentrator still announces more records after " +
                                 std::to_string(answers) + " answers.");
        const TByteString raw = http->Get(query);
        ++answers;
        TOctets frame = ConcentratorRawToFrame(AsBytes(raw));
        info = ParseLongFrame(frame);
        CheckAbort();
        if (!DecodeTelegram(frame, info, header, records)) break;
    }
    if (log) {
        LogHeader(header, info.FixedDataFlag, info.Address);
        LogRecords(records, info.FixedDataFlag);
        comm.WriteLog(kTextCommandExecuted);
    }
    return info;
}

void TMbusProtocol::LogHeader(const TMBusDataHeader& header, bool fixedStructure, std::uint8_t address) {
    TCommunicator& comm = GetCommunicator();
    std::vector<std::string> lines;
    HeaderToLines(header, fixedStructure, address, lines);
    for (const auto& line : lines) comm.WriteLog(line);
}

void TMbusProtocol::LogRecords(const TCounterList& records, bool fixedStructure) {
    TCommunicator& comm = GetCommunicator();
    std::vector<std::string> lines;
    RecordsToLines(records, fixedStructure, lines);
    for (const auto& line : lines) comm.WriteLog(line);
}

// --- scans ---

int TMbusProtocol::ProbePrimary(std::uint8_t address) {
    TCommunicator& comm = GetCommunicator();
    TByteString data = ToBytes(BuildSndNkeFrame(address));
    try {
        comm.TransferFixedTime(data, comm.ExchangeTime(static_cast<std::int32_t>(data.size()), 1));
    } catch (const EComException&) {
        // Only an abort leaves the probe. Other medium errors count as a collision, since
        // overlapping answers can arrive as damaged characters.
        if (comm.IsAbortRequested()) throw;
        return kProbeCollision;
    } catch (const std::exception& e) {
        comm.WriteLog(e.what());
        return kProbeCollision;
    }
    return ProbeResult(data);
}

// Selects by a mask that may contain wildcards, so several slaves can acknowledge at once. A probe
// that finds exactly one slave leaves it selected, and SearchSecondaryLevel relies on that to read
// it.
int TMbusProtocol::ProbeSecondary(TMBusSecondaryAddress mask) {
    TCommunicator& comm = GetCommunicator();
    TByteString data =
        ToBytes(BuildSndUdFrame(kAddressSelected, kCiSelectSecondary, true, SecondaryAddressToBytes(mask)));
    int result;
    try {
        // The wait is capped: a computed time of 1500 becomes 1000, a shorter one is kept.
        comm.TransferFixedTime(data, std::min(comm.ExchangeTime(static_cast<std::int32_t>(data.size()), 1),
                                              kProbeSecondaryMaxWait));
        result = ProbeResult(data);
    } catch (const EComException&) {
        if (comm.IsAbortRequested()) throw;
        result = kProbeCollision;
    } catch (const std::exception& e) {
        comm.WriteLog(e.what());
        result = kProbeCollision;
    }
    // Colliding slaves may still be talking; let the line settle.
    if (result == kProbeCollision) comm.Delay(kCollisionPause);
    return result;
}

void TMbusProtocol::ReportProbe(const std::string& address, int attempt) {
    if (progress_) progress_(address, attempt);
}

void TMbusProtocol::ScanPrimaryAddresses(int from, int to, TProgressCallback progress, TFoundCheck foundCheck,
                                         TMeterFound meterFound, int attempts, bool probe, bool broadcast) {
    TCommunicator& comm = GetCommunicator();
    comm.WriteLog("Scanning primary addresses...");
    comm.MediumName = kMediumSlave;
    progress_ = std::move(progress);
    TScan scan{std::max(attempts, 1), std::move(foundCheck), std::move(meterFound), {}};
    // With broadcast set, one request reaches all slaves. Silence or a single answer settles the
    // scan, and only a collision makes it worth trying the addresses one by one.
    const bool rangeNeeded =
        !broadcast || ScanPrimaryAddress(kAddressBroadcast, probe, scan) == kProbeCollision;
    if (rangeNeeded) {
        // The counter is an int, so it can pass 255 and end the loop; an octet would wrap to 0. A
        // range of -5 to 300 is scanned as 0 to 255.
        for (int a = std::max(from, 0); a <= to && a <= 255; ++a) {
            scan.records.clear();
            if (ScanPrimaryAddress(static_cast<std::uint8_t>(a), probe, scan) == kProbeCollision)
                comm.WriteLog(Format("Primary address collision (%d).", a, 0));
        }
    }
    comm.WriteLog("Meter scan done.");
}

// Further attempts are made after silence or a medium error. A read meter or a collision ends them
// at once, because repeating would not change either.
int TMbusProtocol::ScanPrimaryAddress(std::uint8_t address, bool probe, TScan& scan) {
    TCommunicator& comm = GetCommunicator();
    int r = kProbeCollision;
    for (int attempt = 1; attempt <= scan.attempts; ++attempt) {
        try {
            ReportProbe(std::to_string(address), attempt);
            comm.WriteLog(Format("Scanning address %d, attempt %d...", address, attempt));
            // Without probing, every address is taken as occupied and the read itself shows
            // whether someone is there.
            r = probe ? ProbePrimary(address) : kProbeOne;
            if (r == kProbeOne) {
                CheckAbort();
                // Kept apart from the scanned address because a broadcast read returns the meter's
                // own address, and that one is reported.
                std::uint8_t answered = address;
                TMBusDataHeader header;
                TLongFrameInfo info;
                try {
                    // One telegram is enough to identify the meter, hence the limit of 1.
                    info = ReadPrimary(answered, false, true, true, 1, header, scan.records);
                } catch (const EMBusException& e) {
                    comm.WriteLog(e.what());
                    // An answer that came but cannot be decoded is treated like overlapping
                    // slaves.
                    r = kProbeCollision;
                    break;
                }
                // A meter is reported unless the check says it is known already. Without a check
                // every meter is reported, and without a receiver none is.
                if (!(scan.foundCheck && scan.foundCheck(header.IdentNumber)) && scan.meterFound)
                    scan.meterFound(answered, header, 0, info.FixedDataFlag, info.HighByteFirstFlag,
                                    scan.records);
                break;
            }
            if (r == kProbeCollision) break;
        } catch (const EComException&) {
            if (comm.IsAbortRequested()) throw;
        } catch (const std::exception& e) {
            if (comm.IsAbortRequested()) throw;
            comm.WriteLog(e.what());
        }
    }
    return r;
}

void TMbusProtocol::ScanSecondaryAddresses(int attempts, bool, TProgressCallback progress,
                                           TFoundCheck foundCheck, TMeterFound meterFound) {
    TCommunicator& comm = GetCommunicator();
    comm.WriteLog("Scanning secondary addresses...");
    comm.MediumName = kMediumSlave;
    progress_ = std::move(progress);
    comm.ExtraTime = kSecondaryScanExtraTime;
    TScan scan{std::max(attempts, 1), std::move(foundCheck), std::move(meterFound), {}};
    // Only the eight digits of the identification number are searched; the upper half of the mask
    // stays wildcard throughout.
    SearchSecondaryLevel(kAllWildcards, 0, scan);
    comm.WriteLog("Meter scan done.");
}

// Tries the digits 0 to 9 at one position, with level 0 the lowest digit, and descends a level
// wherever slaves collide. At level 2 the shift is 8; with the received digits 47 and v = 3 the
// identification number becomes FFFFF347h.
void TMbusProtocol::SearchSecondaryLevel(TMBusSecondaryAddress mask, int level, TScan& scan) {
    TCommunicator& comm = GetCommunicator();
    const unsigned shift = 4u * static_cast<unsigned>(level);
    const std::uint64_t below = (std::uint64_t{1} << shift) - 1;  // digits under this level
    const std::uint64_t digit = std::uint64_t{0xF} << shift;
    int r = kProbeCollision;
    for (std::uint64_t v = 0; v <= 9; ++v) {
        // Digits above the level wildcards, this digit v, those below as received.
        const std::uint64_t ident = (0xFFFFFFFFull & ~(digit | below)) | (v << shift) | (mask & below);
        // Keeps the upper 32 bits of the mask and replaces only the identification number.
        const TMBusSecondaryAddress probeMask = (mask & ~TMBusSecondaryAddress{0xFFFFFFFF}) | ident;
        const std::string text = SecondaryAddressToText(probeMask);
        for (int attempt = 1; attempt <= scan.attempts; ++attempt) {
            ReportProbe(text, attempt);
            comm.WriteLog("Scanning address " + text + ", attempt " + std::to_string(attempt) + "...");
            CheckAbort();
            try {
                r = ProbeSecondary(probeMask);
                if (r == kProbeOne) {
                    CheckAbort();
                    scan.records.clear();
                    std::uint8_t address = kAddressSelected;
                    TMBusDataHeader header;
                    // The probe has just selected this slave, so it is read at the selection
                    // address without a reset, which would deselect it.
                    const TLongFrameInfo info =
                        ReadPrimary(address, false, true, true, 1, header, scan.records);
                    // A meter of the search is read by its selection: it is reported at FDh.
                    if (!(scan.foundCheck && scan.foundCheck(header.IdentNumber)) && scan.meterFound)
                        scan.meterFound(kAddressSelected, header, 1, info.FixedDataFlag,
                                        info.HighByteFirstFlag, scan.records);
                    break;
                }
                if (r == kProbeCollision) break;
            } catch (const EMBusException&) {
                if (comm.IsAbortRequested()) throw;
                // A failed read after a single acknowledge suggests several slaves answering in
                // step, so the search goes deeper instead of giving up.
                r = kProbeCollision;
                break;
            } catch (const EComException&) {
                if (comm.IsAbortRequested()) throw;
                r = kProbeCollision;
                break;
            }
        }
        // A collision at FFFFFFF7h leads to FFFFFF07h to FFFFFF97h on the next level. At level 7
        // all eight digits are fixed and nothing is left to narrow, so the recursion is at most
        // eight calls deep.
        if (r == kProbeCollision && level < 7) SearchSecondaryLevel(probeMask, level + 1, scan);
    }
}

}  // namespace mbus
