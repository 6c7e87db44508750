/*
 * Looks up counter definitions and turns a meter type's Counters list into TMrapiCounterInfo
 * records. GetCounterList parses the whole list through MeterTypeCounters first, then fills one
 * record per counter from the counter and medium readers. A malformed integer ends the run with
 * EMrapiError, so a list error leaves the caller's buffer untouched, while a bad Medium leaves the
 * records before it already filled.
 */
#include "framework/Un_CounterIniFile.h"

#include <mutex>
#include <stdexcept>

#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MediumIniFile.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"

namespace mrapi {

TCounterIniFile::TCounterIniFile(const std::filesystem::path& fileName)
    : ini_(platform::TIniFile::Load(fileName)) {}

std::string TCounterIniFile::ReadString(std::string_view counterId, std::string_view key,
                                        std::string_view def) const {
    std::shared_lock lock(lock_);
    return ini_.ReadString("Counter_" + std::string(counterId), key, def);
}

std::int64_t TCounterIniFile::ReadInteger(std::string_view counterId, std::string_view key,
                                          std::int64_t def) const {
    std::shared_lock lock(lock_);
    return ini_.ReadInteger("Counter_" + std::string(counterId), key, def);
}

std::vector<TMeterTypeCounter> MeterTypeCounters(const TIniFileTypes& types, std::int32_t meterType) {
    const std::string section = TIniFileTypes::MeterSection(meterType);
    const auto counters = types.GetCounters(section);
    const auto setups = types.GetSetups(section);
    std::vector<TMeterTypeCounter> out;
    // Entries past kMrapiMaxCounters are dropped without an error, which keeps GetCounterList
    // inside the caller's buffer.
    for (std::size_t i = 0; i < counters.size() && i < kMrapiMaxCounters; ++i) {
        const auto code = TryStrToInt(counters[i]);
        if (!code) throw EMrapiError(kDefinitionCorrupted);
        // A counter without a Setups entry uses its own index. With Counters 5,7,9 and Setups 4,0
        // the setup entries become 4, 0 and 2; surplus Setups entries are never looked at.
        std::int32_t setup = static_cast<std::int32_t>(i);
        if (i < setups.size()) {
            const auto s = TryStrToInt(setups[i]);
            if (!s) throw EMrapiError(kDefinitionCorrupted);
            setup = *s;
        }
        out.push_back({counters[i], *code, setup});
    }
    return out;
}

void FillCounterInfo(const TDefinitionFiles& files, const TMeterTypeCounter& counter, std::int32_t position,
                     TMrapiCounterInfo& info) {
    // Medium is checked before the first write to info, so a counter rejected here leaves its
    // record as it was.
    const auto medium = TryStrToInt(files.counters.ReadString(counter.counterId, "Medium", ""));
    if (!medium) throw EMrapiError(kDefinitionCorrupted);
    info.counterType = counter.code;
    info.position = position;
    info.setupEntry = counter.setupEntry;
    WriteShortString(info.name, files.counters.ReadString(counter.counterId, "Name", ""));
    WriteShortString(info.code, files.counters.ReadString(counter.counterId, "Code", ""));
    WriteShortString(info.description, files.counters.ReadString(counter.counterId, "Description", ""));
    info.medium = *medium;
    info.valueType = files.mediums.GetValueType(*medium);
    info.device = static_cast<std::int32_t>(files.counters.ReadInteger(counter.counterId, "Device", 0));
    info.tariff = static_cast<std::int32_t>(files.counters.ReadInteger(counter.counterId, "Tariff", 0));
    info.storage = static_cast<std::int32_t>(files.counters.ReadInteger(counter.counterId, "Storage", 0));
}

std::int32_t GetCounterList(const TDefinitionFiles& files, std::int32_t meterType, TMrapiCounterInfo* items) {
    // Tested before the definitions are read, so a null buffer is refused even for a meter type
    // that has no counters.
    if (items == nullptr) throw std::invalid_argument("The counter list has no buffer");
    const auto counters = MeterTypeCounters(files.meterTypes, meterType);
    // The loop index serves both as the slot in items and as the reported position, so position
    // always matches the order of the Counters list.
    for (std::size_t i = 0; i < counters.size(); ++i)
        FillCounterInfo(files, counters[i], static_cast<std::int32_t>(i), items[i]);
    return static_cast<std::int32_t>(counters.size());
}

}  // namespace mrapi
