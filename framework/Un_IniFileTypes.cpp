/*
 * Answers questions about one driver and its meter types from an ini file. The constructor turns
 * the driver's Meters list into name and number pairs, and the lookups by index, name or number
 * use that list alone. The other getters parse the file anew, so two calls in a row may see
 * different contents, and each can throw if the file has become unreadable since creation.
 */
#include "framework/Un_IniFileTypes.h"

#include <cstdio>
#include <mutex>

#include "framework/Un_MrapiErrors.h"
#include "framework/Un_ParamsDescription.h"

namespace mrapi {
namespace {

// Four digits are the minimum, not a limit: 258 gives "0102", 70000 gives "11170", and -1 gives
// "FFFFFFFF" through the unsigned cast.
std::string Hex4(const char* prefix, std::int32_t number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.4X", prefix, static_cast<unsigned>(number));
    return buf;
}

}  // namespace

TIniFileTypes::TIniFileTypes(std::filesystem::path fileName, std::int32_t driverNumber)
    : fileName_(std::move(fileName)), driverNumber_(driverNumber) {
    std::unique_lock lock(lock_);
    const platform::TIniFile ini = Read();
    // The entry's text serves twice: as a number for the id, and unchanged as the key of its name
    // in section Meters. The spelling must therefore match in both places; without such a key the
    // type is still listed, with an empty name.
    for (const std::string& entry : ReadCommaText(ini.ReadString(DriverSection(), "Meters", ""), ';')) {
        const std::int32_t id = StrToInt(entry);
        meterTypes_.push_back({ini.ReadString("Meters", entry, ""), id});
    }
}

// Takes no lock itself; callers already hold lock_, and a shared_mutex must not be locked again by
// the thread that owns it.
platform::TIniFile TIniFileTypes::Read() const { return platform::TIniFile::Load(fileName_); }

std::string TIniFileTypes::DriverSection() const { return Hex4("Driver_$", driverNumber_); }
std::string TIniFileTypes::MeterSection(std::int32_t number) { return Hex4("Meter_$", number); }
std::string TIniFileTypes::MeterSuffix(std::int32_t number) { return Hex4("$", number); }

std::int32_t TIniFileTypes::MeterTypeCount() const {
    std::shared_lock lock(lock_);
    return static_cast<std::int32_t>(meterTypes_.size());
}

std::string TIniFileTypes::MeterTypeName(std::int32_t index) const {
    std::shared_lock lock(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= meterTypes_.size())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return meterTypes_[static_cast<std::size_t>(index)].name;
}

std::int32_t TIniFileTypes::MeterTypeId(std::int32_t index) const {
    std::shared_lock lock(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= meterTypes_.size())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return meterTypes_[static_cast<std::size_t>(index)].id;
}

std::int32_t TIniFileTypes::MeterTypeIdOfName(std::string_view name) const {
    std::shared_lock lock(lock_);
    // With duplicate names the first entry of the driver's list wins.
    for (const auto& t : meterTypes_)
        if (platform::SameName(t.name, name)) return t.id;
    return -1;
}

std::string TIniFileTypes::MeterTypeNameOfId(std::int32_t number) const {
    std::shared_lock lock(lock_);
    for (const auto& t : meterTypes_)
        if (t.id == number) return t.name;
    // An empty answer can also mean a listed type that has no name in the file.
    return {};
}

std::vector<std::string> TIniFileTypes::GetCounters(std::string_view section) const {
    std::shared_lock lock(lock_);
    // Expects the whole section name, as MeterSection or DriverSection builds it, not the bare
    // suffix that the ReadMeter functions take.
    return ReadCommaText(Read().ReadString(section, "Counters", ""), ';');
}

std::vector<std::string> TIniFileTypes::GetSetups(std::string_view section) const {
    std::shared_lock lock(lock_);
    return ReadCommaText(Read().ReadString(section, "Setups", ""), ';');
}

std::int64_t TIniFileTypes::ReadMeterInteger(std::string_view suffix, std::string_view key,
                                             std::int64_t def) const {
    std::shared_lock lock(lock_);
    // Suffix "$0102" reads section "Meter_$0102", so the result of MeterSuffix fits here directly.
    return Read().ReadInteger("Meter_" + std::string(suffix), key, def);
}

std::string TIniFileTypes::ReadMeterString(std::string_view suffix, std::string_view key,
                                           std::string_view def) const {
    std::shared_lock lock(lock_);
    return Read().ReadString("Meter_" + std::string(suffix), key, def);
}

std::int64_t TIniFileTypes::ReadDriverInteger(std::string_view key, std::int64_t def) const {
    std::shared_lock lock(lock_);
    return Read().ReadInteger(DriverSection(), key, def);
}

std::string TIniFileTypes::ReadDriverString(std::string_view key, std::string_view def) const {
    std::shared_lock lock(lock_);
    return Read().ReadString(DriverSection(), key, def);
}

std::string TIniFileTypes::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    std::shared_lock lock(lock_);
    return Read().ReadString(section, key, def);
}

}  // namespace mrapi
