/*
 * Signs on to a FLAG meter and carries its readout through the block check into counter records.
 * Free functions build the telegrams and judge from the bytes received whether an answer is
 * complete; the class methods hand both to the communicator. A direct readout takes two calls:
 * sign-on with option select, then, once the caller has switched its line, receive, check and
 * parse. The concentrator path fetches the text by HTTP and parses it directly. Timeouts and
 * medium name are set on the communicator itself and outlast the method that set them.
 */
#include "drivers/flag/Unit_FlagProtocol.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "drivers/mbus/un_cmm_http.h"
#include "drivers/mbus/un_mbusp.h"

namespace flag {
namespace {

// Counts the first try too, so a sign-on is sent at most three times.
constexpr int kSignOnAttempts = 3;
// The two answer sizes feed the time estimates from which the timeouts are derived; they do not
// cap what may be received.
constexpr std::int32_t kSignOnAnswerBytes = 64;
constexpr std::int32_t kBlockAnswerBytes = 8192;
constexpr std::int32_t kReplyMargin = 30000;
constexpr std::int32_t kCharMargin = 1000;
constexpr std::int32_t kOptionSelectWait = 200;
constexpr std::int32_t kCommandPause = 70;
// How long a block check may lag behind the ETX of a readout.
constexpr std::int32_t kBccWaitMin = 100;
constexpr std::int32_t kBccWaitMax = 1000;

// The character countdowns watch one exchange and are off again however it ends.
struct TCharWatch {
    TCommunicator& c;
    explicit TCharWatch(TCommunicator& comm) : c(comm) { c.WatchCharTimeouts = true; }
    // Writes false, not the earlier value, so a watch nested inside another would switch off the
    // outer one as well.
    ~TCharWatch() { c.WatchCharTimeouts = false; }
    TCharWatch(const TCharWatch&) = delete;
    TCharWatch& operator=(const TCharWatch&) = delete;
};

bool IsBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

std::string_view CutAddress(std::string_view address) { return address.substr(0, kMaxAddress); }

// h:m:s.ms of the local time, without leading zeros.
std::string LocalTimeText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Taken from the same instant as the seconds, so the two cannot disagree. The milliseconds are
    // not padded: 9:5:3.7 means 7 ms past the second, not 700.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return std::to_string(tm.tm_hour) + ":" + std::to_string(tm.tm_min) + ":" + std::to_string(tm.tm_sec) + "." +
           std::to_string(ms);
}

// Recognised by its exact text, so an abort raised with other wording would be retried like a line
// error.
bool IsTermination(const EComException& e) { return std::string_view(e.what()) == kCommunicationTerminated; }

}  // namespace

// --- telegrams ---

TByteString BuildSignOnRequest(std::string_view address) {
    // The cut comes before the blank test, so 31 spaces followed by digits still give the request
    // without an address. Spaces within an address that is not blank are sent as they are.
    const std::string_view a = CutAddress(address);
    return "/?" + (IsBlank(a) ? std::string() : std::string(a)) + "!\r\n";
}

TByteString BuildFramedSignOnRequest(std::string_view address) {
    TByteString t = "/#";
    t += kStx;
    t += CutAddress(address);
    t += "!\r\n";
    t += kEtx;
    // Position 4 is the first character after "/#" and STX. For address "12" the XOR runs over 31
    // 32 21 0D 0A 03 (hex) and gives 26.
    t += static_cast<char>(BccOfRange(t, 4));
    return t;
}

TByteString BuildAckOptionSelect(char z, char y) { return {kAck, '0', z, y, '\r', '\n'}; }

TByteString BuildCommand(std::string_view command, std::string_view data) {
    TByteString t(1, kSoh);
    t += command;
    if (!data.empty()) {
        t += kStx;
        t += data;
    }
    t += kEtx;
    // Computed before the BCC is appended, hence no last byte to exclude. SOH is skipped, while an
    // STX counts: command "B0" without data gives 42 ^ 30 ^ 03 = 71 (hex).
    t += static_cast<char>(CalcBcc(t, false));
    return t;
}

std::uint8_t CalcBcc(std::string_view message, bool excludeLast) {
    std::size_t end = message.size();
    // The guard keeps an empty message from wrapping the unsigned end around; messages of zero or
    // one byte give 0.
    if (excludeLast && end > 0) --end;
    std::uint8_t bcc = 0;
    for (std::size_t i = 1; i < end; ++i) bcc ^= static_cast<std::uint8_t>(message[i]);
    return bcc;
}

std::uint8_t BccOfRange(std::string_view message, std::size_t first) {
    std::uint8_t bcc = 0;
    // Positions 0 and 1 both start at the first byte; a position past the end gives 0.
    for (std::size_t i = first == 0 ? 0 : first - 1; i < message.size(); ++i)
        bcc ^= static_cast<std::uint8_t>(message[i]);
    return bcc;
}

bool IsIdentificationComplete(std::string_view r) {
    // The size test must come first, as it makes the access to the last two bytes valid. The "/"
    // may stand anywhere, so noise before it does no harm.
    return r.size() > 8 && r.find('/') != std::string_view::npos && r[r.size() - 2] == '\r' && r.back() == '\n';
}

bool IsAnswerComplete(std::string_view r) {
    if (r.empty()) return false;
    if (r[0] == kAck || r[0] == kNak) return true;
    for (const char end : {kEtx, kEot}) {
        const auto at = r.find(end);
        // The end character alone is not enough: one more byte, the BCC, must have followed, or
        // the transfer would stop with it still on the line.
        if (at != std::string_view::npos && at >= 1 && at + 1 < r.size()) return true;
    }
    return false;
}

std::string ParseManufacturerId(std::string_view identification) {
    const auto slash = identification.find('/');
    if (slash == std::string_view::npos || identification.size() - slash - 1 < 3) return "???";
    return std::string(identification.substr(slash + 1, 3));
}

// --- TFlagProtocol ---

TCommunicator& TFlagProtocol::GetCommunicator() const {
    // The exchange methods call this before they change anything, so an unassigned communicator
    // leaves answers and results untouched.
    if (!communicator_) throw std::runtime_error(kTextCommunicatorNotAssigned);
    return *communicator_;
}

std::int32_t TFlagProtocol::ReactionDelay(double timeoutScale) {
    // Only the part of the scale above 1.0 adds time: 1.0 gives 0 ms, 41.0 gives 200 ms. Fractions
    // are cut, not rounded.
    return static_cast<std::int32_t>(std::trunc((timeoutScale - 1.0) * 5.0));
}

std::string TFlagProtocol::ConcentratorMediumLetter(std::int32_t medium) {
    return mbus::ConcentratorMediumLetter(medium);
}

void TFlagProtocol::CheckAbort() {
    TCommunicator& comm = GetCommunicator();
    if (comm.IsAbortRequested()) comm.RaiseComError(kCommunicationTerminated, false, false);
}

void TFlagProtocol::LogSignOn(std::string_view address) {
    TCommunicator& comm = GetCommunicator();
    comm.WriteLog("Reading meter with address " + std::string(address) + "... (Sign On)");
    comm.MediumName = kMediumFlagMeter;
}

void TFlagProtocol::SignOnAttempts(const TByteString& request, const TCommunicator::TAnswerTest& test,
                                   TByteString& answer) {
    TCommunicator& comm = GetCommunicator();
    for (int attempt = 1;; ++attempt) {
        CheckAbort();
        // Transfer replaces the request in its buffer with the answer, so each attempt needs a
        // fresh copy. The caller's answer is written on success alone.
        TByteString data = request;
        try {
            comm.Transfer(data, test);
            answer = std::move(data);
            return;
        } catch (const EComException& e) {
            // An abandoned read must end now, not after two more sign-ons.
            if (attempt == kSignOnAttempts || IsTermination(e)) throw;
        }
    }
}

void TFlagProtocol::SignOnAndRead(std::string_view address, double timeoutScale, char z,
                                  mbus::TMBusDataHeader& header) {
    TCommunicator& comm = GetCommunicator();
    LogSignOn(address);
    TCharWatch watch(comm);
    comm.ReplyTimeout = comm.ExchangeTime(6, kSignOnAnswerBytes) + kReplyMargin;
    comm.FirstCharTimeout = comm.SendTime(6, kSignOnAnswerBytes) + kCharMargin;
    comm.InterCharTimeout = comm.FirstCharTimeout;
    TByteString identification;
    SignOnAttempts(BuildSignOnRequest(address), IsIdentificationComplete, identification);
    // The header is filled only after a successful sign-on; when all attempts fail, it keeps its
    // former content.
    header.Status = 0;
    header.ManufacturerText = ParseManufacturerId(identification);
    comm.Delay(ReactionDelay(timeoutScale));
    TByteString select = BuildAckOptionSelect(z, kModeReadout);
    comm.TransferFixedTime(select, kOptionSelectWait);
}

void TFlagProtocol::SignOnIdentify(std::string_view address, TByteString& identification) {
    TCommunicator& comm = GetCommunicator();
    identification.clear();
    LogSignOn(address);
    TCharWatch watch(comm);
    // ReplyTimeout is not set here, unlike in SignOnAndRead, so the value already on the
    // communicator applies.
    comm.FirstCharTimeout = comm.SendTime(6, kSignOnAnswerBytes) + kCharMargin;
    comm.InterCharTimeout = comm.FirstCharTimeout;
    SignOnAttempts(BuildSignOnRequest(address), IsIdentificationComplete, identification);
}

void TFlagProtocol::SignOnWaitAnswer(std::string_view address, bool framed, TByteString& answer) {
    TCommunicator& comm = GetCommunicator();
    answer.clear();
    LogSignOn(address);
    TCharWatch watch(comm);
    comm.FirstCharTimeout = comm.SendTime(6, kBlockAnswerBytes) + kCharMargin;
    comm.InterCharTimeout = comm.FirstCharTimeout;
    // An empty address cannot be framed and falls back to the plain request; an address of spaces
    // is still framed.
    const bool useFrame = framed && !CutAddress(address).empty();
    SignOnAttempts(useFrame ? BuildFramedSignOnRequest(address) : BuildSignOnRequest(address), IsAnswerComplete,
                   answer);
}

void TFlagProtocol::SendOptionSelect(char z, char y, double timeoutScale) {
    TCommunicator& comm = GetCommunicator();
    comm.Delay(ReactionDelay(timeoutScale));
    comm.Send(BuildAckOptionSelect(z, y));
    comm.Delay(kOptionSelectWait);
}

void TFlagProtocol::ReceiveBlock(TByteString& answer) {
    TCommunicator& comm = GetCommunicator();
    answer.clear();
    TCharWatch watch(comm);
    // The empty buffer means there is nothing to send, just an answer to collect. The timeouts are
    // those already in force.
    comm.Transfer(answer, IsAnswerComplete);
}

void TFlagProtocol::SendCommand(std::string_view command, std::string_view data, TByteString& answer,
                                bool waitAnswer) {
    TCommunicator& comm = GetCommunicator();
    comm.Delay(kCommandPause);
    comm.WriteLog("SendCommand IN: " + LocalTimeText());
    TByteString telegram = BuildCommand(command, data);
    if (!waitAnswer) {
        comm.Send(telegram);
        // Clears what an earlier command left, so the caller cannot take it for the answer to this
        // one.
        answer.clear();
        return;
    }
    TCharWatch watch(comm);
    comm.Transfer(telegram, IsAnswerComplete);
    answer = std::move(telegram);
}

void TFlagProtocol::SendAck(TByteString& answer) {
    TCommunicator& comm = GetCommunicator();
    comm.WriteLog("SendACK IN: " + LocalTimeText());
    TCharWatch watch(comm);
    // The one buffer carries the ACK out and the next block back, so the previous block in it is
    // lost here.
    answer = TByteString(1, kAck);
    comm.Transfer(answer, IsAnswerComplete);
}

void TFlagProtocol::CheckReadout(TByteString& readout) {
    TCommunicator& comm = GetCommunicator();
    const auto stx = readout.find(kStx);
    if (stx == TByteString::npos) {
        // Without its start the block check covers nothing: the readout's
        // first bytes may have been lost as well.
        comm.WriteLog("Data readout without STX.");
        throw EFlagProtocolError(std::string(kTextMeterResponseDamaged) + " (no STX)");
    }
    // Searched from behind the STX, so an ETX in leading noise is not taken for the end. Without
    // an ETX there is no range to compute a BCC over.
    const auto etx = readout.find(kEtx, stx + 1);
    if (etx == TByteString::npos) return;
    if (etx + 1 >= readout.size()) {
        const bool timeoutErrors = comm.TimeoutErrors;
        struct Restore {
            TCommunicator& c;
            bool value;
            ~Restore() { c.TimeoutErrors = value; }
        } restore{comm, timeoutErrors};
        // A BCC that never comes must not fail the readout, so a timeout may not raise here. The
        // guard restores the flag even if the transfer throws; ReplyTimeout keeps the short value,
        // and ReceiveReadoutAfterSwitch sets it anew for each readout.
        comm.TimeoutErrors = false;
        comm.ReplyTimeout = std::clamp(comm.SendTime(1, 0), kBccWaitMin, kBccWaitMax);
        TByteString late;
        comm.Transfer(late, [](std::string_view received) { return !received.empty(); });
        readout += late;
    }
    if (etx + 1 >= readout.size()) {
        comm.WriteLog("Data readout without block check character.");
        return;
    }
    // The slice runs from STX through the BCC, and CalcBcc drops both ends. With STX at 0 and ETX
    // at 2 it is 4 bytes long, and bytes 1 and 2 are XORed.
    const std::uint8_t expected = CalcBcc(std::string_view(readout).substr(stx, etx - stx + 2), true);
    if (static_cast<std::uint8_t>(readout[etx + 1]) != expected) {
        comm.WriteLog(kTextMeterResponseDamaged);
        throw EFlagProtocolError(kTextMeterResponseDamaged);
    }
}

void TFlagProtocol::ReceiveReadoutAfterSwitch(std::int32_t meterType, TCounterList& results) {
    TCommunicator& comm = GetCommunicator();
    TCharWatch watch(comm);
    comm.ReplyTimeout = comm.ExchangeTime(6, kBlockAnswerBytes) + kReplyMargin;
    comm.FirstCharTimeout = comm.SendTime(6, kBlockAnswerBytes) + kCharMargin;
    comm.InterCharTimeout = comm.FirstCharTimeout;
    TByteString readout;
    // The length is given explicitly because kEtx is a single character without a terminating
    // zero.
    comm.TransferUntilChar(readout, std::string_view(&kEtx, 1));
    // Must precede the parse: a BCC mismatch throws here, before the results, SerialNumber or
    // SecondId change.
    CheckReadout(readout);
    ParseDataReadout(meterType, readout, SerialNumber, results, SecondId, sources_);
    CheckAbort();
}

void TFlagProtocol::ReadAfterBaudSwitch(std::int32_t meterType, std::string_view address, bool logIt,
                                        TCounterList& results) {
    TCommunicator& comm = GetCommunicator();
    if (logIt) comm.WriteLog("Reading meter with address " + std::string(address) + "...");
    comm.MediumName = kMediumFlagMeter;
    ReceiveReadoutAfterSwitch(meterType, results);
    if (logIt) comm.WriteLog(kTextCommandExecuted);
}

void TFlagProtocol::ReadThroughConcentrator(std::string_view address, std::string_view manufacturer, bool logIt,
                                            TCounterList& results, std::int32_t meterType, std::int32_t medium) {
    TCommunicator& comm = GetCommunicator();
    // The pointer form of the cast yields null for another communicator type, which is reported
    // before anything is logged or fetched.
    auto* http = dynamic_cast<THTTPCommunicator*>(&comm);
    if (!http) throw EFlagProtocolError("The communicator is no data concentrator.");
    if (logIt) comm.WriteLog("Reading meter with address " + std::string(address) + "...");
    comm.MediumName = kMediumFlagMeter;
    const TByteString raw = http->Get(BuildCurrentDataQuery(address, manufacturer, ConcentratorMediumLetter(medium)));
    ParseDataReadout(meterType, raw, SerialNumber, results, SecondId, sources_);
    // The records are already in results at this point, so an abort raised here leaves them
    // filled.
    CheckAbort();
    if (logIt) comm.WriteLog(kTextCommandExecuted);
}

}  // namespace flag
