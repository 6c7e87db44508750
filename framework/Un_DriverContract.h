// What a concrete driver supplies to the framework: its identity, its setup
// codecs, the factories of its channel and meter classes with their class
// operations, its answers to the information queries, its dialogs and its
// scan classes. The framework owns the exports (Un_MrapiExports) and calls
// the contract from them and from the channel threads.
//
// A driver defines one TDriverContract descendant and the free function
// DriverContract() that returns its single instance (a function-local static).
// The contract holds no per-request state; its members may be called from any
// thread at once and must be thread-safe (plain const code is).
//
// Setup records: the driver's own TDrvChannelSetup and TDrvMeterSetup travel
// through the framework as TDrvSetup (std::any), which the framework copies
// but never looks into; the driver's classes take them out with
// std::any_cast.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/Mrapi.h"

namespace mrapi {

class TChannel;
class TMeter;
class TScanChannelsAncestor;
struct TChannelParams;
struct TMeterParams;

using TDrvSetup = std::any;

// The host's callbacks of a meter scan.
struct TMeterScanCallbacks {
    TMrapiMeterFoundCallback meterFound{};
    TMrapiScanStateCallback scanState{};
    TMrapiMeterReadoutCallback meterReadout{};
};

class TDriverContract {
public:
    virtual ~TDriverContract() = default;

    // Identity: driver number, identification name, one-sentence description.
    virtual std::int32_t DriverNumber() const = 0;
    virtual std::string IdentificationName() const = 0;
    virtual std::string Description() const = 0;

    // Setup codecs. Decoding answers nullopt when the driver cannot use the
    // text; a parameter that does not convert to a number raises EConvertError.
    virtual std::optional<TDrvSetup> StrToChannelSetup(std::string_view text) const = 0;
    virtual std::optional<TDrvSetup> StrToMeterSetup(std::string_view text) const = 0;
    virtual std::string ChannelSetupToStr(const TDrvSetup& setup) const = 0;
    virtual std::string MeterSetupToStr(const TDrvSetup& setup) const = 0;
    // One-line summaries, at most 127 characters.
    virtual std::string ChannelSetupSummary(const TDrvSetup& setup) const = 0;
    virtual std::string MeterSetupSummary(const TDrvSetup& setup) const = 0;
    // The meter type number of a decoded meter setup.
    virtual std::int32_t MeterTypeOf(const TDrvSetup& meterSetup) const = 0;

    // Class operations of the driver's channel and meter classes.
    virtual bool IsChannelSetupValid(const TDrvSetup& setup) const = 0;
    virtual bool IsMeterSetupValid(const TDrvSetup& setup) const = 0;
    // Factories: a new object of the driver's channel or meter class.
    virtual std::shared_ptr<TChannel> CreateChannel(TChannelParams params) const = 0;
    virtual std::shared_ptr<TMeter> CreateMeter(TMeterParams params) const = 0;

    // Information queries; ChannelInfo gets a setup that decoded.
    virtual bool DriverInfo(std::uint8_t query) const = 0;
    virtual bool ChannelInfo(const TDrvSetup& setup, std::uint8_t query) const = 0;

    // Dialogs, on the caller's (main) thread; hostWindow is the handle given
    // to MRAPI_INIT. By default they show what the module's windows put into
    // DriverWindows(); without windows they answer false and show nothing.
    virtual bool SetupChannel(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                              std::string& summary) const;
    virtual bool SetupMeter(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                            std::int32_t& meterType, std::string& summary) const;
    virtual void AboutDriver(std::intptr_t hostWindow) const;

    // Extended functions of a group: (caption, export name) pairs, empty by default.
    virtual std::vector<std::pair<std::string, std::string>> ExtendedFunctions(std::uint8_t group) const;

    // Meter scans. A driver without a scan class keeps the defaults:
    // MRAPI_RUN_SCAN_OF_METERS then answers -1 after decoding the setup.
    virtual bool HasMeterScan() const { return false; }
    virtual bool IsScanSetupValid(const TDrvSetup& setup) const;
    // A new meter-scan channel (run mode 0, readout modes 1, 0, 0 in params).
    virtual std::shared_ptr<TChannel> CreateScanningChannel(TChannelParams params,
                                                            const TMeterScanCallbacks& callbacks) const;

    // Channel searches: nullptr (the default) makes MRAPI_RUN_SCAN_OF_CHANNELS
    // answer false.
    virtual std::unique_ptr<TScanChannelsAncestor> CreateChannelSearch(TMrapiChannelFoundCallback channelFound,
                                                                       TMrapiScanStateCallback scanState,
                                                                       TMrapiLogCallback log) const;
};

// Defined by the driver: its contract, alive for the whole life of the library.
TDriverContract& DriverContract();

}  // namespace mrapi
