/*
 * Reads meters that need their own commands before or between the usual M-Bus requests, built on
 * the resets, selections and reads of the base protocol. Most readings come in a primary and a
 * secondary form: the secondary one selects the meter first and then talks to the selection
 * address. Some types select records, send a command or limit the telegrams before reading. The
 * Combimeter and Skalar readings check the received records, repair the meter's setup once if they
 * do not fit, and read again. Skalar status words are also turned into events.
 */
#include "drivers/mbus/un_mbuspManuSpecific_EMU.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "framework/Un_TimeZoneYearList.h"

namespace mbus {

namespace {

constexpr char kMediumSlave[] = "M-Bus slave";
constexpr std::uint8_t kMeterEventCode = 3;

// The reading list of a Combimeter II, one SND_UD after a reset each.
const TOctets kCombimeterRepair[] = {
    {0x7F, 0xFE, 0x0D},        // 1
    {0x04, 0x86, 0x0C},        // 2
    {0x04, 0x96, 0x0C},        // 3
    {0x04, 0xD9, 0x0C},        // 4
    {0x04, 0xDD, 0x0C},        // 5
    {0x04, 0xAE, 0x0C},        // 6
    {0x04, 0xBE, 0x0C},        // 7
    {0xC4, 0x00, 0x86, 0x0C},  // 8
    {0x03, 0xA6, 0x0C},        // 9
    {0x03, 0xA6, 0x0C},        // 10
    {0x84, 0x01, 0x86, 0x0C},  // 11
};

// Quantities of records 1-8; record 7 (0) is not checked.
constexpr std::uint8_t kCombimeterQuantities[] = {
    qEnergy, qVolume, qFlowTemperature, qReturnTemperature, qPower, qVolumeFlow, 0, qOperatingTime};

// The same bound as in IsSkalarTelegramValid; it also keeps both status positions below inside the
// list.
constexpr std::size_t kSkalarMinRecords = 31;
constexpr std::size_t kHeatingStatusRecord = 27;   // record 28, from 0
constexpr std::size_t kHardwareStatusRecord = 28;  // record 29, from 0

// Tells which of the two status records a test applies to, and so which title its message gets.
enum class TStatusWord { Heating, Hardware };

// One test of a status word: (status & mask) == value, or any bit of the
// mask when `any`; a null text adds the occurrence without one.
struct TStatusTest {
    TStatusWord word;
    std::uint16_t mask;
    // Compared in place, without shifting. Tests sharing a two-bit mask exclude each other: status
    // 0C00h matches the value 0C00h but neither 0800h nor 0400h. A field of 0 matches none of
    // them.
    std::uint16_t value;
    // When set, value is not looked at.
    bool any;
    const char* text;
};

// In the order the occurrences are added.
constexpr TStatusTest kStatusTests[] = {
    {TStatusWord::Heating, 0x8000, 0x8000, false, "Energy calculation stopped"},
    {TStatusWord::Heating, 0x4000, 0x4000, false,
     "Energy calculation stopped at least once during current hour"},
    {TStatusWord::Heating, 0x3000, 0x3000, false, nullptr},
    {TStatusWord::Heating, 0x3000, 0x1000, false, "Fixed cold water modus"},
    {TStatusWord::Heating, 0x0C00, 0x0C00, false,
     "Inlet or outlet temperature is invalid. Could not calculate the temperature difference."},
    {TStatusWord::Heating, 0x0C00, 0x0800, false, "Temperature difference greater then 150 K"},
    {TStatusWord::Heating, 0x0C00, 0x0400, false, "Temperature difference less then 3 K"},
    {TStatusWord::Heating, 0x0300, 0x0300, false, "No outlet pulses during last minutes"},
    {TStatusWord::Heating, 0x0300, 0x0200, false, "Outlet volume flow greater then Qs"},
    {TStatusWord::Heating, 0x0300, 0x0100, false, "Outlet volume flow less then Qi"},
    {TStatusWord::Heating, 0x00C0, 0x00C0, false, "No inlet pulses during last minutes"},
    {TStatusWord::Heating, 0x00C0, 0x0080, false, "Inlet volume flow greater then Qs"},
    {TStatusWord::Heating, 0x00C0, 0x0040, false, "Inlet volume flow less then Qi"},
    {TStatusWord::Heating, 0x0030, 0x0030, false, nullptr},
    {TStatusWord::Heating, 0x0030, 0x0020, false,
     "Cold water circuit is open or temperature is greater then 180 °C"},
    {TStatusWord::Heating, 0x0030, 0x0010, false,
     "Cold water short circuit or temperature is less then 0 °C"},
    {TStatusWord::Heating, 0x000C, 0x000C, false, nullptr},
    {TStatusWord::Heating, 0x000C, 0x0008, false,
     "Outlet water circuit is open or temperature is greater then 180 °C"},
    {TStatusWord::Heating, 0x000C, 0x0004, false,
     "Outlet water short circuit or temperature is less then 0 °C"},
    {TStatusWord::Heating, 0x0003, 0x0003, false, nullptr},
    {TStatusWord::Heating, 0x0003, 0x0002, false,
     "Inlet water circuit is open or temperature is greater then 180 °C"},
    {TStatusWord::Heating, 0x0003, 0x0001, false,
     "Inlet water short circuit or temperature is less then 0 °C"},
    {TStatusWord::Hardware, 0xF800, 0, true, nullptr},
    {TStatusWord::Hardware, 0x0400, 0x0400, false, "Programming modus on"},
    {TStatusWord::Hardware, 0x0200, 0x0200, false,
     "Serious hardware error, device could not measure correctly"},
    {TStatusWord::Hardware, 0x0100, 0x0100, false,
     "Serious hardware error, device could not process MIT signal"},
    {TStatusWord::Hardware, 0x0080, 0x0080, false, "It is necessary to change battery in service centre"},
    {TStatusWord::Hardware, 0x0040, 0x0040, false, "Serious flash memory error, device must be repaired"},
    {TStatusWord::Hardware, 0x0020, 0x0020, false, "Serious EPROM memory error, device must be repaired"},
    {TStatusWord::Hardware, 0x0010, 0x0010, false, "RTC value is invalid, reset device date and time"},
    {TStatusWord::Hardware, 0x000C, 0x0008, false, "Pressure on sensor 2 is greater then specified maximum"},
    {TStatusWord::Hardware, 0x000C, 0x0004, false,
     "Pressure signal on sensor 2 is less then 4 mA or pressure is negative"},
    {TStatusWord::Hardware, 0x0003, 0x0002, false, "Pressure on sensor 1 is greater then specified maximum"},
    {TStatusWord::Hardware, 0x0003, 0x0001, false,
     "Pressure signal on sensor 1 is less then 4 mA or pressure is negative"},
};

// A status value cut to an integer; none unless it is a number in 0..FFFFh.
std::optional<std::uint16_t> StatusWord(double value) {
    // NaN and infinities must go before the conversion, whose result would be undefined for them.
    if (!std::isfinite(value)) return std::nullopt;
    const double cut = std::trunc(value);
    // Compared after cutting, so 65535.9 still gives FFFFh and -0.5 gives 0, while 65536 and -1
    // give none.
    if (cut < 0 || cut > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(cut);
}

}  // namespace

// Finds how many telegrams must be read to reach the highest index. Up to 8 takes one telegram and
// up to 21 two; from 22 on each further telegram covers 19 more, so 22 to 40 give 3 and 41 gives
// 4. The order of the indexes does not matter, and an empty list gives 1.
int TelegramsForRecords(std::span<const int> indexes) {
    int m = 0;
    for (const int i : indexes) m = std::max(m, i);
    if (m <= 8) return 1;
    if (m <= 21) return 2;
    return (m - 22) / 19 + 3;
}

// Compares the quantities of the first eight records by position, so the same records in another
// order are refused too. The size test comes first because the loop reads records[0] to
// records[7]. Records after the eighth are not checked.
bool IsCombimeterListValid(const TCounterList& records) {
    if (records.size() <= 7) return false;
    for (std::size_t i = 0; i < std::size(kCombimeterQuantities); ++i)
        if (i != 6 && records[i].Quantity != kCombimeterQuantities[i]) return false;
    return true;
}

bool IsSkalarTelegramValid(const TCounterList& records) { return records.size() > 30; }

// Adds one warning for each test that hits, so one status word can give several. A heating status
// of 8C00h gives two: calculation stopped and invalid temperature. A list that is too short adds
// nothing.
void AddHeatMeterStatusOccurrences(const TCounterList& records, mrapi::TEventList& events) {
    if (records.size() < kSkalarMinRecords) return;
    const auto heating = StatusWord(records[kHeatingStatusRecord].Value);
    const auto hardware = StatusWord(records[kHardwareStatusRecord].Value);
    for (const auto& t : kStatusTests) {
        const bool isHeating = t.word == TStatusWord::Heating;
        const auto& status = isHeating ? heating : hardware;
        // A value that is no status word skips only its own tests; the other word is still
        // evaluated.
        if (!status) continue;
        const bool hit = t.any ? (*status & t.mask) != 0 : (*status & t.mask) == t.value;
        if (!hit) continue;
        // A 16-bit status prints as exactly four hex digits, so the buffer has room for them and
        // the terminator.
        char code[8];
        std::snprintf(code, sizeof code, "%.4X", static_cast<unsigned>(*status));
        // The message shows the whole status word, not just the bits that hit, so all events from
        // one word carry the same code.
        std::string message =
            std::string(isHeating ? "Heating circuit status" : "Hardware status") + " (" + code + ")";
        if (t.text) message += std::string(" ") + t.text;
        events.Add(ooMeter, otWarning, kMeterEventCode, message, mrapi::UTCNow());
    }
}

// --- TManSpecificMBusProtocol ---

void TManSpecificMBusProtocol::Start(const std::string& addressText) {
    TCommunicator& comm = GetCommunicator();
    comm.WriteLog("Reading meter with address " + addressText + "...");
    comm.MediumName = kMediumSlave;
}

// Drops any earlier selection before making the new one. Afterwards the meter is reached at the
// selection address, and callers start with that address.
void TManSpecificMBusProtocol::StartSecondary(TMBusSecondaryAddress secondary) {
    Start(SecondaryAddressToText(secondary));
    ResetSelected();
    SelectSecondary(secondary, false);
}

// Neither resets nor logs: a reset here could undo the selection or the commands sent just before,
// and the callers log for themselves.
TLongFrameInfo TManSpecificMBusProtocol::Read(std::uint8_t& address, int limit, TMBusDataHeader& header,
                                              TCounterList& records) {
    return ReadPrimary(address, false, false, false, limit, header, records);
}

// Called once the reading is complete, so a failed one logs neither records nor success. The
// address shown is the one that answered.
void TManSpecificMBusProtocol::Finish(const TLongFrameInfo& info, std::uint8_t address,
                                      const TMBusDataHeader& header, const TCounterList& records) {
    LogHeader(header, info.FixedDataFlag, address);
    LogRecords(records, info.FixedDataFlag);
    GetCommunicator().WriteLog(kTextCommandExecuted);
}

// Sends the wanted record indexes, then a second message, each waiting for its acknowledge.
// Indexes 3 and 12 give the octets 0F 07 4D 03 0C. All indexes are checked while the message is
// built, so a bad one fails before anything is sent from here.
void TManSpecificMBusProtocol::SelectRecords(std::uint8_t address, std::span<const int> indexes) {
    TOctets select{0x0F, 0x07, 0x4D};
    for (const int i : indexes) {
        // The meter takes one octet per record; a larger index would select a different record.
        if (i < 0 || i > 255)
            throw EMBusException("Record index " + std::to_string(i) + " cannot be selected (0 to 255).");
        select.push_back(static_cast<std::uint8_t>(i));
    }
    SendUserData(address, false, kCiDataSend, select);
    const TOctets confirm{0x0F, 0x07, 0x55, 0x4D};
    SendUserData(address, false, kCiDataSend, confirm);
}

// ReadPrimary does the logging of header and records here, so Finish is not used. The -1 reads the
// whole telegram chain.
TLongFrameInfo TManSpecificMBusProtocol::ReadType0(std::uint8_t& address, TMBusDataHeader& header,
                                                   TCounterList& records) {
    Start(std::to_string(address));
    ResetSlave(address);
    const TLongFrameInfo info = ReadPrimary(address, false, false, true, -1, header, records);
    GetCommunicator().WriteLog(kTextCommandExecuted);
    return info;
}

TLongFrameInfo TManSpecificMBusProtocol::ReadType0(TMBusSecondaryAddress secondary, TMBusDataHeader& header,
                                                   TCounterList& records) {
    StartSecondary(secondary);
    // Read replaces this with the meter's own address, which Finish then logs.
    std::uint8_t address = kAddressSelected;
    const TLongFrameInfo info = Read(address, -1, header, records);
    Finish(info, address, header, records);
    return info;
}

// The selection must come before the read, because it decides what the meter puts into its answer.
// There is no SND_NKE in between.
TLongFrameInfo TManSpecificMBusProtocol::ReadType358(std::uint8_t& address, std::span<const int> indexes,
                                                     TMBusDataHeader& header, TCounterList& records) {
    Start(std::to_string(address));
    SelectRecords(address, indexes);
    const TLongFrameInfo info = Read(address, -1, header, records);
    GetCommunicator().WriteLog(kTextCommandExecuted);
    return info;
}

TLongFrameInfo TManSpecificMBusProtocol::ReadType358(TMBusSecondaryAddress secondary,
                                                     std::span<const int> indexes, TMBusDataHeader& header,
                                                     TCounterList& records) {
    // Checked here as well as in SelectRecords, so that a bad index fails before the meter is
    // selected and no traffic is caused.
    for (const int i : indexes)
        if (i < 0 || i > 255)
            throw EMBusException("Record index " + std::to_string(i) + " cannot be selected (0 to 255).");
    StartSecondary(secondary);
    std::uint8_t address = kAddressSelected;
    // The address is still the selection address at this point; only the read after it changes
    // that.
    SelectRecords(address, indexes);
    const TLongFrameInfo info = Read(address, -1, header, records);
    Finish(info, address, header, records);
    return info;
}

// The indexes are not sent to the meter. They only set how many telegrams are read: a highest
// index of 25 gives 3. The records therefore hold everything in those telegrams, not just the
// wanted ones.
TLongFrameInfo TManSpecificMBusProtocol::ReadType260(std::uint8_t& address, std::span<const int> indexes,
                                                     TMBusDataHeader& header, TCounterList& records) {
    Start(std::to_string(address));
    ResetSlave(address);
    const TLongFrameInfo info = Read(address, TelegramsForRecords(indexes), header, records);
    GetCommunicator().WriteLog(kTextCommandExecuted);
    return info;
}

TLongFrameInfo TManSpecificMBusProtocol::ReadType260(TMBusSecondaryAddress secondary,
                                                     std::span<const int> indexes, TMBusDataHeader& header,
                                                     TCounterList& records) {
    // The selection includes its own reset, so no SND_NKE is sent here. One sent to the selection
    // address now would deselect the meter.
    StartSecondary(secondary);
    std::uint8_t address = kAddressSelected;
    const TLongFrameInfo info = Read(address, TelegramsForRecords(indexes), header, records);
    Finish(info, address, header, records);
    return info;
}

// The command has to be acknowledged before the data is requested, as the read follows directly on
// it.
TLongFrameInfo TManSpecificMBusProtocol::ReadType264(std::uint8_t& address, TMBusDataHeader& header,
                                                     TCounterList& records) {
    Start(std::to_string(address));
    const TOctets data{0x0F, 0xA0};
    SendUserData(address, false, kCiDataSend, data);
    const TLongFrameInfo info = Read(address, -1, header, records);
    GetCommunicator().WriteLog(kTextCommandExecuted);
    return info;
}

TLongFrameInfo TManSpecificMBusProtocol::ReadType264(TMBusSecondaryAddress secondary, TMBusDataHeader& header,
                                                     TCounterList& records) {
    StartSecondary(secondary);
    std::uint8_t address = kAddressSelected;
    const TOctets data{0x0F, 0xA0};
    // Goes to the selection address, so it reaches only the meter selected just before.
    SendUserData(address, false, kCiDataSend, data);
    const TLongFrameInfo info = Read(address, -1, header, records);
    Finish(info, address, header, records);
    return info;
}

// Reads once, and if the records do not have the expected layout, rewrites the meter's reading
// list and reads again. There is at most one repair per reading, and a failure during it ends the
// reading with its exception.
TLongFrameInfo TManSpecificMBusProtocol::CombimeterBody(std::uint8_t& address, TMBusDataHeader& header,
                                                        TCounterList& records) {
    TLongFrameInfo info = Read(address, -1, header, records);
    if (!IsCombimeterListValid(records)) {
        TCommunicator& comm = GetCommunicator();
        comm.WriteLog("Combimeter II readinglist is damaged, trying to restore it");
        // The first read has replaced the address with the meter's own, so the repair and the
        // second read go there even when the meter was reached by selection.
        RepairCombimeterList(address);
        comm.WriteLog("Combimeter II readinglist successfully restored");
        // Reading appends, so without this the refused records would stay in front and shift the
        // new ones from their positions.
        records.clear();
        info = Read(address, -1, header, records);
    }
    Finish(info, address, header, records);
    return info;
}

TLongFrameInfo TManSpecificMBusProtocol::ReadCombimeter(std::uint8_t& address, TMBusDataHeader& header,
                                                        TCounterList& records) {
    Start(std::to_string(address));
    return CombimeterBody(address, header, records);
}

TLongFrameInfo TManSpecificMBusProtocol::ReadCombimeter(TMBusSecondaryAddress secondary,
                                                        TMBusDataHeader& header, TCounterList& records) {
    StartSecondary(secondary);
    std::uint8_t address = kAddressSelected;
    return CombimeterBody(address, header, records);
}

// Sends the list entries one by one in table order. SND_NKE before each restarts the frame count,
// so the meter takes every message with the bit set as new and not as a repeat of the one before.
void TManSpecificMBusProtocol::RepairCombimeterList(std::uint8_t address) {
    for (const auto& data : kCombimeterRepair) {
        ResetSlave(address);
        SendUserData(address, true, kCiDataSend, data);
    }
}

// Sends a single octet with a different CI field from the other commands here, and returns once it
// is acknowledged.
void TManSpecificMBusProtocol::RepairSkalarTelegram(std::uint8_t address) {
    const TOctets data{0x0F};
    SendUserData(address, true, kCiDataSend50, data);
}

// Works like CombimeterBody, but judges the reading by the number of records alone: 30 lead to a
// repair, 31 do not.
TLongFrameInfo TManSpecificMBusProtocol::SkalarBody(std::uint8_t& address, TMBusDataHeader& header,
                                                    TCounterList& records, mrapi::TEventList& events) {
    TLongFrameInfo info = Read(address, -1, header, records);
    if (!IsSkalarTelegramValid(records)) {
        TCommunicator& comm = GetCommunicator();
        comm.WriteLog("Skalar III telegram type is not valid, trying to restore it");
        RepairSkalarTelegram(address);
        comm.WriteLog("Skalar III telegram type successfully restored");
        // The refused records must go first, because the status words are found by their position
        // in the list.
        records.clear();
        info = Read(address, -1, header, records);
    }
    // Evaluated only after a possible second read, so the events come from the records that are
    // returned and never from the refused ones.
    AddHeatMeterStatusOccurrences(records, events);
    Finish(info, address, header, records);
    return info;
}

TLongFrameInfo TManSpecificMBusProtocol::ReadSkalar(std::uint8_t& address, TMBusDataHeader& header,
                                                    TCounterList& records, mrapi::TEventList& events) {
    Start(std::to_string(address));
    return SkalarBody(address, header, records, events);
}

TLongFrameInfo TManSpecificMBusProtocol::ReadSkalar(TMBusSecondaryAddress secondary, TMBusDataHeader& header,
                                                    TCounterList& records, mrapi::TEventList& events) {
    // From here on the reading is the same as by primary address, only starting from the selection
    // address.
    StartSecondary(secondary);
    std::uint8_t address = kAddressSelected;
    return SkalarBody(address, header, records, events);
}

}  // namespace mbus
