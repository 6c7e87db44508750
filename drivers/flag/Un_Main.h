// The FLAG driver's channel and meter classes.
//
// TMrapiChannel owns one communicator of each medium, the converter's
// control link and the two protocol objects; its Run opens the medium
// chosen by the setup around the framework's meter loop and turns medium
// failures into channel occurrences (202 no answer, 200 other). A channel
// waits while another channel of the driver reads over the same medium.
//
// TMrapiMeter reads one meter: mode 1 is the data readout (a speed switch
// on a serial cable, 300 Bd over TCP/IP and modem, or the concentrator),
// type 423 a heat meter with its own registers, mode 3 the current values
// and then the meter's stored history (an R3 logger or an R6 load profile),
// one result per stored point at its UTC time, the current values last.
// Both run on the channel's worker thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/flag/Un_SetupUtils.h"
#include "drivers/flag/Unit_FlagProtocol.h"
#include "drivers/mbus/Un_ConverterLink.h"
#include "drivers/mbus/Un_MBusBase.h"
#include "drivers/mbus/un_cmm_http.h"
#include "drivers/mbus/un_cmm_modem.h"
#include "drivers/mbus/un_cmm_rs232.h"
#include "drivers/mbus/un_cmm_tcp.h"
#include "drivers/mbus/un_mbuspManuSpecific_EMU.h"
#include "framework/Un_MrapiDateTime.h"

namespace flag {

inline constexpr char kDriverName[] = "Channel Driver Brennick-Flag";
inline constexpr char kDriverDescription[] =
    "This driver reads electricity and heat meters over the FLAG protocol (IEC 62056-21).";

inline constexpr std::int32_t kMeterTypeHeat = 423;
inline constexpr std::int32_t kMeterTypeGenericFlag = 0;
inline constexpr std::int32_t kMaxMeterDuration = 3'600'000;

// Channel occurrence codes.
inline constexpr std::uint8_t kEventChannelFailure = 200;
inline constexpr std::uint8_t kEventChannelNoAnswer = 202;
// Meter occurrence code of a failed readout.
inline constexpr std::uint8_t kEventReadoutFailed = 1;

inline constexpr char kProfileMeterIdentification[] = "QF406.v20_002";
inline constexpr char kFirstPasswordIdentification[] = "QF407.v40";
// Keys of the driver section of amrmtp.rof and their delivered defaults.
inline constexpr char kKeyFirstPassword[] = "gnr_ProgrammingPasswordQF407";
inline constexpr char kKeySecondPassword[] = "gnr_ProgrammingPassword";
inline constexpr char kDefaultFirstPassword[] = "BIWAT7";
inline constexpr char kDefaultSecondPassword[] = "KORDE4";

class TMrapiChannel : public mbus::TMBusChannel {
public:
    explicit TMrapiChannel(mrapi::TChannelParams params);
    ~TMrapiChannel() override;

    static bool IsSetupValid(const TDrvChannelSetup& setup) { return IsChannelSetupValid(setup); }
    bool CanStart() const override;
    bool IsSameSetup(const mrapi::TDrvSetup& other) const override;
    bool UsesSameMedium(const mrapi::TDrvSetup& other) const override;
    void Run() override;

    const TDrvChannelSetup& Setup() const { return setup_; }
    // New line speed for the meter (serial port, or the converter's line).
    void SetBaudRate(std::int32_t rate);
    void ApplyLinkSettings();
    bool IsConverterPresent();
    bool AbortQuery() const;

    TCommunicator* CurrentCommunicator() const { return current_; }
    // The meter's line stays at 300 Bd: a modem call, or TCP/IP without an active converter.
    bool LineSpeedFixed() const;
    mbus::TManSpecificMBusProtocol& MBusProtocol() { return *mbusProtocol_; }
    TFlagProtocol& FlagProtocol() { return *flagProtocol_; }

private:
    void ConfigureCommunicator();
    void ConfigureConverterLink();
    void OpenConverter();
    void Connect();
    void Disconnect();
    void CloseConverter();
    TCommunicator* ReleaseCommunicator();
    void ReleaseConverterLink();

    const TDrvChannelSetup setup_;
    std::unique_ptr<TSerialCommunicator> serial_;
    std::unique_ptr<TTCPCommunicator> tcp_;
    std::unique_ptr<TModemCommunicator> modem_;
    std::unique_ptr<TtBVNHTTPCommunicator> concentrator_;
    std::unique_ptr<mbus::TManSpecificMBusProtocol> mbusProtocol_;
    std::unique_ptr<TFlagProtocol> flagProtocol_;
    std::unique_ptr<TConverterLink> converter_;
    TCommunicator* current_ = nullptr;
    TAlternativeCodes alternatives_;
};

// A R3 logger record: local meter time and the logged increment in kWh.
struct TBrennickProfileR3Record {
    mrapi::TDateTime time = 0;
    double value = 0;
};
using TBrennickProfileR3Records = std::vector<TBrennickProfileR3Record>;

// One channel of a R6 load profile; Device, Tariff and Storage from the
// counter's definition, as in the data readout.
struct TBrennickProfileR6ItemDef {
    std::int32_t counterCode = 0;
    std::string Name;
    std::string Code;
    std::int32_t Medium = 0;
    std::string Unit;
    std::int32_t Device = 0;
    std::int32_t Tariff = 0;
    std::int32_t Storage = 0;
};
using TBrennickProfileR6ItemDefs = std::vector<TBrennickProfileR6ItemDef>;

// Local wall-clock time to UTC through the time zone rules for that date.
// daylight: 1 the time is daylight saving time, 0 standard time, -1 the
// zone decides (the earlier of two readings in the hour that repeats).
mrapi::TDateTime LocalToUtc(mrapi::TDateTime local, int daylight);
// The computer's local time now.
mrapi::TDateTime LocalNow();

// The counter code of a R6 profile channel; 0 for an OBIS code not served.
std::int32_t ObisToCounterCode(std::string_view code);
// "0yymmddhhmm", the leading digit being the season.
std::string FormatProfileStart(mrapi::TDateTime start);
// The start of the profile: the local time now minus the days asked for
// (raised to the day of the month when larger; 33 for 0 or less).
mrapi::TDateTime GetProfileStart(std::int32_t profileDays, mrapi::TDateTime localNow);
// The baud character for a channel speed: 600 '1' ... 19200 '6', else '0'.
char RateToBaudChar(std::int32_t rate);

class TMrapiMeter : public mbus::TMBusMeter {
public:
    TMrapiMeter(mrapi::TMeterParams params, std::string summary);

    static bool IsSetupValid(const TDrvMeterSetup& setup) { return IsMeterSetupValid(setup); }
    std::int32_t MaxDuration() const override { return kMaxMeterDuration; }
    void Read() override;

    TByteString GetWakeUpString() const;
    // Z '0'..'6' gives its speed; any other Z becomes the channel's.
    std::int32_t BaudCharToRate(char& z) const;

private:
    std::shared_ptr<TMrapiChannel> FlagChannel() const;
    void ApplyReplyDelay();
    void ReleaseAbortQuery();
    void ReadMeter();
    void ReadHeatMeter(TCounterList& results);
    void ReadMeterProgrammingMode();
    void ParseProgrammingReadout(std::string_view text, std::int32_t meterType, double& lastMonthValue,
                                 mrapi::TDateTime& billingTime, mrapi::TDateTime& meterTime,
                                 TCounterList& results);
    std::int32_t ReadLastMonthLoggerR3(const std::string& identification, double lastMonthValue,
                                       mrapi::TDateTime billingTime, mrapi::TDateTime meterTime);
    std::int32_t ReadLoadProfileR6(const TByteString& identificationMessage);
    std::int32_t AddLoggerResult(double& running, double delta, mrapi::TDateTime localTime);
    void AddProfileRow(std::string_view text, std::size_t position, const TBrennickProfileR6ItemDefs& items,
                       mrapi::TDateTime utcTime);
    void StoreResult(std::int32_t resultIndex, const TCounterList& records, bool applySelection);
    void FailResult(std::int32_t resultIndex, const std::string& message);
    std::string DriverPassword(bool first) const;

    const TDrvMeterSetup setup_;
    const std::string summary_;
    TMrapiChannel* channel_ = nullptr;  // valid while Read runs
    mbus::TMBusDataHeader header_;
    char z_ = '0';
};

}  // namespace flag
