/*
 * Searches an open channel for meters and turns each answer into a reported meter setup with its
 * first readout. Run opens the medium through the base channel's steps and calls ScanAddresses,
 * once or once for each line speed; the protocol calls back into IsMeterKnown and MeterFound.
 * MeterFound picks the meter type from the definition files, builds a temporary meter, reports it
 * and hands over its results. The list of found identifications lasts over all speeds of a run.
 * The base configuration has to run before the scan puts its own abort query and times in place.
 */
#include "drivers/mbus/Un_ScanMeters.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>

#include "drivers/mbus/un_mbustexts.h"
#include "framework/Un_CounterIniFile.h"
#include "framework/Un_CounterList.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Event.h"
#include "platform/Pl_Utf.h"

namespace mbus {
namespace {

constexpr std::int32_t kSecondaryReadAddress =
    254;  // a meter found by secondary address is read through the selection

std::string Cut(std::string text, std::size_t maxBytes) {
    text.resize(platform::Utf8CutLength(text, maxBytes));
    return text;
}

// The identification number is packed decimal, so its hexadecimal form shows the digits as they
// are: 00123456h gives "00123456", leading zeros kept.
std::string IdentText(std::uint32_t ident) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", ident);
    return buf;
}

std::string Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// An integer item; -1 when the item is none.
std::int64_t ItemValue(std::string_view item) {
    // The whole trimmed text must be a number: " 7 " gives 7, "7a" gives -1.
    const std::string t = Trim(item);
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) return -1;
    return v;
}

// Empty items are kept: "300,2400," gives three items, the last one empty, and an empty text gives
// one empty item.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return items;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Unlike ItemValue this throws on a bad item, since there is no speed to fall back on. Spaces
// around the number are allowed, as in "300, 2400".
std::int32_t ParseSpeed(const std::string& item) {
    const std::string t = Trim(item);
    std::int32_t v = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size())
        throw mrapi::EConvertError("'" + item + "' is not a valid integer value");
    return v;
}

}  // namespace

TScanningChannel::TScanningChannel(mrapi::TChannelParams params, const mrapi::TMeterScanCallbacks& callbacks)
    : TScanningChannelAncestor(std::move(params), callbacks) {}

// For the list "2-4,7" the values 3 and 7 match and 5 does not. An unreadable item counts as -1,
// so the value must not be negative, or it would match such an item. An open range "5-" becomes 5
// to -1 and matches nothing, while "-5" becomes -1 to 5 and matches 0 to 5.
bool TScanningChannel::NumberListMatches(const std::string& list, std::int64_t value) {
    for (const std::string& item : SplitAt(list, ',')) {
        const std::size_t dash = item.find('-');
        if (dash != std::string::npos) {
            const std::int64_t from = ItemValue(std::string_view(item).substr(0, dash));
            const std::int64_t to = ItemValue(std::string_view(item).substr(dash + 1));
            if (value >= from && value <= to) return true;
        } else if (ItemValue(item) == value) {
            return true;
        }
    }
    return false;
}

// The first type that passes every test wins, so the order of the types in the definition files
// decides between overlapping ones. A type takes part only with Scn_ThisMeterType = 1, and an
// empty key sets no condition; a type with no other key therefore matches any meter. If none fits,
// the generic type is returned.
std::int32_t TScanningChannel::FindMeterType(const mrapi::TIniFileTypes& types, const TMBusDataHeader& header,
                                             std::int32_t recordCount, bool fixedStructure) {
    // Both sides of the manufacturer comparison are put in upper case, and the code is decoded
    // only when the header brings no text.
    const std::string manufacturer =
        Upper(header.ManufacturerText.empty() ? ManufacturerCodeToText(header.ManufacturerCode)
                                              : header.ManufacturerText);
    for (std::int32_t i = 0; i < types.MeterTypeCount(); ++i) {
        const std::int32_t type = types.MeterTypeId(i);
        const std::string suffix = mrapi::TIniFileTypes::MeterSuffix(type);
        if (types.ReadMeterInteger(suffix, "Scn_ThisMeterType", 0) != 1) continue;
        const std::string answer = types.ReadMeterString(suffix, "Scn_AnswerType", "");
        // Only the exact words Fixed and Variable restrict the structure; any other text accepts
        // both.
        if (answer == "Fixed" && !fixedStructure) continue;
        if (answer == "Variable" && fixedStructure) continue;
        const std::string makers = types.ReadMeterString(suffix, "Scn_MeterManufacturer", "");
        if (!makers.empty()) {
            bool any = false;
            for (const std::string& m : SplitAt(makers, ','))
                if (Upper(Trim(m)) == manufacturer) any = true;
            if (!any) continue;
        }
        const std::string medium = types.ReadMeterString(suffix, "Scn_MeasuredMedium", "");
        if (!medium.empty() && !NumberListMatches(medium, header.Medium)) continue;
        const std::string version = types.ReadMeterString(suffix, "Scn_MeterVersion", "");
        if (!version.empty() && !NumberListMatches(version, header.Version)) continue;
        const std::string count = types.ReadMeterString(suffix, "Scn_CounterCount", "");
        if (!count.empty() && !NumberListMatches(count, recordCount)) continue;
        return type;
    }
    return kMeterTypeGeneric;
}

// The base configures first, so the scan's abort query and extra time are the last ones set. The
// scan has no queued meters to watch and listens to the stop flag instead.
void TScanningChannel::ConfigureCommunicator() {
    TMrapiChannel::ConfigureCommunicator();
    try {
        TCommunicator& c = Protocol().GetCommunicator();
        c.OnAbortQuery = [this] { return IsStopRequested(); };
        c.ExtraTime = 400;
    } catch (const std::exception&) {
        // No communicator: the scan fails at the connect.
    }
}

void TScanningChannel::ConfigureConverterLink() {
    TMrapiChannel::ConfigureConverterLink();
    if (Setup().ChannelType == ctTcpIp) ConverterLink().OnAbortQuery = [this] { return IsStopRequested(); };
}

// The abort query captures this channel, so it is taken off while the communicator can still be
// reached, before the base releases it.
TCommunicator* TScanningChannel::ReleaseCommunicator() {
    try {
        Protocol().GetCommunicator().OnAbortQuery = nullptr;
    } catch (const std::exception&) {
        // Nothing was installed.
    }
    return TMrapiChannel::ReleaseCommunicator();
}

void TScanningChannel::ReleaseConverterLink() {
    ConverterLink().OnAbortQuery = nullptr;
    TMrapiChannel::ReleaseConverterLink();
}

// The text compared is the one MeterFound stores, so both must keep using IdentText. Only the
// identification number counts, not the address or the manufacturer.
bool TScanningChannel::IsMeterKnown(std::uint32_t identNumber) const {
    const std::string id = IdentText(identNumber);
    return std::find(foundMeters_.begin(), foundMeters_.end(), id) != foundMeters_.end();
}

// The setup chooses between a search by secondary address and a walk over the primary range
// ScanFrom to ScanTo. Both use the same two callbacks, which run on this thread's scan state
// without copying it.
void TScanningChannel::ScanAddresses() {
    const TDrvChannelSetup& s = Setup();
    auto known = [this](std::uint32_t ident) { return IsMeterKnown(ident); };
    auto found = [this](std::uint8_t address, const TMBusDataHeader& header, int secondary, bool fixed, bool,
                        const TCounterList& records) {
        MeterFound(address, header, records, fixed, secondary != 0);
    };
    if (s.UseWildcardScan)
        Protocol().ScanSecondaryAddresses(s.RetryCount, s.UseSndNke, nullptr, known, found);
    else
        Protocol().ScanPrimaryAddresses(s.ScanFrom, s.ScanTo, nullptr, known, found, s.RetryCount,
                                        s.UseSndNke, s.UseBroadcast);
}

void TScanningChannel::Run() {
    ReportStatus(ssProgress, kDriverName);
    ReportStatus(ssProgress, ChannelSetupSummary(Setup()));
    const TDrvChannelSetup& s = Setup();
    try {
        scanSpeeds_ = SplitAt(s.ScanBaudRates, ',');
        ConfigureConverterLink();
        ConfigureCommunicator();
        RunOnChannelMedium(MediumSteps(), [this, &s] {
            // A modem, or TCP/IP without an active converter, gets a single pass with no speed
            // set. Otherwise the addresses are scanned again at each listed speed.
            if (s.ChannelType == ctModem || (s.ChannelType == ctTcpIp && !ConverterActive())) {
                ScanAddresses();
            } else {
                for (const std::string& item : scanSpeeds_) {
                    if (IsStopRequested()) break;
                    // Items are parsed only when their turn comes: with "2400,x" the pass at 2400
                    // is done, then the scan ends with an error.
                    SetBaudRate(ParseSpeed(item));
                    ScanAddresses();
                }
            }
            Log(std::string(36, '-'));
        });
    } catch (const std::exception& e) {
        // The release comes before the final status on both ways out, so the channel has let go of
        // its communicator when the end is reported.
        ReleaseAll();
        if (!IsStopRequested()) ReportStatus(ssEndedWithError, e.what());
        return;
    }
    ReleaseAll();
    if (!IsStopRequested()) ReportStatus(ssEnded, "");
}

void TScanningChannel::MeterFound(std::uint8_t address, const TMBusDataHeader& header,
                                  const TCounterList& records, bool fixedStructure, bool bySecondary) {
    const mrapi::TDriverServices& services = List().Services();
    if (services.files == nullptr) throw mrapi::EMrapiError("The definition files are not open");
    const mrapi::TIniFileTypes& types = services.files->meterTypes;
    // The number of decoded records takes part in the choice, through Scn_CounterCount.
    const std::int32_t meterType =
        FindMeterType(types, header, static_cast<std::int32_t>(records.size()), fixedStructure);

    TDrvMeterSetup setup;
    setup.Version = 1;
    setup.MeterType = meterType;
    // The answer of a selected meter comes from FDh, which is no address to
    // read it by: the setup reads it through its secondary address.
    setup.Address = bySecondary ? kSecondaryReadAddress : address;
    setup.SecondaryAddress = static_cast<std::int64_t>(
        MakeSecondaryAddress(header.IdentNumber, header.ManufacturerCode, header.Version, header.Medium));
    setup.UseSecondaryAddress = bySecondary;
    setup.BaudRate = 0;
    const std::string typeName = types.MeterTypeNameOfId(meterType);

    // The event outlives the meter: the meter can signal it until it is gone.
    platform::TEvent event;
    std::shared_ptr<TMrapiMeter> meter;
    {
        mrapi::TMeterParams params;
        // The meter shares ownership of its channel, so the channel itself must already be held by
        // a shared pointer.
        params.channel = shared_from_this();
        params.id = services.meterIds->Next();
        params.setup = setup;
        params.counters = std::make_unique<mrapi::TCounterList>();
        params.event = event.Handle();
        params.meterType = meterType;
        params.meterTypeName = typeName;
        params.files = services.files;
        params.driverName = kDriverName;
        meter = std::make_shared<TMrapiMeter>(std::move(params));
    }
    // The header is set before the result is stored, because the result is filled from both. The
    // record selection type gets no scan result; it is read in full further down.
    meter->SetHeader(header);
    if (meterType != kMeterTypeRecordSelection) meter->StoreScanResult(records);

    const std::string text = MeterSetupToStr("", setup);
    const std::string description = mrapi::GetMeterSetupDescription(text);
    // From here on the meter is made known to the host, so a stop is honoured before the first
    // report.
    if (IsStopRequested()) return;

    const std::string ident = IdentText(header.IdentNumber);
    char head[64];
    // Address 5 gives "005 (05H), "; a meter found by secondary address gives its identification
    // first, as in "12345678, 254 (FEH), ".
    if (bySecondary)
        std::snprintf(head, sizeof head, "%s, %.3d (%.2XH), ", ident.c_str(), setup.Address,
                      static_cast<unsigned>(setup.Address));
    else
        std::snprintf(head, sizeof head, "%.3d (%.2XH), ", setup.Address,
                      static_cast<unsigned>(setup.Address));
    ReportStatus(ssProgress, "  " + std::string(head) + typeName);

    std::string customer;
    for (const TCounterResult& r : records)
        if (RecordQuantityText(r) == "Customer location") {
            customer = r.ValueText;
            break;
        }
    ReportMeterFound(text, description, meterType, ident, Cut(customer, 15),
                     Cut(MeterSetupSummary(setup, typeName), 127), "");
    // Noted before the readout below, so the meter already counts as known whatever that read
    // brings.
    foundMeters_.push_back(ident);

    if (meterType == kMeterTypeRecordSelection && meter->TryBeginRead()) {
        // The read sets the meter type's reply delay; the probes keep the scan's.
        TCommunicator& c = Protocol().GetCommunicator();
        const std::int32_t extra = c.ExtraTime;
        // The read runs right here, on the medium the scan has open, and ReadFinished closes it
        // before the results are fetched.
        meter->RunRead();
        meter->ReadFinished();
        c.ExtraTime = extra;
    }
    if (IsStopRequested()) {
        meter->Abort();
        return;
    }
    // One buffer on the heap serves all rounds and is reset before each, so nothing of an earlier
    // readout remains in it.
    auto readout = std::make_unique<TMrapiMeterReadout>();
    // Results are taken until the meter has no more, with 1001 rounds as the upper limit. Failed
    // readouts are taken out but not reported, and neither are those copied while meter events are
    // still pending.
    for (int guard = 0; guard <= 1000; ++guard) {
        *readout = TMrapiMeterReadout{};
        const TMrapiReadoutResult r = meter->GetReadout(*readout);
        if (r != rrCopied && r != rrCopiedFailed) break;
        if (r == rrCopied && readout->meterEventsPending == 0) ReportMeterReadout(meter->Id(), *readout);
    }
}

}  // namespace mbus
