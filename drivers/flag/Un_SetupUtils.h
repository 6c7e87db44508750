// The FLAG driver's channel and meter setups: the decoded records, their
// setup texts, validity rules and one-line summaries. The channel record is
// the M-Bus one with defaults of its own, coded by the M-Bus codec; the meter
// record has fields of its own on the M-Bus ParamIDs. The texts are the only
// thing that crosses the driver boundary.
//
// A channel text holds pairs (ParamID, value), a meter text triples (group,
// ParamID, value). Decoders start from the defaults and skip what they do
// not know; encoders update a text in place and keep everything else,
// including the (0, 5) profile-days triple that the host appends. Decoders
// throw mrapi::EConvertError for a ParamID, group or number that does not
// convert, std::range_error for a byte outside 0..255 or an empty
// character, mrapi::EListError for a known parameter without its value.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/mbus/Un_DrvSetup.h"
#include "framework/Mrapi.h"

namespace flag {

constexpr std::int32_t kDriverNumber = kDriverNumberFlag;

using mbus::ctConcentrator;
using mbus::ctModem;
using mbus::ctSerial;
using mbus::ctTcpIp;
using mbus::TDrvChannelType;
using mbus::TDrvTransportProtocol;
using mbus::tpTcp;
using mbus::tpUdp;

// The M-Bus channel record with the FLAG defaults. The times scale the
// reaction delay too; BaudRate is asked for after the sign-on, which runs at
// 300 Bd; EmulateParityBit carries 7E1 over an 8N1 network link. The scan
// fields are kept for the channel code shared with the M-Bus driver; FLAG has
// no meter scan.
struct TDrvChannelSetup : mbus::TDrvChannelSetup {
    TDrvChannelSetup() {
        ComNumber = 4;
        BaudRate = 4800;
        InitCommand = "ATX0,ATE0";
        HangupCommand = "ATH0";
        ModemBaudRate = 115200;
        ModemParity = U'N';
        PredefinedModem = 1;
    }
    bool operator==(const TDrvChannelSetup&) const = default;
};

struct TDrvMeterSetup {
    std::int32_t Version = 1;
    std::int32_t MeterType = 810;  // number in amrmtp.rof
    std::string Address;           // sent in the sign-on; empty reaches the single meter on the line
    std::string Manufacturer;      // MFCT of the concentrator query
    std::int32_t Medium = 0;       // of the concentrator query: 7 heat, 8 electricity, 11 water
    std::int32_t ProfileDays = 0;  // days of load profile; 0 or less means 33; written by the host only
    bool operator==(const TDrvMeterSetup&) const = default;
};

// ParamIDs of the M-Bus records, and the host's profile days.
using mbus::kChnFirst;
using mbus::kChnLast;
using mbus::kChnVersion;
using mbus::kMtrAddress;
using mbus::kMtrGroupCommon;
using mbus::kMtrGroupDriver;
using mbus::kMtrManufacturer;
using mbus::kMtrMedium;
using mbus::kMtrMeterType;
using mbus::kMtrVersion;
constexpr std::int32_t kMtrProfileDays = 5;

constexpr std::size_t kMaxMeterAddress = 31;

bool StrToChannelSetup(std::string_view text, TDrvChannelSetup& setup);
bool StrToMeterSetup(std::string_view text, TDrvMeterSetup& setup);
// The same on a setup buffer, read up to its zero but never past 5,121 units.
bool StrToChannelSetup(const char16_t* text, TDrvChannelSetup& setup);
bool StrToMeterSetup(const char16_t* text, TDrvMeterSetup& setup);

std::string ChannelSetupToStr(std::string_view text, const TDrvChannelSetup& setup);
// Writes version, meter type, address, manufacturer and medium; never ProfileDays.
std::string MeterSetupToStr(std::string_view text, const TDrvMeterSetup& setup);
// In place on a setup buffer of 5,121 units; a text that would not fit
// raises mrapi::EMrapiError and leaves the buffer as it was.
void ChannelSetupToStr(char16_t* buffer, const TDrvChannelSetup& setup);
void MeterSetupToStr(char16_t* buffer, const TDrvMeterSetup& setup);

bool IsChannelSetupValid(const TDrvChannelSetup& setup);
bool IsMeterSetupValid(const TDrvMeterSetup& setup);

// "COM4, 4800,7,E,1", "Host 10.0.0.5,  port 1001", "555, COM2, 115200,8,N,1",
// "tBVN http://..."; empty for an unknown channel type.
std::string ChannelSetupSummary(const TDrvChannelSetup& setup);
// "<meter type name>, <address>"; the name is empty for a type not defined.
std::string MeterSetupSummary(const TDrvMeterSetup& setup, std::string_view meterTypeName);

}  // namespace flag
