// Names of the local database: its files, subfolders and the 29 tables.
#pragma once

#include <array>
#include <string_view>

namespace engine {

// The tables of a database folder, in their fixed order. The first one's
// presence makes a folder an existing database.
inline constexpr std::array<std::string_view, 29> LocalTableNames = {
    "AMRCNT", "AMRCND",    "AMREVN",    "AMRGRP",    "AMRGRPMST", "AMRCHN", "AMRCHNCNF", "AMRCHR",
    "AMRCHRCND", "AMRCHROBJ", "AMRMDM", "AMRMST",    "AMRMSTCNF", "AMRMSTINF", "AMRMSTMTP", "AMRMTP",
    "AMRMTR", "AMRPCH",    "AMRRCV",    "AMRRDH",    "AMRRDT",    "AMRTCH", "AMRTH1",    "AMRTH2",
    "AMRTSK", "AMRTSKCNF", "AMRTSKMST", "AMRTSKOBJ", "AMRUNT"};

// The file of the tables, the per-database ini file, and the subfolders.
inline constexpr std::string_view kDatabaseFileName = "AMR.db";
inline constexpr std::string_view kDatabaseConfigFileName = "AMR.CFG";
inline constexpr std::array<std::string_view, 5> kDatabaseSubfolders = {"log", "rdt", "evn", "pictures", "expset"};

// The archive day tables live in one file per archive folder, attached to
// every connection under the folder's name as schema.
inline constexpr std::string_view kArchiveFileName = "archive.db";
inline constexpr std::string_view kEventArchiveSchema = "evn";
inline constexpr std::string_view kReadoutArchiveSchema = "rdt";

// The import work table, kept in each connection's temporary schema.
inline constexpr std::string_view kWorkImportTable = "AMRWIMP";

// The reading technologies of AMRTCH: ID_TCH 1..7 in order.
struct TTechnologyName {
    std::string_view name;
    std::string_view description;
};
inline constexpr std::array<TTechnologyName, 7> TechnologyNames = {{
    {"Manual", "channel 1"},
    {"TTL - MBUS (IEC 870)", "channel 2"},
    {"232 - MBUS (IEC 870)", "channel 3"},
    {"HandTrack", "channel 4"},
    {"TTL - ZVEI (IEC 1107)", "channel 5"},
    {"232 - ZVEI (IEC 1107)", "channel 6"},
    {"Sensus", "channel 7"},
}};

// True when name is one of LocalTableNames (case-sensitive, as stored).
bool IsLocalTableName(std::string_view name);

}  // namespace engine
