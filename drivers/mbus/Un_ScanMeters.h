// The M-Bus driver's meter scan: a channel whose thread searches the line
// by primary or secondary address, once per configured line speed (once on
// a modem or a TCP link without an active converter), recognises the meter
// type of every answering meter from amrmtp.rof and reports it with a ready
// meter setup and its current readout. Runs on the scanning channel's thread;
// the stop flag is set by host threads and asked by every wait.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/mbus/Un_Main.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_ScanMetersAncestor.h"

namespace mbus {

class TScanningChannel : public mrapi::TScanningChannelAncestor<TMrapiChannel> {
public:
    TScanningChannel(mrapi::TChannelParams params, const mrapi::TMeterScanCallbacks& callbacks);

    void Run() override;
    bool IsMeterScan() const override { return true; }
    bool AbortQuery() const override { return IsStopRequested(); }

    void MeterFound(std::uint8_t address, const TMBusDataHeader& header, const TCounterList& records,
                    bool fixedStructure, bool bySecondary);
    bool IsMeterKnown(std::uint32_t identNumber) const;

    // The first meter type of this driver whose Scn_ keys accept the answer; 0 when none does.
    static std::int32_t FindMeterType(const mrapi::TIniFileTypes& types, const TMBusDataHeader& header,
                                      std::int32_t recordCount, bool fixedStructure);
    // A Scn_ number list ("4,6-9"): does it hold value?
    static bool NumberListMatches(const std::string& list, std::int64_t value);

protected:
    TCommunicator* ReleaseCommunicator() override;
    void ReleaseConverterLink() override;
    void ConfigureCommunicator() override;
    void ConfigureConverterLink() override;

private:
    void ScanAddresses();

    std::vector<std::string> foundMeters_;
    std::vector<std::string> scanSpeeds_;
};

}  // namespace mbus
