// The FLAG protocol (the character protocol of IEC 62056-21) with one meter:
// the telegrams the driver sends, the block check, the two tests that tell
// when an answer is complete, and TFlagProtocol, which runs the exchanges
// over whatever communicator its channel assigned.
//
//   sign-on          /?<address>!<CR><LF>            (address left out when blank)
//   framed sign-on   /#<STX><address>!<CR><LF><ETX><BCC>
//   identification   /MMMZ<identification text><CR><LF>
//   option select    <ACK>0ZY<CR><LF>                (Z speed, Y '0' readout, '1' programming)
//   command          <SOH>P1<STX>(data)<ETX><BCC>    (STX and data only with data)
//
// The BCC is the XOR of every byte after the first control character
// (SOH, STX, or the STX of a framed sign-on) up to and including ETX.
//
// TFlagProtocol does not own its communicator; it is used by one channel
// thread at a time. Failures: EComException from the medium (timeouts,
// "Communication terminated."), std::runtime_error "Communicator not
// assigned.", flag::EFlagError for a readout without a serial number and
// flag::EFlagProtocolError for a damaged answer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "drivers/flag/Unit_Flag.h"
#include "drivers/mbus/un_cmm.h"
#include "drivers/mbus/un_mbus.h"

namespace flag {

inline constexpr char kSoh = '\x01';
inline constexpr char kStx = '\x02';
inline constexpr char kEtx = '\x03';
inline constexpr char kEot = '\x04';
inline constexpr char kAck = '\x06';
inline constexpr char kNak = '\x15';

inline constexpr std::size_t kMaxAddress = 31;
inline constexpr char kModeReadout = '0';
inline constexpr char kModeProgramming = '1';

inline constexpr char kTextCommunicatorNotAssigned[] = "Communicator not assigned.";
inline constexpr char kTextMeterResponseDamaged[] = "Meter response damaged";
inline constexpr char kTextCommandExecuted[] = "Command executed successfully.";
inline constexpr char kMediumFlagMeter[] = "Flag meter";

class EFlagProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

TByteString BuildSignOnRequest(std::string_view address);
TByteString BuildFramedSignOnRequest(std::string_view address);
TByteString BuildAckOptionSelect(char z, char y);
// SOH + command, STX + data when there is data, ETX, BCC.
TByteString BuildCommand(std::string_view command, std::string_view data);

// XOR from the second byte to the end (to the byte before the last with excludeLast).
std::uint8_t CalcBcc(std::string_view message, bool excludeLast);
// XOR from the 1-based position first to the end.
std::uint8_t BccOfRange(std::string_view message, std::size_t first);

bool IsIdentificationComplete(std::string_view received);
bool IsAnswerComplete(std::string_view received);
// The three characters after the first "/", or "???".
std::string ParseManufacturerId(std::string_view identification);

class TFlagProtocol {
public:
    TFlagProtocol() = default;

    void SetCommunicator(TCommunicator* communicator) { communicator_ = communicator; }
    TCommunicator& GetCommunicator() const;
    void SetSources(const TReadoutSources& sources) { sources_ = sources; }
    // The alternative codes and the counter definitions every parse of this
    // channel's readouts uses.
    const TReadoutSources& Sources() const { return sources_; }

    // Sign-on, identification, reaction delay and option select for a data
    // readout at speed z; the caller then switches its line and reads.
    void SignOnAndRead(std::string_view address, double timeoutScale, char z, mbus::TMBusDataHeader& header);
    void SignOnIdentify(std::string_view address, TByteString& identification);
    void SignOnWaitAnswer(std::string_view address, bool framed, TByteString& answer);
    void SendOptionSelect(char z, char y, double timeoutScale);
    void ReceiveBlock(TByteString& answer);
    void SendCommand(std::string_view command, std::string_view data, TByteString& answer, bool waitAnswer);
    void SendAck(TByteString& answer);
    // A data readout must begin with STX (noise before it aside) and, when
    // its BCC has come, match it; EFlagProtocolError "Meter response
    // damaged" otherwise. A BCC not there yet is waited for briefly.
    void CheckReadout(TByteString& readout);
    void ReceiveReadoutAfterSwitch(std::int32_t meterType, TCounterList& results);
    void ReadAfterBaudSwitch(std::int32_t meterType, std::string_view address, bool logIt, TCounterList& results);
    // Through a data concentrator (a THTTPCommunicator).
    void ReadThroughConcentrator(std::string_view address, std::string_view manufacturer, bool logIt,
                                 TCounterList& results, std::int32_t meterType, std::int32_t medium);
    // 7 "H", 8 "E", 11 "w", any other "X".
    static std::string ConcentratorMediumLetter(std::int32_t medium);

    // The reaction delay before an option select, in ms.
    static std::int32_t ReactionDelay(double timeoutScale);

    std::string SerialNumber;  // of the meter last parsed, at most 20 characters
    std::string SecondId;      // cleared by every data-readout parse

private:
    // Up to three sign-on transfers; only communication errors other than
    // an abandoned read are tried again.
    void SignOnAttempts(const TByteString& request, const TCommunicator::TAnswerTest& test, TByteString& answer);
    void LogSignOn(std::string_view address);
    void CheckAbort();
    TCommunicator* communicator_ = nullptr;
    TReadoutSources sources_;
};

}  // namespace flag
