// The M-Bus driver's channel and meter classes.
//
// TMrapiChannel opens one medium (serial line, TCP/UDP with or without the
// serial/TCP converter, AT modem, data concentrator), lets the framework's
// meter loop read every queued meter and closes the medium again; a failure
// of the medium becomes channel occurrence 200 (202 for a missing answer)
// and fails the meters still queued. TMrapiMeter reads one meter: each
// requested readout mode fills one result from the meter's telegrams, and a
// failure becomes a meter occurrence, never a failure of the channel.
//
// Everything here runs on the channel thread, except IsSameSetup,
// UsesSameMedium, CanStart and the class operations, which host threads call
// and which only read the setup (a copy that never changes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/mbus/Un_ChannelMedium.h"
#include "drivers/mbus/Un_ConverterLink.h"
#include "drivers/mbus/Un_DrvSetup.h"
#include "drivers/mbus/Un_MBusBase.h"
#include "drivers/mbus/un_cmm_http.h"
#include "drivers/mbus/un_cmm_modem.h"
#include "drivers/mbus/un_cmm_rs232.h"
#include "drivers/mbus/un_cmm_tcp.h"
#include "drivers/mbus/un_mbuspManuSpecific_EMU.h"

namespace mbus {

// Channel occurrence codes of a failed medium.
inline constexpr std::uint8_t kEventChannelFailed = 200;
inline constexpr std::uint8_t kEventChannelNoAnswer = 202;
// Meter occurrence codes of a readout.
inline constexpr std::uint8_t kEventReadoutFailed = 1;
inline constexpr std::uint8_t kEventMeterStatus = 3;

inline constexpr std::int32_t kMeterTypeMonthEnd = 419;
inline constexpr std::int32_t kMeterTypeRecordSelection = 358;
// Type 358 is also told to return this record, which holds its fabrication number.
inline constexpr std::int32_t kType358FabricationRecord = 0;

class TMrapiChannel : public TMBusChannel {
public:
    explicit TMrapiChannel(mrapi::TChannelParams params);

    static bool IsSetupValid(const TDrvChannelSetup& setup) { return IsChannelSetupValid(setup); }
    bool UsesSameMedium(const mrapi::TDrvSetup& setup) const override;
    bool IsSameSetup(const mrapi::TDrvSetup& setup) const override;
    bool CanStart() const override { return true; }
    void Run() override;

    const TDrvChannelSetup& Setup() const { return setup_; }
    virtual bool IsMeterScan() const { return false; }

    // For the meter readout and the scan.
    void SetBaudRate(std::int32_t baud);
    std::int32_t LineSpeed() const { return lineSpeed_; }
    TManSpecificMBusProtocol& Protocol() { return protocol_; }
    bool ConverterActive() const { return converter_.Active(); }
    // The converter link's abort query: every queued meter terminated.
    virtual bool AbortQuery() const;

protected:
    virtual TCommunicator* ReleaseCommunicator();
    virtual void ReleaseConverterLink();
    virtual void ConfigureCommunicator();
    virtual void ConfigureConverterLink();

    void OpenConverter();
    void Connect();
    void Disconnect();
    void CloseConverter();
    // The four steps above, in the order the medium opens and closes.
    TChannelMediumSteps MediumSteps();
    void ReleaseAll();

    TTCPCommunicator& ConverterLink() { return converter_.Link(); }

private:
    const TDrvChannelSetup setup_;
    TSerialCommunicator serial_;
    TTCPCommunicator tcp_;
    TModemCommunicator modem_;
    TtBVNHTTPCommunicator concentrator_;
    std::int32_t lineSpeed_ = 0;
    TConverterLink converter_;
    TManSpecificMBusProtocol protocol_;
};

class TMrapiMeter : public TMBusMeter {
public:
    explicit TMrapiMeter(mrapi::TMeterParams params);

    static bool IsSetupValid(const TDrvMeterSetup& setup) { return IsMeterSetupValid(setup); }
    std::int32_t MaxDuration() const override { return 3600000; }
    void Read() override;
    bool IsAborted() const { return IsTerminated(); }

    // The scan: the answer it found, and one result from it without a
    // further exchange with the meter.
    void SetHeader(const TMBusDataHeader& header) { header_ = header; }
    void StoreScanResult(const TCounterList& records);

private:
    TMrapiChannel& Channel() const;
    void ApplyReplyDelay(TMrapiChannel& channel);
    void ReleaseAbortQuery(TMrapiChannel& channel);
    void ReadCurrentValues();
    void ReadBufferedValues();
    // Fills the decoded records and the header from the meter; the order
    // of type 358 is rewritten, and its fabrication number set.
    void ReadTelegrams(TIntegerArray& order);
    // Status occurrence, meter id, fabrication number, reading time, counters.
    void FillResult(std::int32_t index, const TCounterList& records, TIntegerArray& order, bool allRecords,
                    mrapi::TDateTime time);
    // State 5, occurrence code 1 and a failed result.
    void FailResult(std::int32_t index, const std::string& message);
    std::int64_t MeterInteger(const char* key, std::int64_t def) const;

    const mrapi::TDefinitionFiles* const files_;
    TCounterList records_;
    TMBusDataHeader header_;
    std::string fabricationOverride_;
    bool hasFabricationOverride_ = false;
};

// The local or UTC date-time of log lines.
std::string DateTimeText(mrapi::TDateTime time);

}  // namespace mbus
