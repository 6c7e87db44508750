// The layout of the local database and the rules that make a folder one.
//
// A database folder holds AMR.db with the 29 tables of LocalTableNames, the
// per-database ini file AMR.CFG, the subfolders log, rdt, evn, pictures and
// expset, and the archive files evn/archive.db and rdt/archive.db.
//
// Column types keep the names of the original engine (SMALLINT, WORD,
// INTEGER, FLOAT, BOOLEAN, TIMESTAMP, CHARACTER(n)); SQLite gives them its
// usual affinities. Booleans are 0/1, times are text through Un_DbTime,
// auto-increment keys are INTEGER PRIMARY KEY AUTOINCREMENT. Indexes on the
// texts looked up without case (condition names, sites, customer names,
// tours) use COLLATE NOCASE; indexes on numbers and times compare plainly, so
// that plain comparisons use them. The indexes of the points' and channels'
// flags (ACTIVE, RMTVISIBLE, TOURVISIBLE) stay COLLATE NOCASE, out of the
// planner's reach: without statistics it would take them over a table scan,
// though a flag matches most rows. No foreign keys: deletes cascade by
// hand. Every writer sets SYSCHANGED (AMRCND: SYCHANGED) to the UTC time of
// each insert and update; the schema has no default for it on purpose.
//
// Every statement is "IF NOT EXISTS", so running the script over an empty
// half-made database only adds what is missing.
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
// Besides the imported fields each row keeps its file line (LINENO) and,
// for a line that could not be read, the reason it is ignored (IGNORED).
std::vector<std::string> WorkImportTableScript();

enum class TDatabaseFolderState { Opened, Created, Completed };

// Makes Folder a whole database or says why it cannot be one. Creates Folder
// (with missing parents), its subfolders, the archive files and the version
// entry of AMR.CFG; the tables are made in one transaction, so a folder is
// never left half-made. A file whose local tables are incomplete is
// completed when none of them holds a row (Completed); with rows it is left
// as it is. Every refusal throws EDbLocalStructError naming the file and
// SQLite's cause (read-only, malformed, not a database, missing tables); an
// existing file is never overwritten. A folder that cannot be created or an
// AMR.CFG that cannot be written throws their own errors. Indexes that an
// earlier schema made with another collation on the same columns, in AMR.db
// and in the archive files' day tables, are made anew once (one transaction
// per file).
TDatabaseFolderState PrepareDatabaseStructure(const std::filesystem::path& folder);

// PrepareDatabaseStructure with the database's refusals as false.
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
