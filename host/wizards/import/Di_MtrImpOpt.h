// The options dialog that the program shows: the base options and the
// channel of the imported points.
#pragma once

#include "host/wizards/import/Di_ReadersMtrImpOpt.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace wizards {

class TDiMtrImpOpt : public TDiReadersMtrImpOpt {
    Q_OBJECT
public:
    using TDiReadersMtrImpOpt::TDiReadersMtrImpOpt;
    static bool Execute(engine::TDmReadersMain& dm, const std::string& registryKey, QWidget* parent = nullptr);

    void LoadOptions() override;
    void SaveOptions() override;
    void AssignImportedFields(TMergeOptions& options) override;
    void CBChannelChange();
    std::optional<std::int64_t> ChannelId() const { return channelId_; }

private:
    std::vector<std::pair<std::string, std::int64_t>> channels_;  // sorted by name
    std::optional<std::int64_t> channelId_;
};

}  // namespace wizards
