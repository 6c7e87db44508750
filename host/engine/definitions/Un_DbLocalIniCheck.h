// Brings the catalogue tables of a database (AMRMDM, AMRUNT, AMRCND, AMRMTP,
// AMRTCH) up to date with the three definition files beside the executables
// and the fixed technology list, every time a database is opened.
//
// New entries are inserted and changed counter definitions updated; what the
// operator set in the tables (counter captions, display units and their
// factors, unit factors edited later, meter-type names) stays. No row is
// ever deleted. A missing file reads as empty and changes nothing.
//
// Each routine runs in one nested transaction on the connection handed in,
// so a file that cannot be read or does not have the expected shape (a code
// that is not an integer, a factor that is not a number) raises
// EDbLocalIniCheckError naming file, section and text, and leaves the tables
// as they were. Main thread, before the scheduler runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "platform/Pl_IniFile.h"

namespace engine {

class TDbConnection;

class EDbLocalIniCheckError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kMediumsFileName = "amrmdm.rof";
inline constexpr std::string_view kCountersFileName = "amrcnd.rof";
inline constexpr std::string_view kMeterTypesFileName = "amrmtp.rof";

// Splits the definition of Unit in section "Medium_" + MediumKey of the
// mediums file: "scale;shift", "MAIN" (scale 1, shift 0, the base unit) or a
// scale alone. True only for "MAIN". Numbers use "." whatever the locale; a
// scale of 0 is refused, as no value could be converted back.
bool ParseUnitDefinition(const platform::TIniFile& mediums, std::string_view mediumKey, std::string_view unit,
                         double& scale, double& shift);
// Appends the AMRUNT row of Unit; true when it is the medium's base unit.
bool AppendUnitDefinition(TDbConnection& db, const platform::TIniFile& mediums, std::string_view mediumKey,
                          std::string_view unit);

// Each returns true when it wrote at least one row.
bool SyncMediumsDefinition(TDbConnection& db, const std::filesystem::path& mediumsFile);
bool SyncCountersDefinition(TDbConnection& db, const std::filesystem::path& countersFile,
                            const std::filesystem::path& mediumsFile);
bool SyncMeterTypesDefinition(TDbConnection& db, const std::filesystem::path& meterTypesFile);
bool SyncTechnologyTable(TDbConnection& db);

// The four in their order over the files of Folder, in one transaction: a
// failure in any of them leaves every table as it was before the call.
bool SyncDefinitionFiles(TDbConnection& db, const std::filesystem::path& folder);

}  // namespace engine
