// The layout of the local database and the rules that make a folder one.
//
// A database folder holds AMR.db with the 29 tables of LocalTableNames, the
// per-database ini file AMR.CFG, the subfolders log, rdt, evn, pictures and
// expset, and the archive files evn/archive.db and rdt/archive.db.
//
// Column types keep the names of the original engine (SMALLINT, WORD,
// INTEGER, FLOAT, BOOLEAN, TIMESTAMP, CHARACTER(n)); SQLite gives them its
// usual affinities. Booleans are 0/1, times are text through Un_DbTime,
// auto-increment keys are INTEGER PRIMARY KEY AUTOINCREMENT. Indexes marked
// case-insensitive use COLLATE NOCASE. No foreign keys: deletes cascade by
// hand. Every writer sets SYSCHANGED (AMRCND: SYCHANGED) to the UTC time of
// each insert and update; the schema has no default for it on purpose.
//
// Every statement is "IF NOT EXISTS", so running the script over a complete
// or half-made database only adds what is missing.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class EDbLocalStructError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The CREATE TABLE and CREATE INDEX statements of one table of
// LocalTableNames; throws EDbLocalStructError for any other name.
std::vector<std::string> TableScript(std::string_view table);

// The script of the import work table, for the connection's temp schema.
std::vector<std::string> WorkImportTableScript();

// Creates Folder (with missing parents) and its subfolders, every missing
// table with its indexes, the archive files, and the version entry of
// AMR.CFG. A database error returns false (tables already made stay); any
// other failure (a folder that cannot be created, AMR.CFG not writable) throws.
bool CreateDatabaseStructure(const std::filesystem::path& folder);

// Writes [Database] Version=1 into Folder's AMR.CFG, keeping the other sections.
void WriteDatabaseVersion(const std::filesystem::path& folder);

// Creates the subfolders of a database folder that are missing.
void CreateDatabaseSubfolders(const std::filesystem::path& folder);

// True when Folder's AMR.db is a database file holding the table Table.
// Never creates or changes anything; a missing or foreign file gives false.
bool FolderHasTable(const std::filesystem::path& folder, std::string_view table);

// A folder is an existing database when it has the first table of LocalTableNames.
bool IsDatabaseFolder(const std::filesystem::path& folder);

}  // namespace engine
