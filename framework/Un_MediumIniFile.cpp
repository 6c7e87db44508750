/*
 * Looks up the value type, name and chosen unit of a medium in an ini file held in memory. The
 * three getters build the same key from the medium's number and differ in the section they read.
 * Later edits of the file are seen only by a new object.
 */
#include "framework/Un_MediumIniFile.h"

#include <cstdio>
#include <mutex>


namespace mrapi {

TMediumIniFile::TMediumIniFile(const std::filesystem::path& fileName) : ini_(platform::TIniFile::Load(fileName)) {}

std::string TMediumIniFile::MediumKey(std::int32_t medium) {
    char buf[16];
    // Medium 259 becomes "$0103".
    std::snprintf(buf, sizeof buf, "$%.4X", static_cast<unsigned>(medium));
    return buf;
}

std::uint8_t TMediumIniFile::GetValueType(std::int32_t medium) const {
    std::shared_lock lock(lock_);
    return static_cast<std::uint8_t>(ini_.ReadInteger("ValueType", MediumKey(medium), 0));
}

std::string TMediumIniFile::GetMediumName(std::int32_t medium) const {
    std::shared_lock lock(lock_);
    return ini_.ReadString("Mediums", MediumKey(medium), "");
}

std::string TMediumIniFile::GetSelectedUnit(std::int32_t medium) const {
    std::shared_lock lock(lock_);
    std::string unit = ini_.ReadString("Selected", MediumKey(medium), "");
    // Five characters, not five bytes: units such as "m³/h" carry multi-byte characters.
    std::size_t bytes = 0;
    // Each pass takes one lead byte and the UTF-8 continuation bytes (10xxxxxx) after it. "m³/h"
    // has 4 characters in 5 bytes and stays whole; "m³/h/x" is cut to "m³/h/", 6 bytes.
    for (int chars = 0; chars < 5 && bytes < unit.size(); ++chars) {
        ++bytes;
        while (bytes < unit.size() && (static_cast<unsigned char>(unit[bytes]) & 0xC0) == 0x80) ++bytes;
    }
    unit.resize(bytes);
    return unit;
}

}  // namespace mrapi
