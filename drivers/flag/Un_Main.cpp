/*
 * Reads FLAG meters over a serial port, TCP/IP, a modem or a concentrator and turns the answers
 * into result blocks. The channel's Run configures one communicator for its type, gives it to the
 * protocol objects and does the meter work while the medium is open. A meter's Read borrows the
 * channel for the length of the call and tries up to three readout modes: a plain data readout, or
 * a readout followed by a load profile in programming mode. The serial number sits in the
 * channel's protocol object, which the meters share, so a readout clears it first. Failed attempts
 * keep their block, marked as failed.
 */
#include "drivers/flag/Un_Main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "drivers/mbus/Un_ChannelMedium.h"
#include "drivers/mbus/Un_ReadingSettings.h"
#include "framework/Un_CounterIniFile.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MrapiExports.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_TimeZoneYearList.h"

namespace flag {
namespace {

constexpr std::uint8_t kChannelOrigin = ooChannel;
constexpr std::uint8_t kMeterOrigin = ooMeter;
constexpr std::size_t kMaxChannelMessage = 255;
constexpr std::size_t kMaxMeterMessage = 250;
constexpr std::size_t kMaxWakeUpChars = 100000;

constexpr char kTextNotSupported[] = "Request not supported by this meter type.";
constexpr char kTextNoLastMonth[] = "Last month reading values not available.";
constexpr char kTextInvalidPassword[] = "Invalid command password";
constexpr char kTextClockDiffers[] =
    "Logger values cannot be created, meter date and time too differs from computer date and time.";
constexpr char kTextNoOverlap[] =
    "Logger values cannot be created, values read from meter doesn't overlap the end of the last month reading.";
constexpr char kTextNotSupportedObis[] = "Not supported profile OBIS code";

std::string Cut(std::string text, std::size_t n) {
    if (text.size() > n) text.resize(n);
    return text;
}

// Keeps the end of the text: with a limit of 8, "0012345678" gives "12345678", while a shorter
// text comes back whole.
std::string LastChars(const std::string& text, std::size_t n) {
    return text.size() > n ? text.substr(text.size() - n) : text;
}

// Formats the value as it stands. No zone is applied, so the caller has to pass UTC.
std::string UtcText(mrapi::TDateTime t) {
    const auto p = mrapi::DecodeDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return buf;
}

// Whole minutes between two date-times, towards zero.
std::int64_t WholeMinutes(mrapi::TDateTime a, mrapi::TDateTime b) {
    return (mrapi::DateTimeToMilliseconds(a) - mrapi::DateTimeToMilliseconds(b)) / 60000;
}

// The test for an empty text is needed because all_of alone would answer true for it.
bool IsDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs two digits from position at on; neither the length nor the characters are checked here.
// ParseStamp checks both before it calls.
int Two(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// yymmddhhmm as a local date-time; nothing when the text is no such stamp.
std::optional<mrapi::TDateTime> ParseStamp(std::string_view s) {
    // The first 10 characters count and whatever follows them is ignored, so "2403151230" gives 15
    // March 2024, 12:30.
    if (s.size() < 10 || !IsDigits(s.substr(0, 10))) return std::nullopt;
    mrapi::TDateTimeParts p;
    // Two-digit years are taken as 2000 to 2099.
    p.year = 2000 + Two(s, 0);
    p.month = Two(s, 2);
    p.day = Two(s, 4);
    p.hour = Two(s, 6);
    p.minute = Two(s, 8);
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 || p.hour > 23 || p.minute > 59) return std::nullopt;
    return mrapi::EncodeDateTime(p);
}

// The text between the (n+1)-th "(" from `from` and the next ")".
std::string GetParenthesisField(std::string_view text, std::size_t from, int n) {
    // n counts opening brackets from 0: in "P.01(a)(b)", n = 1 stops just behind the second
    // bracket and gives "b". Empty brackets give an empty string, while a missing bracket on
    // either side throws.
    std::size_t at = from;
    for (int i = 0; i <= n; ++i) {
        at = text.find('(', at);
        if (at == std::string_view::npos) throw EFlagProtocolError(kTextMeterResponseDamaged);
        ++at;
    }
    const auto close = text.find(')', at);
    if (close == std::string_view::npos) throw EFlagProtocolError(kTextMeterResponseDamaged);
    return std::string(text.substr(at, close - at));
}

// The position after the next CR LF from `from`.
std::size_t NextLineStart(std::string_view text, std::size_t from) {
    const auto at = text.find("\r\n", from);
    if (at == std::string_view::npos) throw EFlagProtocolError(kTextMeterResponseDamaged);
    // The result equals text.size() when the CR LF closes the text, so a caller has to compare it
    // with the size before indexing.
    return at + 2;
}

// The season digit and yymmddhhmm of a profile time, as UTC.
mrapi::TDateTime ParseProfileTime(std::string_view field) {
    if (field.empty()) throw EFlagProtocolError(kTextMeterResponseDamaged);
    const auto local = ParseStamp(field.substr(1));
    if (!local) throw EFlagProtocolError(kTextMeterResponseDamaged);
    // The season digit becomes the daylight flag, 0 for standard time and 1 for summer time, which
    // also settles the hour that occurs twice in autumn. With any other first character the time
    // is passed on unchanged.
    if (field[0] == '0') return LocalToUtc(*local, 0);
    if (field[0] == '1') return LocalToUtc(*local, 1);
    return *local;
}

// Changes the monitor format for one block of code and puts the former value back on leaving, also
// when an exception passes through. The communicator must outlive the scope.
class TMonitorFormatScope {
public:
    TMonitorFormatScope(TCommunicator& comm, std::uint8_t format) : comm_(comm), saved_(comm.MonitorFormat) {
        comm.MonitorFormat = format;
    }
    ~TMonitorFormatScope() { comm_.MonitorFormat = saved_; }

private:
    TCommunicator& comm_;
    std::uint8_t saved_;
};

}  // namespace

// --- time ---

mrapi::TDateTime LocalToUtc(mrapi::TDateTime local, int daylight) {
    const auto p = mrapi::DecodeDateTime(local);
    std::tm tm = mrapi::CalendarTime(p);
    // 0 means standard time, 1 summer time, and -1 lets the C library decide from the date. In a
    // zone two hours ahead of UTC in summer, 14:30 with flag 1 becomes 12:30.
    tm.tm_isdst = daylight;
    const std::time_t t = std::mktime(&tm);
    // mktime answers -1 for a time it cannot express, and the input then comes back unconverted
    // instead of raising an error.
    if (t == static_cast<std::time_t>(-1)) return local;
    // std::tm has no milliseconds, so they are added back as a fraction of a day.
    return mrapi::ToDateTime(std::chrono::system_clock::from_time_t(t)) +
           p.millisecond / mrapi::kMillisecondsPerDay;
}

mrapi::TDateTime LocalNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    // localtime_r fills the caller's own struct, so threads do not share a buffer as they would
    // with localtime.
    localtime_r(&t, &tm);
    mrapi::TDateTimeParts p;
    p.year = tm.tm_year + 1900;
    p.month = tm.tm_mon + 1;
    p.day = tm.tm_mday;
    p.hour = tm.tm_hour;
    p.minute = tm.tm_min;
    p.second = tm.tm_sec;
    return mrapi::EncodeDateTime(p);
}

// Compares the whole text with the listed spellings: "1.8.0" and "15.8.0" both give 0x0008, while
// "1.8" matches nothing. The answer 0 marks an unknown code, and the R6 profile code relies on it
// to skip such a column.
std::int32_t ObisToCounterCode(std::string_view code) {
    struct TRow {
        const char* codes[4];
        std::int32_t counter;
    };
    // Voltages go to the voltage counters of the data readout.
    static const TRow kRows[] = {
        {{"1.8.0", "1.8.0.0", "15.8.0", "0.4.1"}, 0x0008},
        {{"1.8.1", "1.8.1.0", "15.8.1", nullptr}, 0x0040},
        {{"1.8.2", "1.8.2.0", "15.8.2", nullptr}, 0x0041},
        {{"1.8.3", "1.8.3.0", "15.8.3", nullptr}, 0x0042},
        {{"1.8.4", "1.8.4.0", "15.8.4", nullptr}, 0x0043},
        {{"21.6.1", nullptr, nullptr, nullptr}, 4130},
        {{"21.6.2", nullptr, nullptr, nullptr}, 4131},
        {{"21.6.3", nullptr, nullptr, nullptr}, 4132},
        {{"32.7", "12.4.L1", nullptr, nullptr}, 4110},
        {{"52.7", "12.4.L2", nullptr, nullptr}, 4111},
        {{"72.7", "12.4.L3", nullptr, nullptr}, 4112},
        {{"31.7", "11.4.L1", nullptr, nullptr}, 4120},
        {{"51.7", "11.4.L2", nullptr, nullptr}, 4121},
        {{"71.7", "11.4.L3", nullptr, nullptr}, 4122},
    };
    for (const auto& row : kRows)
        for (const char* c : row.codes)
            if (c != nullptr && code == c) return row.counter;
    return 0;
}

// Builds the layout that ParseProfileTime takes apart, with a fixed 0 in the place of the season
// digit: 5 March 2024, 07:00 gives "02403050700".
std::string FormatProfileStart(mrapi::TDateTime start) {
    const auto p = mrapi::DecodeDateTime(start);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0%02d%02d%02d%02d%02d", p.year % 100, p.month, p.day, p.hour, p.minute);
    return buf;
}

// A positive setting is raised to at least today's day of the month, so the profile reaches back
// to the end of the previous month. On the 20th a setting of 5 becomes 20 days, while 40 stays 40.
// Zero or a negative setting gives 33 days. One unit of TDateTime is a day, so the time of day is
// kept.
mrapi::TDateTime GetProfileStart(std::int32_t profileDays, mrapi::TDateTime localNow) {
    std::int32_t days = profileDays;
    if (days > 0) {
        days = std::max(days, mrapi::DecodeDateTime(localNow).day);
    } else {
        days = 33;
    }
    return localNow - days;
}

// The opposite direction of TMrapiMeter::BaudCharToRate. A rate outside the list gives '0', the
// character for 300 Bd.
char RateToBaudChar(std::int32_t rate) {
    switch (rate) {
        case 600: return '1';
        case 1200: return '2';
        case 2400: return '3';
        case 4800: return '4';
        case 9600: return '5';
        case 19200: return '6';
        default: return '0';
    }
}

// --- TMrapiChannel ---

TMrapiChannel::TMrapiChannel(mrapi::TChannelParams params)
    : TMBusChannel(std::move(params)), setup_(GetSetupAs<TDrvChannelSetup>()) {
    // The communicators are created whatever the channel type is, and ConfigureCommunicator later
    // picks the one in use. The methods can therefore use these pointers without null checks.
    serial_ = std::make_unique<TSerialCommunicator>();
    tcp_ = std::make_unique<TTCPCommunicator>();
    modem_ = std::make_unique<TModemCommunicator>();
    concentrator_ = std::make_unique<TtBVNHTTPCommunicator>();
    mbusProtocol_ = std::make_unique<mbus::TManSpecificMBusProtocol>();
    flagProtocol_ = std::make_unique<TFlagProtocol>();
    converter_ = std::make_unique<TConverterLink>();
    const auto& rt = mrapi::TDriverRuntime::Get();
    TReadoutSources sources;
    // A failure to load the alternative codes is logged and does not stop the construction:
    // sources.alternatives is then not set, and the channel works without them.
    try {
        alternatives_ = TAlternativeCodes::Load(AlternativeCodesFile(rt.DriverPath()));
        // Points at a member of this object, so the address stays good for the protocol object,
        // which the channel owns as well.
        sources.alternatives = &alternatives_;
    } catch (const std::exception& e) {
        Log(std::string("Alternative register codes not read: ") + e.what());
    }
    if (List().Services().files != nullptr) sources.counters = &List().Services().files->counters;
    flagProtocol_->SetSources(sources);
}

TMrapiChannel::~TMrapiChannel() {
    // The worker thread uses the communicators: it ends before they go.
    Thread().RequestEnd();
    Thread().Join();
}

bool TMrapiChannel::CanStart() const { return List().IsMediumFree(*this); }

bool TMrapiChannel::UsesSameMedium(const mrapi::TDrvSetup& other) const {
    // The pointer form of any_cast gives null for a setup of another type, which then counts as a
    // different medium instead of throwing.
    const auto* o = std::any_cast<TDrvChannelSetup>(&other);
    return o != nullptr && mbus::UsesSameMedium(setup_, *o);
}

bool TMrapiChannel::IsSameSetup(const mrapi::TDrvSetup& other) const {
    const auto* o = std::any_cast<TDrvChannelSetup>(&other);
    return o != nullptr && mbus::IsSameChannelSetup(setup_, *o, true);
}

// Tells the programming mode that the line cannot follow the meter's speed offer: a modem link, or
// TCP/IP without an active converter. The meter code then selects '0' and stays at 300 Bd. Serial
// and concentrator channels answer false.
bool TMrapiChannel::LineSpeedFixed() const {
    return setup_.ChannelType == ctModem || (setup_.ChannelType == ctTcpIp && !converter_->Active());
}

// Modem and concentrator channels ignore the call, so meter code can ask for a speed without
// looking at the channel type. On TCP/IP the request goes through the converter link.
void TMrapiChannel::SetBaudRate(std::int32_t rate) {
    if (setup_.ChannelType == ctSerial) {
        serial_->SetBaudRate(rate);
    } else if (setup_.ChannelType == ctTcpIp) {
        converter_->SetLineSpeed(rate, *tcp_);
    }
}

void TMrapiChannel::ApplyLinkSettings() {
    if (setup_.ChannelType == ctSerial) serial_->ApplyLinkSettings();
}

bool TMrapiChannel::IsConverterPresent() { return converter_->Protocol().Echo(); }

// The converter dialogue polls this. It asks about all meters, because one terminated meter must
// not break off a connection that the others still need.
bool TMrapiChannel::AbortQuery() const { return AllMetersTerminated(); }

void TMrapiChannel::ConfigureCommunicator() {
    const TDrvChannelSetup& s = setup_;
    TCommunicator* comm = nullptr;
    switch (s.ChannelType) {
        case ctSerial:
            serial_->SetParam("ComNumber", std::to_string(s.ComNumber));
            // The dialogue with a meter opens at 300 Bd, 7E1. The speed from the setup plays no
            // part here; ReadMeter offers it to the meter during the sign-on.
            serial_->SetParam("BaudRate", "300");
            serial_->SetParam("Parity", "E");
            serial_->SetParam("DataBits", "7");
            serial_->SetParam("StopBits", "1");
            serial_->SetParam("DTREnable", "-1");
            serial_->SetParam("RTSEnable", "0");
            comm = serial_.get();
            break;
        case ctTcpIp:
            tcp_->SetParam("Host", s.Host);
            tcp_->SetParam("Port", std::to_string(s.Port));
            tcp_->SetParam("Local port", std::to_string(s.LocalPort));
            tcp_->SetParam("Transport protocol", std::to_string(s.TransportProtocol));
            tcp_->SetParam("Emulate parity bit", s.EmulateParityBit ? "True" : "False");
            tcp_->LineBaudRate = 300;
            comm = tcp_.get();
            break;
        case ctModem: {
            // The setup holds these letters as char32_t, and the cast keeps the low byte, which is
            // enough for ASCII letters such as 'E'.
            auto letter = [](char32_t c) { return std::string(1, static_cast<char>(c)); };
            modem_->SetParam("ComNumber", std::to_string(s.ComNumber));
            modem_->SetParam("BaudRate", std::to_string(s.ModemBaudRate));
            modem_->SetParam("Parity", letter(s.ModemParity));
            modem_->SetParam("DataBits", std::to_string(s.ModemDataBits));
            modem_->SetParam("StopBits", s.ModemStopBits);
            modem_->SetParam("Number", s.DialNumber);
            modem_->SetParam("DialMode", letter(s.DialMode));
            modem_->SetParam("DialCount", std::to_string(s.DialCount));
            modem_->SetParam("InitCommand", s.InitCommand);
            modem_->SetParam("HangupCommand", s.HangupCommand);
            modem_->SetParam("EscapeSeq", s.EscapeSequence);
            modem_->SetParam("RemoteBaudRate", std::to_string(s.ModemBaudRate));
            modem_->SetParam("RemoteParity", "N");
            modem_->SetParam("RemoteDataBits", "8");
            modem_->SetParam("RemoteStopBits", "1");
            comm = modem_.get();
            break;
        }
        case ctConcentrator:
            concentrator_->SetParam("Address", s.HttpAddress);
            comm = concentrator_.get();
            break;
        default: break;
    }
    // The pointer is handed on before the null check. With an unknown channel type the protocols
    // thus hold null, not the communicator of an earlier run, when the exception leaves this
    // method.
    current_ = comm;
    mbusProtocol_->SetCommunicator(comm);
    flagProtocol_->SetCommunicator(comm);
    if (comm == nullptr) throw std::runtime_error(kTextCommunicatorNotAssigned);
    // The handler captures this channel. Run has it cleared through ReleaseCommunicator on its
    // normal end as well as after a failure.
    comm->OnLog = [this](const std::string& text) { Log(text); };
    comm->TimeoutScale = s.TimeoutScale;
    comm->MonitorFlushIdle = 3;
    comm->EchoRemoval = true;
    if (s.ChannelType == ctSerial) serial_->SetBaudRate(300);
}

void TMrapiChannel::ConfigureConverterLink() {
    if (setup_.ChannelType != ctTcpIp) return;
    converter_->Configure(setup_.Host, setup_.TimeoutScale, setup_.ConverterPassword,
                          [this](const std::string& text) { Log(text); }, [this] { return AbortQuery(); });
}

void TMrapiChannel::OpenConverter() {
    if (setup_.ChannelType == ctTcpIp) converter_->Open(setup_.UseConverter, *tcp_);
}

void TMrapiChannel::Connect() {
    current_->Connect();
    if (setup_.ChannelType == ctModem) {
        modem_->SetParam("Parity", "E");
        modem_->SetParam("DataBits", "7");
        ApplyLinkSettings();
    } else if (setup_.ChannelType == ctTcpIp && converter_->Active()) {
        // The login's session ended with its logout; remote control sets the
        // line, which the meter dialogue needs at 7E1.
        converter_->Protocol().SetBaudRate(300);
        converter_->Protocol().SetParity('E');
    }
}

void TMrapiChannel::Disconnect() {
    if (setup_.ChannelType == ctModem) {
        modem_->SetParam("Parity", std::string(1, static_cast<char>(setup_.ModemParity)));
        modem_->SetParam("DataBits", std::to_string(setup_.ModemDataBits));
        ApplyLinkSettings();
    }
    current_->Disconnect();
}

void TMrapiChannel::CloseConverter() {
    if (setup_.ChannelType == ctTcpIp) converter_->Close();
}

// Stops the logging through this channel, but leaves current_ set and returns it. The check is
// needed because Run also comes here when the configuration failed before a communicator was
// chosen.
TCommunicator* TMrapiChannel::ReleaseCommunicator() {
    if (current_ != nullptr) current_->OnLog = nullptr;
    return current_;
}

void TMrapiChannel::ReleaseConverterLink() {
    if (setup_.ChannelType == ctTcpIp) converter_->Release();
}

void TMrapiChannel::Run() {
    Log("Channel setup: " + ChannelSetupSummary(setup_));
    GetMeters().SetAllStates(msOpeningChannel);
    // Set as the last act of the body below. A failure after that, for example while
    // disconnecting, is still recorded as a channel event, but FailAllMeters is skipped and meters
    // already read keep their results.
    bool loopCompleted = false;
    try {
        // Both configuration steps stand inside the try and before the medium is opened, so a bad
        // setup ends in the same handler as a broken connection.
        ConfigureConverterLink();
        ConfigureCommunicator();
        RunOnChannelMedium({[this] { OpenConverter(); }, [this] { Connect(); }, [this] { Disconnect(); },
                            [this] { CloseConverter(); }},
                           [this, &loopCompleted] {
                               TChannel::Run();
                               loopCompleted = true;
                           });
        Log(std::string(54, '-'));
    } catch (const std::exception& e) {
        ReleaseConverterLink();
        ReleaseCommunicator();
        GetChannelEvents().Add(kChannelOrigin, otError, ChannelFailureCode(e), Cut(e.what(), kMaxChannelMessage),
                               mrapi::UTCNow());
        if (!loopCompleted) FailAllMeters();
        return;
    }
    ReleaseConverterLink();
    ReleaseCommunicator();
}

// --- TMrapiMeter ---

TMrapiMeter::TMrapiMeter(mrapi::TMeterParams params, std::string summary)
    : TMBusMeter(std::move(params)), setup_(GetSetupAs<TDrvMeterSetup>()), summary_(std::move(summary)) {}

// The returned shared_ptr keeps the channel alive for as long as the caller holds it. A missing
// channel and a channel of another class end in the same exception.
std::shared_ptr<TMrapiChannel> TMrapiMeter::FlagChannel() const {
    auto channel = std::dynamic_pointer_cast<TMrapiChannel>(GetChannel());
    if (!channel) throw std::runtime_error(kTextCommunicatorNotAssigned);
    return channel;
}

TByteString TMrapiMeter::GetWakeUpString() const {
    return mbus::WakeUpString(Files(), MeterType(), mbus::TWakeUpCharDigits::LowByte, kMaxWakeUpChars);
}

// z is an output as well. For a character outside '0' to '6' the speed of the channel setup is
// taken, and z is rewritten through RateToBaudChar. With 4800 in the setup, a '\0' from a short
// identification becomes '4' and the result is 4800.
std::int32_t TMrapiMeter::BaudCharToRate(char& z) const {
    switch (z) {
        case '0': return 300;
        case '1': return 600;
        case '2': return 1200;
        case '3': return 2400;
        case '4': return 4800;
        case '5': return 9600;
        case '6': return 19200;
        default: break;
    }
    const std::int32_t rate = channel_ != nullptr ? channel_->Setup().BaudRate : 300;
    z = RateToBaudChar(rate);
    return rate;
}

std::string TMrapiMeter::DriverPassword(bool first) const {
    const char* key = first ? kKeyFirstPassword : kKeySecondPassword;
    const char* def = first ? kDefaultFirstPassword : kDefaultSecondPassword;
    const auto& rt = mrapi::TDriverRuntime::Get();
    // Without an initialised runtime there is no driver configuration to ask, so the built-in
    // default is used. Otherwise the same default goes along as the fallback of the lookup.
    if (!rt.Initialised()) return def;
    return rt.MeterTypes().ReadDriverString(key, def);
}

void TMrapiMeter::ApplyReplyDelay() {
    TCommunicator* comm = channel_->CurrentCommunicator();
    if (comm == nullptr) return;
    // The callback captures this meter while the communicator belongs to the channel.
    // ReleaseAbortQuery therefore has to clear it before Read returns, or a later exchange would
    // ask the wrong meter.
    comm->OnAbortQuery = [this] { return IsTerminated(); };
    comm->ExtraTime = mbus::ReplyDelay(Files(), MeterType());
}

void TMrapiMeter::ReleaseAbortQuery() {
    if (channel_ != nullptr && channel_->CurrentCommunicator() != nullptr)
        channel_->CurrentCommunicator()->OnAbortQuery = nullptr;
}

void TMrapiMeter::Read() {
    std::shared_ptr<TMrapiChannel> channel;
    try {
        channel = FlagChannel();
    } catch (const std::exception& e) {
        Log(std::string("Error: ") + e.what());
        // The base class Read is called last on this way out too, as it is after a readout and
        // after an escaping exception.
        TMeter::Read();
        return;
    }
    // A bare pointer, good only while the local shared_ptr holds the channel. The ways out below
    // set it back to null.
    channel_ = channel.get();
    Log(UtcText(mrapi::UTCNow()) + ", " + kDriverName + ", reading started");
    Log("Meter setup: " + summary_);
    ApplyReplyDelay();
    try {
        // The modes are tried in the order of GetReadoutModes until one succeeds. A failed mode
        // has already marked its block, so its exception ends here and the next mode follows,
        // unless the meter was terminated. An entry that is neither of the two modes reads nothing
        // and ends the loop too.
        for (int i = 0; i < 3; ++i) {
            const std::uint8_t mode = GetReadoutModes()[i];
            try {
                if (mode == romCurrentValues) {
                    ReadMeter();
                } else if (mode == romAllBuffered) {
                    ReadMeterProgrammingMode();
                }
                // A success after failed modes: the meter ends as that mode did,
                // the failed blocks follow its results.
                auto& results = GetResults();
                // Blocks [failed, good] become [good, failed]. n starts at the number of blocks
                // and falls with each move, so the loop makes at most count - 1 moves and ends
                // even if each block has failed.
                for (std::int32_t n = results.Count(); n > 1 && results.GetResult(0).failed != 0; --n)
                    results.MoveFirstToEnd();
                break;
            } catch (const EComException&) {
                if (IsTerminated()) break;
            } catch (const std::exception& e) {
                Log(std::string("Error: ") + e.what());
                if (IsTerminated()) break;
            }
        }
    } catch (...) {
        // Reached by what the inner handlers let through, such as an exception not derived from
        // std::exception. The callback and the pointer are cleared here as well before it is
        // passed on.
        ReleaseAbortQuery();
        channel_ = nullptr;
        TMeter::Read();
        throw;
    }
    ReleaseAbortQuery();
    channel_ = nullptr;
    TMeter::Read();
}

// Puts the records of one readout into the block at index, with the identity that the protocol
// object holds at this moment. ReadMeter asks for the counter selection through applySelection;
// the programming mode stores its records without it.
void TMrapiMeter::StoreResult(std::int32_t index, const TCounterList& records, bool applySelection) {
    mbus::TIntegerArray order;
    GetMBusCounterOrder(order, index);
    const TFlagProtocol& flag = channel_->FlagProtocol();
    {
        std::unique_lock lock(Lock());
        auto& r = GetResults().GetResult(index);
        r.meterId = Cut(LastChars(flag.SerialNumber, 8), 20);
        r.fabricationNumber = Cut(flag.SecondId, 20);
        r.time = mrapi::UTCNow();
    }
    // The last argument is the highest index of order, so an empty order passes -1.
    StoreMBusCounters(records, order, index, static_cast<std::int32_t>(order.size()) - 1);
    StoreAllMBusRecords(records, order, index);
    if (applySelection) ApplyCountersSetup(index);
}

// Records the failure in three places: the meter state, the event list and the block. The state
// and the event are set even when index fits no block, as the range check guards the last step
// alone.
void TMrapiMeter::FailResult(std::int32_t index, const std::string& message) {
    SetState(msReadoutError);
    GetEvents().Add(kMeterOrigin, otError, kEventReadoutFailed, Cut(message, kMaxMeterMessage), mrapi::UTCNow());
    std::unique_lock lock(Lock());
    if (index >= 0 && index < GetResults().Count()) GetResults().GetResult(index).failed = 1;
}

void TMrapiMeter::ReadMeter() {
    // Stands before the try because the handler needs the index: the block must exist before
    // anything can fail.
    const std::int32_t index = NewResult();
    try {
        TMrapiChannel& ch = *channel_;
        TFlagProtocol& flag = ch.FlagProtocol();
        // Nothing of an earlier meter's identity may carry over.
        flag.SerialNumber.clear();
        flag.SecondId.clear();
        // An earlier meter may have left the line at a higher speed, and the sign-on has to start
        // at 300 Bd.
        ch.SetBaudRate(300);
        TCommunicator& comm = flag.GetCommunicator();
        ch.MBusProtocol().SendWakeUp(GetWakeUpString());
        comm.Delay(300);
        const std::string& address = setup_.Address;
        TCounterList records;
        // A generic meter (type 0) reads nothing.
        if (MeterType() == kMeterTypeHeat) {
            ReadHeatMeter(records);
        } else if (MeterType() != kMeterTypeGenericFlag) {
            comm.MonitorFormat = mfText;
            const TDrvChannelSetup& cs = ch.Setup();
            switch (cs.ChannelType) {
                case ctSerial: {
                    // 600 to 9600 Bd as asked; any other speed stays at 300.
                    char z = RateToBaudChar(cs.BaudRate);
                    if (z == '6') z = '0';
                    // Derived from z and not from the setup alone, so that the offer and the line
                    // agree: 9600 gives '5' and 9600, while 19200 gives '6', then '0', and so 300.
                    const std::int32_t speed = z == '0' ? 300 : cs.BaudRate;
                    flag.SignOnAndRead(address, cs.TimeoutScale, z, header_);
                    // The line changes over after the sign-on and before the data are read,
                    // because the sign-on itself still runs at 300 Bd.
                    ch.SetBaudRate(speed);
                    comm.MonitorFormat = mfText;
                    flag.ReadAfterBaudSwitch(MeterType(), address, true, records);
                    break;
                }
                case ctTcpIp:
                case ctModem:
                    // Offers '0' whatever speed is in the setup, so the data come at 300 Bd and no
                    // change of speed follows.
                    flag.SignOnAndRead(address, cs.TimeoutScale, '0', header_);
                    flag.ReadAfterBaudSwitch(MeterType(), address, true, records);
                    break;
                case ctConcentrator:
                    // No sign-on is sent from here: the concentrator call gets the address,
                    // manufacturer and medium and fills the records itself.
                    flag.ReadThroughConcentrator(setup_.Address, setup_.Manufacturer, true, records, MeterType(),
                                                 setup_.Medium);
                    break;
                default: throw std::runtime_error(kTextCommunicatorNotAssigned);
            }
        }
        StoreResult(index, records, true);
        SetState(msProcessingResults);
        std::unique_lock lock(Lock());
        // Cleared last, after the records are stored. An exception before this point goes to
        // FailResult, which sets the flag to 1.
        GetResults().GetResult(index).failed = 0;
    } catch (const std::exception& e) {
        FailResult(index, e.what());
        // Passed on so that Read knows this mode has failed and can try the next one.
        throw;
    }
}

void TMrapiMeter::ReadHeatMeter(TCounterList& results) {
    TMrapiChannel& ch = *channel_;
    TFlagProtocol& flag = ch.FlagProtocol();
    flag.SerialNumber.clear();
    flag.SecondId.clear();
    ch.SetBaudRate(300);
    TCommunicator& comm = flag.GetCommunicator();
    comm.MonitorFormat = mfText;
    comm.WriteLog("Reading meter with address " + setup_.Address + "...");
    comm.MediumName = kMediumFlagMeter;
    comm.ReplyTimeout = comm.ExchangeTime(6, 8192) + 2000;
    TByteString answer;
    flag.SignOnWaitAnswer(setup_.Address, true, answer);
    flag.CheckReadout(answer);

    enum TConversion { cvNone, cvEnergy, cvFlow, cvPower, cvKelvin };
    struct TRow {
        const char* code;
        std::uint8_t kind;
        TConversion conversion;
        std::uint8_t quantity;
    };
    // Each row names a register, how to read it, how to convert it and the quantity to report. The
    // results are added in the order of the rows.
    static const TRow kRows[] = {
        {"6.8", rkFloat, cvEnergy, 1},  {"6.26", rkFloat, cvNone, 2},   {"6.27", rkFloat, cvFlow, 7},
        {"6.4", rkFloat, cvPower, 6},   {"6.29", rkFloat, cvKelvin, 22}, {"6.28", rkFloat, cvKelvin, 22},
        {"6.30", rkFloat, cvNone, 11},  {"6.31", rkInteger, cvNone, 5}, {"6.32", rkInteger, cvNone, 5},
    };
    const TReadoutSources& sources = flag.Sources();
    for (const auto& row : kRows) {
        TCounterResult r;
        r.Quantity = row.quantity;
        r.ValueType = row.kind == rkInteger ? 1 : 0;
        r.ValueFunction = 0;
        TRegisterValue value;
        std::string unit;
        ReadRegisterAsVariant(answer, row.code, row.kind, value, unit, sources);
        // A register missing from the answer still gives an entry, with an error text and the
        // value 0, so AddCounterResult runs once for each row.
        if (std::holds_alternative<std::monostate>(value)) {
            r.ErrorText = std::string(kTextCounterNotFound) + " (" + row.code + ")";
            r.Value = 0;
        } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
            r.ValueText = std::to_string(*i);
            r.Value = static_cast<double>(*i);
        } else if (const auto* d = std::get_if<double>(&value)) {
            double v = *d;
            switch (row.conversion) {
                case cvEnergy:
                    // Energy is converted to joules: 2 MWh become 7,200,000,000 and 2 kWh become
                    // 7,200,000. A value in another unit stays as read.
                    if (unit == "MWh") v *= 3'600'000'000.0;
                    else if (unit == "kWh") v *= 3'600'000.0;
                    break;
                case cvFlow:
                    // Litres per hour become cubic metres per hour: 1500 lph give 1.5.
                    if (unit == "lph") v /= 1000.0;
                    break;
                case cvPower:
                    // Kilowatts become joules per hour: 2 kW give 7,200,000.
                    if (unit == "kW") v *= 3'600'000.0;
                    break;
                case cvKelvin: v += 273.1; break;
                case cvNone: break;
            }
            r.Value = v;
            // Made from the converted value, so the text and the number of the entry agree.
            r.ValueText = MeterFloatToText(v);
        }
        AddCounterResult(results, r);
    }
    TRegisterValue serial;
    std::string unit;
    ReadRegisterAsVariant(answer, "0.0", rkText, serial, unit, sources);
    if (const auto* s = std::get_if<std::string>(&serial)) {
        // The check comes before the assignment: if it throws, SerialNumber stays empty, as it was
        // cleared above.
        CheckIdentification(*s, "0.0");
        flag.SerialNumber = Cut(*s, 20);
    }
}

// Takes from one data readout both the ordinary records and the three values that the R3 profile
// needs: last month's reading, the billing time and the meter's clock. Missing values are reported
// through the output parameters, not by an exception.
void TMrapiMeter::ParseProgrammingReadout(std::string_view text, std::int32_t meterType, double& lastMonthValue,
                                          mrapi::TDateTime& billingTime, mrapi::TDateTime& meterTime,
                                          TCounterList& results) {
    TFlagProtocol& flag = channel_->FlagProtocol();
    // As the data readout: alternative codes, and Device, Tariff and Storage.
    const TReadoutSources& sources = flag.Sources();
    ParseDataReadout(meterType, text, flag.SerialNumber, results, flag.SecondId, sources);
    TRegisterValue v;
    std::string unit;
    ReadRegisterAsVariant(text, "1.8.0.0*01", rkFloat, v, unit, sources);
    // NaN marks a missing reading, because 0 is a possible meter value. ReadLastMonthLoggerR3
    // tests for it with isnan.
    lastMonthValue = std::holds_alternative<double>(v) ? std::get<double>(v) : std::nan("");
    ReadRegisterAsVariant(text, "0.1.2", rkDateTime, v, unit, sources);
    // Here 0 stands for a missing time, and ReadLastMonthLoggerR3 refuses to work with it.
    billingTime = std::holds_alternative<TRegisterDateTime>(v) ? std::get<TRegisterDateTime>(v).value : 0;
    TRegisterValue time, date;
    ReadRegisterAsVariant(text, "0.9.1", rkTime, time, unit, sources);
    meterTime = 0;
    // The clock can come in two forms. Either 0.9.1 holds the time and 0.9.2 the date, and the two
    // are added as a fraction of a day and whole days, or 0.9.2 holds both.
    if (std::holds_alternative<TRegisterDateTime>(time)) {
        ReadRegisterAsVariant(text, "0.9.2", rkDate, date, unit, sources);
        if (std::holds_alternative<TRegisterDateTime>(date))
            meterTime = std::get<TRegisterDateTime>(date).value + std::get<TRegisterDateTime>(time).value;
    } else {
        ReadRegisterAsVariant(text, "0.9.2", rkDateTime, date, unit, sources);
        if (std::holds_alternative<TRegisterDateTime>(date)) meterTime = std::get<TRegisterDateTime>(date).value;
    }
    // A meter that gives no usable clock is taken to run with the computer's local time, so the
    // caller gets a time to compare in either case.
    if (meterTime == 0) meterTime = LocalNow();
}

// Holds two sessions with the meter. The first is a normal data readout, stored in its own block;
// the second signs on again in programming mode for the load profile. The order matters, because
// the R3 profile is calculated from the last month's reading, billing time and clock found in the
// first session.
void TMrapiMeter::ReadMeterProgrammingMode() {
    const std::int32_t index = NewResult();
    // Tells the outer handler that the blocks have already been moved. After a move index may
    // belong to another block, so marking a failure by it again could hit the wrong one.
    bool moved = false;
    try {
        TMrapiChannel& ch = *channel_;
        TFlagProtocol& flag = ch.FlagProtocol();
        flag.SerialNumber.clear();
        flag.SecondId.clear();
        ch.SetBaudRate(300);
        TCommunicator& comm = flag.GetCommunicator();
        const std::string& address = setup_.Address;
        comm.MonitorFormat = mfText;
        comm.WriteLog("Reading meter with address " + address + "...");
        comm.MediumName = kMediumFlagMeter;
        comm.ReplyTimeout = dynamic_cast<TModemCommunicator*>(&comm) != nullptr ? 10000 : 5000;
        TByteString identification;
        flag.SignOnIdentify(address, identification);
        // The fifth character of the identification is the meter's speed offer. A text of five
        // characters or fewer gives '\0', which BaudCharToRate replaces.
        char z = identification.size() > 5 ? identification[4] : '\0';
        std::int32_t speed = BaudCharToRate(z);
        // Overrides the meter's offer on a line that has to stay at 300 Bd, so the option select
        // and the line speed still agree.
        if (ch.LineSpeedFixed()) {
            z = '0';
            speed = 300;
        }
        flag.SendOptionSelect(z, kModeReadout, ch.Setup().TimeoutScale);
        comm.ReplyTimeout = comm.ExchangeTime(6, 8192) + 30000;
        // The option select still goes out at 300 Bd. The line must change over after it and
        // before the block arrives.
        ch.SetBaudRate(speed);
        TByteString block;
        flag.ReceiveBlock(block);
        flag.CheckReadout(block);
        double lastMonthValue = 0;
        mrapi::TDateTime billingTime = 0, meterTime = 0;
        TCounterList records;
        ParseProgrammingReadout(block, MeterType(), lastMonthValue, billingTime, meterTime, records);
        StoreResult(index, records, false);

        // The new session opens at 300 Bd again, whatever speed the readout ran at.
        ch.SetBaudRate(300);
        flag.SignOnIdentify(address, identification);
        // Up to 16 characters behind the speed character name the meter. The two loops strip
        // spaces and control characters, so "/ABC5XYZ" with its closing CR LF gives "XYZ" and can
        // be compared with the known names.
        std::string text = identification.size() > 5 ? identification.substr(5, 16) : std::string();
        while (!text.empty() && static_cast<unsigned char>(text.back()) < 33) text.pop_back();
        while (!text.empty() && static_cast<unsigned char>(text.front()) < 33) text.erase(0, 1);
        try {
            if (text == kProfileMeterIdentification)
                ReadLoadProfileR6(identification);
            else
                ReadLastMonthLoggerR3(text, lastMonthValue, billingTime, meterTime);
        } catch (const std::exception& e) {
            // Marked before the move, while index still fits. The exception then goes on to the
            // outer handler, which leaves the blocks alone because moved is set.
            FailResult(index, e.what());
            GetResults().MoveFirstToEnd();
            moved = true;
            throw;
        }
        GetResults().MoveFirstToEnd();
        moved = true;
        SetState(msProcessingResults);
    } catch (const std::exception& e) {
        if (!moved) FailResult(index, e.what());
        throw;
    }
}

// Changes running in place and stores the new total as a block with a single counter. With running
// at 100 and a delta of 0.25 it stores 100.25; a negative delta lets the caller step back in time.
// Returns what Add returns for the new block.
std::int32_t TMrapiMeter::AddLoggerResult(double& running, double delta, mrapi::TDateTime localTime) {
    running += delta;
    TMrapiCounter c{};
    c.info.counterType = 0x0008;
    const auto& rt = mrapi::TDriverRuntime::Get();
    // Without an initialised runtime the name and code stay empty, but the value is stored all the
    // same.
    if (rt.Initialised()) {
        const auto& counters = rt.Files().counters;
        mrapi::WriteShortString(c.info.name, counters.ReadString("$0008", "Name", ""));
        mrapi::WriteShortString(c.info.code, counters.ReadString("$0008", "Code", ""));
    }
    c.info.medium = mbus::kMediumActiveEnergy;
    c.info.valueType = 0;
    mrapi::WriteShortString(c.unit, "kWh");
    c.value.number = running;
    // The stamps of this profile carry no season digit, so -1 leaves the choice of summer time to
    // the C library.
    return GetResults().Add(&c, 1, Cut(channel_->FlagProtocol().SerialNumber, 20), "",
                            LocalToUtc(localTime, -1), false);
}

std::int32_t TMrapiMeter::ReadLastMonthLoggerR3(const std::string& identification, double lastMonthValue,
                                                mrapi::TDateTime billingTime, mrapi::TDateTime meterTime) {
    // The profile holds amounts per interval and no absolute readings. Without last month's
    // reading and its time there is nothing to start the sums from, so this is checked before
    // anything is sent.
    if (billingTime == 0 || std::isnan(lastMonthValue))
        throw std::runtime_error(std::string(kTextNotSupported) + " " + kTextNoLastMonth);
    TMrapiChannel& ch = *channel_;
    TFlagProtocol& flag = ch.FlagProtocol();
    TCommunicator& comm = flag.GetCommunicator();
    const bool fixed = ch.LineSpeedFixed();
    // '3' goes with the 2400 Bd set on the next line, and '0' with 300. The two lines have to be
    // changed together.
    flag.SendOptionSelect(fixed ? '0' : '3', kModeProgramming, ch.Setup().TimeoutScale);
    ch.SetBaudRate(fixed ? 300 : 2400);
    TByteString answer;
    flag.ReceiveBlock(answer);

    const bool first = identification == kFirstPasswordIdentification;
    const std::string password = DriverPassword(first);
    {
        // The password never reaches the log.
        TMonitorFormatScope silent(comm, mfOff);
        comm.WriteLog("P1 (" + std::string(password.size(), '*') + ")");
        flag.SendCommand("P1", "(" + password + ")", answer, true);
    }
    // A lone ACK confirms the password. Any other answer ends the attempt before a profile is
    // requested.
    if (answer != std::string(1, kAck)) throw std::runtime_error(kTextInvalidPassword);

    const mrapi::TDateTime localNow = LocalNow();
    const mrapi::TDateTime start = GetProfileStart(setup_.ProfileDays, localNow);
    const auto s = mrapi::DecodeDateTime(start), n = mrapi::DecodeDateTime(localNow);
    char range[32];
    // Two dates as yymmdd without a separator: 20 February to 15 March 2024 gives "240220240315".
    std::snprintf(range, sizeof range, "%02d%02d%02d%02d%02d%02d", s.year % 100, s.month, s.day, n.year % 100,
                  n.month, n.day);
    // Raised far above the 5000 or 10000 used for the sign-on, because the whole profile comes as
    // the answer to one request.
    comm.ReplyTimeout = 1'800'000;
    flag.SendCommand("R3", std::string("9000(") + range + ")", answer, true);
    TByteString none;
    // The session is closed as soon as the profile is in and before it is examined, so an answer
    // rejected below does not leave the meter in programming mode.
    flag.SendCommand("B0", "", none, false);
    if (answer.rfind(std::string(1, kStx) + "9000(", 0) != 0) throw std::runtime_error(kTextNotSupported);

    TBrennickProfileR3Records records;
    // Times must rise strictly from record to record. The first one is compared with a bound one
    // day before the requested start.
    mrapi::TDateTime lowerBound = start - 1;
    // Index 5 is the bracket behind STX and "9000". A record takes 20 characters: the bracket, ten
    // for the stamp, six for the value and three more. The loop ends at '!' or at the first record
    // that does not fit, and the records before it are kept.
    for (std::size_t p = 5; p + 1 < answer.size(); p += 20) {
        if (answer[p] == '!') break;
        const auto time = ParseStamp(std::string_view(answer).substr(p + 1, 10));
        // The min keeps substr from throwing when the last record is cut short. The length test on
        // the next line then ends the loop.
        const std::string_view digits = std::string_view(answer).substr(std::min(p + 11, answer.size()), 6);
        if (!time || digits.size() < 6 || !IsDigits(digits) || *time <= lowerBound) break;
        // The six digits count thousandths, so "001250" is stored as 1.25.
        records.push_back({*time, std::stoi(std::string(digits)) / 1000.0});
        lowerBound = *time;
    }
    // The spacing of the first two records is taken as the interval of the profile, with 60
    // minutes when there are fewer than two.
    const std::int64_t interval = records.size() < 2 ? 60 : WholeMinutes(records[1].time, records[0].time);
    // A clock that is off by a whole interval would put amounts into the wrong slot. With
    // 15-minute records, 14 minutes and 59 seconds count as 14 and pass, while 15 minutes are
    // refused.
    if (std::llabs(WholeMinutes(meterTime, LocalNow())) >= interval) throw std::runtime_error(kTextClockDiffers);

    billingTime += 1.0 / 86400.0;
    std::int32_t k = static_cast<std::int32_t>(records.size()) - 1;
    while (k >= 0 && records[k].time >= billingTime) --k;
    // Every record before the billing time leaves nothing to anchor forward from.
    if (k < 0 || k + 1 >= static_cast<std::int32_t>(records.size())) throw std::runtime_error(kTextNoOverlap);

    std::int32_t added = 0;
    double running = lastMonthValue;
    for (std::size_t j = k + 2; j < records.size(); ++j) {
        AddLoggerResult(running, records[j].value, records[j].time);
        ++added;
    }
    // AddLoggerResult has changed running, so it goes back to last month's reading before the next
    // group of results.
    running = lastMonthValue;
    AddLoggerResult(running, 0, billingTime);
    ++added;
    running = lastMonthValue;
    for (std::int32_t j = k; j >= 0; --j) {
        AddLoggerResult(running, -records[j + 1].value, records[j].time);
        ++added;
    }
    return added;
}

// Stores one line of the profile as one block. The line has no time of its own, so the caller
// passes it in.
void TMrapiMeter::AddProfileRow(std::string_view text, std::size_t position, const TBrennickProfileR6ItemDefs& items,
                                mrapi::TDateTime utcTime) {
    std::vector<TMrapiCounter> counters;
    const std::size_t rowEnd = text.find("\r\n", position);
    // Cut at the end of the line, so that a missing field throws instead of being taken from the
    // next row.
    const std::string_view row = text.substr(position, rowEnd == std::string_view::npos ? text.npos : rowEnd - position);
    for (std::size_t j = 0; j < items.size(); ++j) {
        const auto& item = items[j];
        if (item.counterCode == 0) continue;
        TMrapiCounter c{};
        // slot counts the stored counters and j the columns of the meter. With the second of three
        // columns unsupported, the third is read from field 2 and stored at position 1.
        const auto slot = static_cast<std::int32_t>(counters.size());
        c.info.counterType = item.counterCode;
        mrapi::WriteShortString(c.info.name, Cut(item.Name, 63));
        mrapi::WriteShortString(c.info.code, Cut(item.Code, 5));
        c.info.medium = item.Medium;
        c.info.device = item.Device;
        c.info.tariff = item.Tariff;
        c.info.storage = item.Storage;
        c.info.position = slot;
        c.info.setupEntry = slot;
        c.info.valueType = 0;
        mrapi::WriteShortString(c.unit, Cut(item.Unit, 5));
        c.value.number = MeterTextToFloat(GetParenthesisField(row, 0, static_cast<int>(j)));
        counters.push_back(c);
    }
    // Added after the loop, so a damaged field in the row throws before anything of that row is
    // stored.
    GetResults().Add(counters.data(), static_cast<std::int32_t>(counters.size()),
                     Cut(channel_->FlagProtocol().SerialNumber, 20), "", utcTime, false);
}

// Requests the profile and then works block by block: check the block, store its rows, confirm it
// with ACK and receive the next, until a block ends with ETX. Returns the number of rows stored.
// Blocks stored before a failure stay in the results.
std::int32_t TMrapiMeter::ReadLoadProfileR6(const TByteString& identificationMessage) {
    TMrapiChannel& ch = *channel_;
    TFlagProtocol& flag = ch.FlagProtocol();
    TCommunicator& comm = flag.GetCommunicator();
    char z = identificationMessage.size() > 5 ? identificationMessage[4] : '\0';
    std::int32_t speed = BaudCharToRate(z);
    if (ch.LineSpeedFixed()) {
        z = '0';
        speed = 300;
    }
    flag.SendOptionSelect(z, kModeProgramming, ch.Setup().TimeoutScale);
    if (ch.Setup().ChannelType == ctSerial) ch.SetBaudRate(speed);
    TByteString block;
    flag.ReceiveBlock(block);
    if (dynamic_cast<TModemCommunicator*>(&comm) != nullptr) {
        comm.ReplyTimeout = 40000;
        comm.FirstCharTimeout = 10000;
        comm.InterCharTimeout = 10000;
    } else {
        comm.ReplyTimeout = 15000;
        comm.FirstCharTimeout = 5000;
    }
    const mrapi::TDateTime start = GetProfileStart(setup_.ProfileDays, LocalNow());
    // For a start on 5 March 2024, 07:00 the request reads "P.01(02403050700;;96)".
    flag.SendCommand("R6", "P.01(" + FormatProfileStart(start) + ";;96)", block, true);

    TBrennickProfileR6ItemDefs items;
    const auto& rt = mrapi::TDriverRuntime::Get();
    std::int32_t rows = 0;
    for (bool firstBlock = true;; firstBlock = false) {
        const auto stx = block.find(kStx);
        // Characters in front of STX are dropped, so the check below starts from a fixed place.
        const std::string_view b = stx == TByteString::npos ? std::string_view(block) : std::string_view(block).substr(stx);
        // The size test comes first because back() and the later look at the second-last character
        // need a block that is long enough. The cast is needed where char is signed, as a check
        // character above 127 would otherwise compare as negative.
        if (b.size() <= 3 || static_cast<std::uint8_t>(b.back()) != CalcBcc(b, true))
            throw EFlagProtocolError(kTextMeterResponseDamaged);
        // Read anew from the head of each block, so the row times start from the meter's own stamp
        // and do not add up errors over the whole profile.
        mrapi::TDateTime time = ParseProfileTime(GetParenthesisField(b, 0, 0));
        const double period = MeterTextToFloat(GetParenthesisField(b, 0, 2));
        if (firstBlock) {
            const auto n = MeterTextToInt(GetParenthesisField(b, 0, 3));
            // The number of columns comes from the meter and is limited to 256. The list is taken
            // from the first block and used for the later ones too.
            for (std::int64_t i = 0; i < n && i < 256; ++i) {
                TBrennickProfileR6ItemDef item;
                // Code and unit alternate from field 4 on: column 0 has fields 4 and 5, column 1
                // has fields 6 and 7.
                const std::string obis = GetParenthesisField(b, 0, static_cast<int>(4 + 2 * i));
                item.Unit = GetParenthesisField(b, 0, static_cast<int>(5 + 2 * i));
                item.counterCode = ObisToCounterCode(obis);
                if (item.counterCode == 0) {
                    comm.WriteLog(std::string(kTextNotSupportedObis) + ": " + obis);
                } else if (rt.Initialised()) {
                    const std::string id = CounterSectionId(item.counterCode);
                    const auto& counters = rt.Files().counters;
                    item.Name = counters.ReadString(id, "Name", "");
                    item.Code = counters.ReadString(id, "Code", "");
                    item.Medium = static_cast<std::int32_t>(counters.ReadInteger(id, "Medium", 0));
                    item.Device = static_cast<std::int32_t>(counters.ReadInteger(id, "Device", 0));
                    item.Tariff = static_cast<std::int32_t>(counters.ReadInteger(id, "Tariff", 0));
                    item.Storage = static_cast<std::int32_t>(counters.ReadInteger(id, "Storage", 0));
                }
                // Unsupported columns are kept as well, with counter code 0. Leaving them out
                // would shift the later columns against the fields of the rows.
                items.push_back(item);
            }
        }
        // The rows start on the line after the head. They end at EOT or ETX, and the size test
        // covers a block that stops right after a CR LF.
        std::size_t pos = NextLineStart(b, 0);
        while (pos < b.size() && b[pos] != kEot && b[pos] != kEtx) {
            AddProfileRow(b, pos, items, time);
            ++rows;
            // period is in minutes and a day has 1440 of them, so with 15 the next row lies a
            // quarter of an hour later.
            time += period / 1440.0;
            pos = NextLineStart(b, pos);
        }
        // The last character is the check character, so the one before it tells how the block
        // ends. ETX closes the profile; otherwise another block is requested.
        const char end = b[b.size() - 2];
        if (end == kEtx) {
            // The rows are already stored, so a failure to close the session is swallowed and does
            // not turn a complete profile into an error.
            try {
                TByteString none;
                flag.SendCommand("B0", "", none, false);
            } catch (const std::exception&) {
            }
            return rows;
        }
        // Logs the next block as text only if its rows start less than 1860 minutes, or 31 hours,
        // from now. The older part of a long profile stays out of the monitor.
        comm.MonitorFormat = std::llabs(WholeMinutes(time, mrapi::UTCNow())) < 31 * 60 ? mfText : mfOff;
        flag.SendAck(block);
    }
}

}  // namespace flag
