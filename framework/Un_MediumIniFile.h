// The medium reader: amrmdm.rof, loaded into memory at creation (a missing
// file reads as empty). Thread-safe: every member takes the read lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <string>

#include "platform/Pl_IniFile.h"

namespace mrapi {

class TMediumIniFile {
public:
    explicit TMediumIniFile(const std::filesystem::path& fileName);  // EIniFileError when unreadable

    // Section ValueType, key "$XXXX"; 0 when missing or not a number.
    std::uint8_t GetValueType(std::int32_t medium) const;
    // Section Mediums; empty when missing.
    std::string GetMediumName(std::int32_t medium) const;
    // Section Selected, cut to the 5 characters a unit field holds.
    std::string GetSelectedUnit(std::int32_t medium) const;

    static std::string MediumKey(std::int32_t medium);  // "$" and four upper-case hex digits

private:
    mutable std::shared_mutex lock_;
    platform::TIniFile ini_;
};

}  // namespace mrapi
