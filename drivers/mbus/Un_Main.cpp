/*
 * Runs an M-Bus channel and reads its meters. The channel's Run configures the communicator that
 * its setup asks for and runs the base class's loop between opening and closing the medium. A
 * meter's Read works through its readout modes; each makes a result, gets the counter order,
 * fetches telegrams and lets FillResult move the records into the slots. The records and header of
 * the last telegrams are members shared by the modes, so a later mode can use what an earlier one
 * fetched, and they must be read before FillResult runs.
 */
#include "drivers/mbus/Un_Main.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "drivers/mbus/Un_ReadingSettings.h"
#include "drivers/mbus/Unit_MBus_Status.h"
#include "drivers/mbus/un_mbustexts.h"
#include "framework/Un_CounterIniFile.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MrapiDateTime.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_TimeZoneYearList.h"
#include "platform/Pl_Utf.h"

namespace mbus {
namespace {

constexpr std::size_t kEventTextBytes = 250;
constexpr std::size_t kIdBytes = 20;
// The speed the channel starts with; a meter's own setup can change it for the time of its
// reading.
constexpr std::int32_t kChannelLineSpeed = 2400;
constexpr std::int32_t kWakeUpPauseMs = 300;
constexpr std::size_t kMaxWakeUpChars = 65536;

// Shrinks its own copy in place. It relies on Utf8CutLength not exceeding the text's length, since
// resize would otherwise append zero bytes.
std::string Cut(std::string text, std::size_t maxBytes) {
    text.resize(platform::Utf8CutLength(text, maxBytes));
    return text;
}

// One character of a setup field as UTF-8.
std::string CharText(char32_t c) {
    // The ranges give one to four bytes. U+00E9 takes the second branch and becomes C3 A9: the
    // upper bits go into the lead byte, the low six into the byte after it.
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Printed in hex because an M-Bus identification number holds one decimal digit in each half byte:
// 0x00123456 gives "00123456", leading zeros included.
std::string IdentText(std::uint32_t ident) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", ident);
    return buf;
}

// The fixed records of type 419's month-end reading, by counter type code.
struct TBufferedRecord {
    std::int32_t counterType;
    std::int32_t record;
};
// A slot of counter type 98 takes record 31, for example. ReadBufferedValues marks slots whose
// type is missing here as not read.
constexpr TBufferedRecord kMonthEndRecords[] = {{1, 33},   {3, 37},   {98, 31},  {320, 30},
                                                {384, 28}, {400, 29}, {4101, 32}};

// Gives the channel back its line speed when a meter's read ends, also when
// it failed, so the next meter is not read at this meter's speed.
class TSpeedRestore {
public:
    // Only remembers the speed; it has to be created before the speed is changed, or it would
    // restore the meter's speed.
    TSpeedRestore(TMrapiChannel& channel, std::int32_t speed) : channel_(channel), speed_(speed) {}
    ~TSpeedRestore() {
        // An exception leaving a destructor ends the program, so it has to stop here.
        try {
            channel_.SetBaudRate(speed_);
        } catch (const std::exception&) {
            // The medium failed already; the next exchange reports it.
        }
    }

private:
    TMrapiChannel& channel_;
    const std::int32_t speed_;
};

}  // namespace

std::string DateTimeText(mrapi::TDateTime time) { return LogDateTimeText(time); }

// ---------------------------------------------------------------------------
// TMrapiChannel

TMrapiChannel::TMrapiChannel(mrapi::TChannelParams params)
    : TMBusChannel(params), setup_(std::any_cast<const TDrvChannelSetup&>(params.setup)) {}

bool TMrapiChannel::UsesSameMedium(const mrapi::TDrvSetup& setup) const {
    // The pointer form of any_cast gives null for a setup of another type instead of throwing, so
    // such a setup simply does not match.
    const auto* other = std::any_cast<TDrvChannelSetup>(&setup);
    return other != nullptr && mbus::UsesSameMedium(setup_, *other);
}

bool TMrapiChannel::IsSameSetup(const mrapi::TDrvSetup& setup) const {
    const auto* other = std::any_cast<TDrvChannelSetup>(&setup);
    return other != nullptr && IsSameChannelSetup(setup_, *other, false);
}

bool TMrapiChannel::AbortQuery() const { return AllMetersTerminated(); }

// Only TCP channels have a converter link. The callbacks hold this channel, which is why
// ReleaseAll lets the link go when Run ends.
void TMrapiChannel::ConfigureConverterLink() {
    if (setup_.ChannelType != ctTcpIp) return;
    converter_.Configure(setup_.Host, setup_.TimeoutScale, setup_.ConverterPassword,
                         [this](const std::string& text) { Log(text); }, [this] { return AbortQuery(); });
}

// Selects one of the channel's own communicators, gives it its parameters and hangs it into the
// protocol. It has to run before Connect, which goes through the protocol's communicator.
void TMrapiChannel::ConfigureCommunicator() {
    const TDrvChannelSetup& s = setup_;
    TCommunicator* chosen = nullptr;
    switch (s.ChannelType) {
        case ctSerial:
            serial_.SetParam("ComNumber", std::to_string(s.ComNumber));
            serial_.SetParam("BaudRate", std::to_string(kChannelLineSpeed));
            // Even parity, 8 data bits and 1 stop bit are the character format of M-Bus, so they
            // are fixed here and not taken from the setup.
            serial_.SetParam("Parity", "E");
            serial_.SetParam("DataBits", "8");
            serial_.SetParam("StopBits", "1");
            serial_.SetParam("DTREnable", "-1");
            serial_.SetParam("RTSEnable", "-1");
            chosen = &serial_;
            break;
        case ctTcpIp:
            tcp_.SetParam("Host", s.Host);
            tcp_.SetParam("Port", std::to_string(s.Port));
            tcp_.SetParam("Local port", std::to_string(s.LocalPort));
            tcp_.SetParam("Transport protocol", std::to_string(s.TransportProtocol));
            tcp_.LineBaudRate = 9600;
            chosen = &tcp_;
            break;
        case ctModem:
            // The modem has two sides: these values from the setup are for the local port, the
            // Remote ones below give the far end the fixed M-Bus format and line speed.
            modem_.SetParam("ComNumber", std::to_string(s.ComNumber));
            modem_.SetParam("BaudRate", std::to_string(s.ModemBaudRate));
            modem_.SetParam("Parity", CharText(s.ModemParity));
            modem_.SetParam("DataBits", std::to_string(s.ModemDataBits));
            modem_.SetParam("StopBits", s.ModemStopBits);
            modem_.SetParam("Number", s.DialNumber);
            modem_.SetParam("DialMode", CharText(s.DialMode));
            modem_.SetParam("DialCount", std::to_string(s.DialCount));
            modem_.SetParam("InitCommand", s.InitCommand);
            modem_.SetParam("HangupCommand", s.HangupCommand);
            modem_.SetParam("EscapeSeq", s.EscapeSequence);
            modem_.SetParam("RemoteBaudRate", std::to_string(kChannelLineSpeed));
            modem_.SetParam("RemoteParity", "E");
            modem_.SetParam("RemoteDataBits", "8");
            modem_.SetParam("RemoteStopBits", "1");
            chosen = &modem_;
            break;
        case ctConcentrator:
            concentrator_.SetParam("Address", s.HttpAddress);
            chosen = &concentrator_;
            break;
        default:
            break;
    }
    // For a type without a communicator this hands over null; ReleaseCommunicator is prepared for
    // GetCommunicator to throw then.
    protocol_.SetCommunicator(chosen);
    if (chosen != nullptr) {
        chosen->OnLog = [this](const std::string& text) { Log(text); };
        chosen->TimeoutScale = s.TimeoutScale;
        chosen->MonitorFlushIdle = 3;
        chosen->EchoRemoval = true;
    }
    // Goes through SetBaudRate so that lineSpeed_ records the speed from which a meter's reading
    // starts and to which it returns. Modem and concentrator channels are not affected.
    SetBaudRate(kChannelLineSpeed);
}

// The log callback holds this channel and is taken off the communicator so that nothing logs
// through it after Run. ReleaseAll does not use the returned pointer.
TCommunicator* TMrapiChannel::ReleaseCommunicator() {
    try {
        TCommunicator& c = protocol_.GetCommunicator();
        c.OnLog = nullptr;
        return &c;
    } catch (const std::exception&) {
        return nullptr;  // a channel type without a communicator
    }
}

void TMrapiChannel::ReleaseConverterLink() {
    if (setup_.ChannelType == ctTcpIp) converter_.Release();
}

void TMrapiChannel::OpenConverter() {
    if (setup_.ChannelType == ctTcpIp) converter_.Open(setup_.UseConverter, tcp_);
}

void TMrapiChannel::Connect() {
    protocol_.GetCommunicator().Connect();
    // The converter's parity is set only once the connection stands and only while the converter
    // is active.
    if (setup_.ChannelType == ctTcpIp && converter_.Active()) converter_.Protocol().SetParity('E');
}

void TMrapiChannel::Disconnect() { protocol_.GetCommunicator().Disconnect(); }

void TMrapiChannel::CloseConverter() {
    if (setup_.ChannelType == ctTcpIp) converter_.Close();
}

// The steps are positional: open converter, connect, disconnect, close converter. They hold this
// channel and are used while Run is on the stack.
TChannelMediumSteps TMrapiChannel::MediumSteps() {
    return {[this] { OpenConverter(); }, [this] { Connect(); }, [this] { Disconnect(); },
            [this] { CloseConverter(); }};
}

// Used on both ways out of Run. It can run in the exception handler for a channel without a
// communicator because ReleaseCommunicator catches that case.
void TMrapiChannel::ReleaseAll() {
    ReleaseConverterLink();
    ReleaseCommunicator();
}

// A speed of 0 means keep the present one, and an unchanged speed causes no exchange. lineSpeed_
// is updated after the change succeeded, so a failed attempt is not taken for done and the next
// call tries again. Modem and concentrator channels ignore the call.
void TMrapiChannel::SetBaudRate(std::int32_t baud) {
    if (baud == 0 || baud == lineSpeed_) return;
    if (setup_.ChannelType == ctSerial) {
        serial_.SetBaudRate(baud);
        lineSpeed_ = baud;
    } else if (setup_.ChannelType == ctTcpIp && converter_.SetLineSpeed(baud, tcp_)) {
        lineSpeed_ = baud;
    }
}

void TMrapiChannel::Run() {
    Log("Channel setup: " + ChannelSetupSummary(setup_));
    GetMeters().SetAllStates(msOpeningChannel);
    // Tells a failure in the readings from one while the medium is closed afterwards. In the
    // second case the meters have been read already and must not be failed.
    bool loopCompleted = false;
    try {
        // The link comes first: ConfigureCommunicator ends by setting the line speed, which for
        // TCP goes through this link. Both calls stand inside the try, so a setup that cannot be
        // applied ends as a channel occurrence.
        ConfigureConverterLink();
        ConfigureCommunicator();
        RunOnChannelMedium(MediumSteps(), [this, &loopCompleted] {
            TChannel::Run();
            loopCompleted = true;
        });
        Log(std::string(54, '-'));
    } catch (const std::exception& e) {
        // Callbacks are released before the failure is recorded, and the exception ends here
        // instead of leaving the channel's Run.
        ReleaseAll();
        GetChannelEvents().Add(ooChannel, otError, ChannelFailureCode(e), Cut(e.what(), kEventTextBytes),
                               mrapi::UTCNow());
        if (!loopCompleted) FailAllMeters();
        return;
    }
    ReleaseAll();
}

// ---------------------------------------------------------------------------
// TMrapiMeter

// The base takes the parameters by value; the pointer is read from the
// moved-from record, which a move leaves as it was.
TMrapiMeter::TMrapiMeter(mrapi::TMeterParams params) : TMBusMeter(std::move(params)), files_(params.files) {}

// A missing channel and one of another class both give null from the cast and so the same
// exception.
TMrapiChannel& TMrapiMeter::Channel() const {
    const auto channel = GetChannel();
    auto* own = dynamic_cast<TMrapiChannel*>(channel.get());
    if (own == nullptr) throw std::logic_error("An M-Bus meter needs an M-Bus channel");
    return *own;  // the channel outlives the reading that runs on its thread
}

// Without definition files the caller's default applies, so a meter type can be read without its
// entry.
std::int64_t TMrapiMeter::MeterInteger(const char* key, std::int64_t def) const {
    if (files_ == nullptr) return def;
    return files_->meterTypes.ReadMeterInteger(mrapi::TIniFileTypes::MeterSuffix(MeterType()), key, def);
}

// The abort handler holds this meter, while the communicator belongs to the channel and serves the
// next meter too, so ReleaseAbortQuery has to take it off again. A meter scan installs none. The
// extra reply time is set in both cases and replaces that of the meter before.
void TMrapiMeter::ApplyReplyDelay(TMrapiChannel& channel) {
    TCommunicator& c = channel.Protocol().GetCommunicator();
    if (!channel.IsMeterScan()) c.OnAbortQuery = [this] { return IsAborted(); };
    c.ExtraTime = ReplyDelay(files_, MeterType());
}

// Uses the same scan condition as ApplyReplyDelay, so a handler that this meter did not install is
// left alone.
void TMrapiMeter::ReleaseAbortQuery(TMrapiChannel& channel) {
    if (channel.IsMeterScan()) return;
    try {
        channel.Protocol().GetCommunicator().OnAbortQuery = nullptr;
    } catch (const std::exception&) {
        // No communicator: nothing was installed.
    }
}

// Each mode fails on its own: its exception is caught inside the loop and the next mode still gets
// its turn, unless the meter was aborted.
void TMrapiMeter::Read() {
    TMrapiChannel& channel = Channel();
    const TDrvMeterSetup& setup = GetSetupAs<TDrvMeterSetup>();
    Log(DateTimeText(mrapi::UTCNow()) + ", " + kDriverName + ", reading started");
    Log("Meter setup: " + MeterSetupSummary(setup, MeterTypeName()));
    try {
        ApplyReplyDelay(channel);
        for (int i = 0; i < 3; ++i) {
            // An entry that is neither of the two modes is passed over.
            const std::uint8_t mode = GetReadoutModes()[i];
            try {
                if (mode == romCurrentValues)
                    ReadCurrentValues();
                else if (mode == romLatestBuffered)
                    ReadBufferedValues();
            } catch (const EComException&) {
                // No log line here, in contrast to other exceptions; the mode has already recorded
                // the failure through FailResult before rethrowing.
                if (IsAborted()) break;
            } catch (const std::exception& e) {
                Log(std::string("Error: ") + e.what());
                if (IsAborted()) break;
            }
        }
    } catch (...) {
        // Reached when ApplyReplyDelay fails, since it stands outside the loop's own try. Records
        // and abort handler are cleaned up as on the normal way out.
        ClearCounterResults(records_);
        ReleaseAbortQuery(channel);
        throw;
    }
    // The records live just as long as one reading. Cleared here, they make the next Read fetch
    // new telegrams instead of storing old values again.
    ClearCounterResults(records_);
    ReleaseAbortQuery(channel);
    TMeter::Read();
}

// Only the failed mark belongs to the result, so only it is set under the lock; state and
// occurrence come before.
void TMrapiMeter::FailResult(std::int32_t index, const std::string& message) {
    SetState(msReadoutError);
    GetEvents().Add(ooMeter, otError, kEventReadoutFailed, Cut(message, kEventTextBytes), mrapi::UTCNow());
    std::unique_lock lock(Lock());
    GetResults().GetResult(index).failed = 1;
}

// Expects header_ to belong to the same answer as records, since status byte and identification
// number come from it. A reported status gives a warning and the values are stored all the same.
void TMrapiMeter::FillResult(std::int32_t index, const TCounterList& records, TIntegerArray& order,
                             bool allRecords, mrapi::TDateTime time) {
    const std::string status = TMBusStatusByte::StatusByteToStr(header_.Status, MeterType());
    if (!status.empty()) {
        const std::string line = std::string("Meter reports error in it's MBus status info.") + " (" +
                                 ByteToHex(header_.Status) + ") " + status;
        Log(line);
        GetEvents().Add(ooMeter, otWarning, kEventMeterStatus, Cut(line, kEventTextBytes), mrapi::UTCNow());
    }
    std::string fabrication;
    // The override wins even when it is empty. Without it the first record named as fabrication
    // number is used, with its unit if it has one; if there is none, the field is left empty.
    if (hasFabricationOverride_) {
        fabrication = fabricationOverride_;
    } else {
        for (const TCounterResult& r : records)
            if (RecordQuantityText(r) == "Fabrication Number") {
                fabrication = r.ValueText + (r.UnitText.empty() ? "" : " " + r.UnitText);
                break;
            }
    }
    {
        std::unique_lock lock(Lock());
        mrapi::TMrapiResult& result = GetResults().GetResult(index);
        result.meterId = IdentText(header_.IdentNumber);
        result.fabricationNumber = Cut(fabrication, kIdBytes);
        result.time = time;
    }
    // Passing the last index of order as the upper bound leaves the limit to the result's used
    // slots and the order's own length.
    StoreMBusCounters(records, order, index, static_cast<std::int32_t>(order.size()) - 1);
    if (allRecords) StoreAllMBusRecords(records, order, index);
}

void TMrapiMeter::ReadCurrentValues() {
    // Made outside the try, since FailResult in the handler needs the index of an existing result.
    const std::int32_t index = NewResult();
    try {
        TIntegerArray order;
        GetMBusCounterOrder(order, index);
        // Records left by an earlier mode are used again without a new exchange. For record
        // selection they hold just the chosen records in order, so the entries are renumbered as
        // ReadTelegrams does after a real read: 5, 9, 12 becomes 0, 1, 2.
        if (records_.empty())
            ReadTelegrams(order);
        else if (MeterType() == kMeterTypeRecordSelection)
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
        FillResult(index, records_, order, true, mrapi::UTCNow());
        ApplyCountersSetup(index);
        SetState(msProcessingResults);
    } catch (const std::exception& e) {
        // A half read is never stored by a later mode.
        ClearCounterResults(records_);
        FailResult(index, e.what());
        // Passed on so that Read can decide whether the next mode is tried.
        throw;
    }
}

void TMrapiMeter::ReadBufferedValues() {
    // An unsupported type is only logged: no result is made, so nothing is marked as failed.
    if (MeterType() != kMeterTypeMonthEnd) {
        Log("Buffered readings for this meter type are not supported.");
        return;
    }
    const std::int32_t index = NewResult();
    try {
        TIntegerArray order;
        GetMBusCounterOrder(order, index);
        {
            std::unique_lock lock(Lock());
            mrapi::TMrapiResult& result = GetResults().GetResult(index);
            for (std::size_t p = 0; p < order.size() && p < result.counters.size(); ++p) {
                TMrapiCounter& slot = result.counters[p];
                // Not read is assumed first and withdrawn on a match. A slot of type 3 gets record
                // 37; a slot without a match keeps its setup entry and its mark, which
                // StoreCounterValue does not clear.
                slot.info.notRead = 1;
                for (const TBufferedRecord& b : kMonthEndRecords)
                    if (b.counterType == slot.info.counterType) {
                        order[p] = b.record;
                        slot.info.notRead = 0;
                    }
            }
        }
        if (records_.empty()) {
            // ReadTelegrams may change the order it is given, while FillResult below still needs
            // the fixed record numbers, so it works on a copy.
            TIntegerArray readOrder = order;
            ReadTelegrams(readOrder);
        }
        // The values belong to the end of the last month, so the result carries that time and not
        // the time of reading.
        FillResult(index, records_, order, false, mrapi::LastMonthEndUTC());
        ApplyCountersSetup(index);
        SetState(msProcessingResults);
    } catch (const std::exception& e) {
        ClearCounterResults(records_);
        FailResult(index, e.what());
        throw;
    }
}

// Fills header_ and records_ by the exchange that the meter type needs. The order goes in as the
// wanted records and may come back renumbered to match records_.
void TMrapiMeter::ReadTelegrams(TIntegerArray& order) {
    TMrapiChannel& channel = Channel();
    TManSpecificMBusProtocol& p = channel.Protocol();
    const TDrvMeterSetup& s = GetSetupAs<TDrvMeterSetup>();
    // Cleared before the exchange, so after a failure no records of an earlier answer are left,
    // and the override of an earlier read does not reach this one.
    ClearCounterResults(records_);
    hasFabricationOverride_ = false;
    // A concentrator is asked by its own request, so line speed, wake-up and the choice by meter
    // type are skipped.
    if (channel.Setup().ChannelType == ctConcentrator) {
        p.ReadConcentrator(s.ConcentratorAddress, s.Manufacturer, s.Medium, true, header_, records_);
        return;
    }
    // The line speed comes back also when the meter failed.
    TSpeedRestore restore(channel, channel.LineSpeed());
    // Has to follow the line above, which notes the speed to return to. A setup speed of 0 leaves
    // the line as it is.
    channel.SetBaudRate(s.BaudRate);

    const std::string wakeUp = WakeUpString(files_, MeterType(), TWakeUpCharDigits::FirstTwo, kMaxWakeUpChars);
    if (!wakeUp.empty()) p.SendWakeUp(wakeUp);
    // The pause is kept also when there is no wake-up string to send.
    p.GetCommunicator().Delay(kWakeUpPauseMs);

    const bool secondary = s.UseSecondaryAddress;
    // This value and the plain address differ in type, which is what selects the secondary or the
    // primary overload in the calls below.
    const auto sa = static_cast<TMBusSecondaryAddress>(s.SecondaryAddress);
    std::uint8_t address = static_cast<std::uint8_t>(s.Address);
    switch (MeterType()) {
        case 0:
            if (secondary)
                p.ReadType0(sa, header_, records_);
            else
                p.ReadType0(address, header_, records_);
            break;
        case 260:
        case 261:
        case 269:
            if (secondary)
                p.ReadType260(sa, order, header_, records_);
            else
                p.ReadType260(address, order, header_, records_);
            break;
        case 264:
            if (secondary)
                p.ReadType264(sa, header_, records_);
            else
                p.ReadType264(address, header_, records_);
            break;
        case kMeterTypeRecordSelection: {
            // The fabrication number is requested as one more record behind the counters. With
            // order 5, 9 the request has three entries and extra becomes 2; the order is then cut
            // back and renumbered to 0, 1, the places of the counters in records_. This relies on
            // the records coming back in the order requested.
            order.push_back(kType358FabricationRecord);
            if (secondary)
                p.ReadType358(sa, order, header_, records_);
            else
                p.ReadType358(address, order, header_, records_);
            const std::size_t extra = order.size() - 1;
            order.pop_back();
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
            hasFabricationOverride_ = true;
            // If the answer is too short to hold the extra record, the number stays empty, and
            // FillResult does not search the other records for it.
            fabricationOverride_ = extra < records_.size() ? records_[extra].ValueText : std::string();
            break;
        }
        case 421:
            if (secondary)
                p.ReadCombimeter(sa, header_, records_);
            else
                p.ReadCombimeter(address, header_, records_);
            break;
        case 1193:
            if (secondary)
                p.ReadSkalar(sa, header_, records_, GetEvents());
            else
                p.ReadSkalar(address, header_, records_, GetEvents());
            break;
        default: {
            // Meter types without a case of their own are steered by the definition files. Without
            // an entry the link reset SND_NKE is sent and the second switch is off; only the exact
            // value 1 turns either of them on.
            const bool sndNke = MeterInteger("Gnr_UseSND_NKE", 1) == 1;
            const bool fcb = MeterInteger("Gnr_Cfield", 0) == 1;
            if (secondary)
                p.ReadSecondary(sa, sndNke, fcb, true, -1, address, header_, records_);
            else
                p.ReadPrimary(address, sndNke, fcb, true, -1, header_, records_);
            break;
        }
    }
}

// Stores records that the caller already has, so there is no exchange here and header_ must
// already belong to them. Unlike the readout modes it keeps an exception to itself: the result is
// marked failed and the caller goes on.
void TMrapiMeter::StoreScanResult(const TCounterList& records) {
    SetState(msBeingRead);
    const std::int32_t index = NewResult();
    try {
        TIntegerArray order;
        GetMBusCounterOrder(order, index);
        FillResult(index, records, order, true, mrapi::UTCNow());
        SetState(msProcessingResults);
    } catch (const std::exception& e) {
        FailResult(index, e.what());
    }
}

}  // namespace mbus
