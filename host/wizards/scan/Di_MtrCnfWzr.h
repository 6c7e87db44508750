// The "Meter scanning wizard" (TDiMtrCnfWzr): the channels whose driver can
// scan for meters are scanned in turn; every found meter that is new becomes
// a metering point, and the readouts the driver delivers are stored as a
// task stores them. The scheduler and the receivers are paused while it is
// open. The step machine is the channel scanning wizard's (TScanWizard).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "framework/Mrapi.h"
#include "host/wizards/scan/Di_ChnCnfWzr.h"
#include "host/wizards/scan/Dm_MtrCnfWzr.h"

namespace wizards {

class TDiMtrCnfWzr : public TScanWizard {
    Q_OBJECT
public:
    // showTaskBox: the scan page offers "Launch task setup wizard";
    // announce: the current view is told to show the meters list.
    TDiMtrCnfWzr(const std::filesystem::path& databaseFolder, bool showTaskBox, bool announce,
                 QWidget* parent = nullptr);
    ~TDiMtrCnfWzr() override;

    // Pauses the scheduler and the receivers, shows the wizard with every
    // channel selected, resumes both (also after a failure). True when it
    // ended with "&Finish" and "Launch task setup wizard" ticked.
    static bool Execute(bool showTaskBox);

    // Fills the channel grid; all rows selected when asked. canScan replaces
    // the drivers' answer (tests).
    void FillGrid(bool selectAll, const TDmMtrCnfWzr::TCanScan& canScan = {});
    // Selects the rows of these channel ids only.
    void SelectChannels(const std::vector<std::int32_t>& ids);

    TDmMtrCnfWzr& Data() { return *dm_; }

    // Driver callbacks, on the scanning thread.
    void MeterFound(const TFoundMeter& meter);
    void MeterReadout(std::int32_t meterRequestId, const TMrapiMeterReadout& readout);
    // The results writer of the storage routines.
    void WriteResult(const std::string& line, std::uint32_t colour, bool notify);

protected:
    void BuildEntries() override;
    bool StartEntry(int index) override;
    void EndEntry(bool stop) override;
    void AnnounceStart() override;
    void WroteSummary() override;

private:
    std::unique_ptr<TDmMtrCnfWzr> dm_;
    std::vector<TScanChannelRow> rows_;
    const bool showTaskBox_;
    const bool announce_;
    // Fixed by the main thread before a scan starts.
    std::int32_t channelId_ = 0;
    std::atomic<std::int32_t> scanId_{0};
};

// The scheduler and the receivers paused for a scope.
class TScanPause {
public:
    TScanPause();
    ~TScanPause();
    TScanPause(const TScanPause&) = delete;
    TScanPause& operator=(const TScanPause&) = delete;

private:
    bool receivers_ = false;
};

// The channels list's "S&can channel(s)": the wizard scans these channels
// at once (paused as Execute does).
void ShowMeterScanWizard(const std::vector<std::int32_t>& channelIds);

}  // namespace wizards
