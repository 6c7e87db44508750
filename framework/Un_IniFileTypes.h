// The meter-type reader: amrmtp.rof for one driver.
//
// The file is read again on every call, so edits of driver and meter-type
// keys are seen without reloading the driver; the list of this driver's meter
// types (the Meters key of its section "Driver_$XXXX") is built once at
// creation. A missing file reads as empty. Thread-safe: every member takes the
// reader's read lock, only creation its write lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Pl_IniFile.h"

namespace mrapi {

class TIniFileTypes {
public:
    // Throws EConvertError when an entry of the driver's Meters list is not
    // an integer, EIniFileError when the file exists but cannot be read.
    TIniFileTypes(std::filesystem::path fileName, std::int32_t driverNumber);

    const std::filesystem::path& FileName() const { return fileName_; }
    std::int32_t DriverNumber() const { return driverNumber_; }
    std::string DriverSection() const;  // "Driver_$" and four upper-case hex digits

    std::int32_t MeterTypeCount() const;
    // EListError outside 0..MeterTypeCount()-1.
    std::string MeterTypeName(std::int32_t index) const;
    std::int32_t MeterTypeId(std::int32_t index) const;
    std::int32_t MeterTypeIdOfName(std::string_view name) const;  // -1 when unknown
    std::string MeterTypeNameOfId(std::int32_t number) const;     // empty when unknown

    static std::string MeterSection(std::int32_t number);  // "Meter_$" and four hex digits
    static std::string MeterSuffix(std::int32_t number);   // "$" and four hex digits

    // The ";" lists Counters and Setups of a section (empty when missing).
    std::vector<std::string> GetCounters(std::string_view section) const;
    std::vector<std::string> GetSetups(std::string_view section) const;

    // Keys of section "Meter_" + suffix.
    std::int64_t ReadMeterInteger(std::string_view suffix, std::string_view key, std::int64_t def) const;
    std::string ReadMeterString(std::string_view suffix, std::string_view key, std::string_view def) const;
    // Keys of the driver's own section.
    std::int64_t ReadDriverInteger(std::string_view key, std::int64_t def) const;
    std::string ReadDriverString(std::string_view key, std::string_view def) const;
    // Any key of the file.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;

private:
    struct TMeterType {
        std::string name;
        std::int32_t id;
    };
    platform::TIniFile Read() const;

    const std::filesystem::path fileName_;
    const std::int32_t driverNumber_;
    mutable std::shared_mutex lock_;
    std::vector<TMeterType> meterTypes_;
};

}  // namespace mrapi
