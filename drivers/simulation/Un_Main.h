// The simulation driver's channel and meter classes and its contract with
// the framework.
//
// TMrapiChannel connects only by writing log lines and raises its three
// configurable channel occurrences at random; TMrapiMeter picks one of the
// requested readout modes, raises its configurable meter occurrences, fills
// one or more results with generated values (un_simul), spends the channel's
// delay and logs every value. Both run on the channel thread (a meter also on
// a meter-scan thread); everything else is the framework's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/simulation/Un_DrvSetup.h"
#include "framework/Un_ChannelList.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_MeterList.h"

namespace sml {

class TMrapiChannel : public mrapi::TChannel {
public:
    explicit TMrapiChannel(mrapi::TChannelParams params);

    static bool IsSetupValid(const TDrvChannelSetup& setup) { return IsChannelSetupValid(setup); }
    bool IsSameSetup(const mrapi::TDrvSetup& setup) const override;
    bool CanStart() const override { return true; }
    void Run() override;
    // Simulated channels never share a medium.
    bool UsesSameMedium(const mrapi::TDrvSetup&) const override { return false; }

    const TDrvChannelSetup& Setup() const { return setup_; }

private:
    const TDrvChannelSetup setup_;
};

class TMrapiMeter : public mrapi::TMeter {
public:
    // params.meterType and params.setup are already the meter type to read
    // (5 for a setup that names type 0); requestedTypeZero remembers that.
    TMrapiMeter(mrapi::TMeterParams params, const mrapi::TDefinitionFiles* files, bool requestedTypeZero,
                std::string summary);

    static bool IsSetupValid(const TDrvMeterSetup& setup) { return IsMeterSetupValid(setup); }
    std::int32_t MaxDuration() const override;
    void Read() override;

private:
    // Waits on the channel thread; ends early when the meter is terminated.
    void Wait(std::int64_t ms) const;

    const bool requestedTypeZero_;
    const std::string summary_;
    const mrapi::TDefinitionFiles* const files_;
};

// Creates a meter of this driver on a channel (readout requests and scans).
std::shared_ptr<TMrapiMeter> CreateSimulatedMeter(mrapi::TMeterParams params);

// The local date-time of log lines, daysBack days before now.
std::string LocalDateTimeText(double daysBack = 0);

}  // namespace sml
