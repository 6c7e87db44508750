// The data module of a record editor: a database connection of its own on
// the editor's database folder, under names no other open editor uses
// ("SeDetails"/"DbMain" + the local time "DDMMHHNNSSZZZ" + a counter from 1,
// the counter raised until the name is free), so that two editors opened in
// the same millisecond still differ. A new record's id is the one its INSERT
// gave, never a MAX read afterwards (another session may insert in between).
// Main thread of its editor; SQLite's exceptions pass through.
#pragma once

#include "host/engine/database/Dm_ReadersMain.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_NameLease.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class TDmAMRDetail {
public:
    explicit TDmAMRDetail(const std::filesystem::path& databaseFolder);
    virtual ~TDmAMRDetail();
    TDmAMRDetail(const TDmAMRDetail&) = delete;
    TDmAMRDetail& operator=(const TDmAMRDetail&) = delete;

    const std::string& SessionName() const { return session_.Name(); }
    const std::string& DatabaseName() const { return database_.Name(); }
    engine::TDbConnection& SeDetails() { return *db_; }

    // Runs the INSERT (bound values, with the record-lock retry) and gives
    // the new row's id.
    std::int64_t InsertRecord(const std::string& sql, const std::vector<engine::TDbValue>& params);
    // Runs a statement without rows; the number of changed rows.
    int Execute(const std::string& sql, const std::vector<engine::TDbValue>& params);
    engine::TRowSet Read(const std::string& sql, const std::vector<engine::TDbValue>& params = {});

    // The local time as "DDMMHHNNSSZZZ"; tests fix it.
    static std::function<std::string()> TimeStamp;

private:
    engine::TNameLease session_;
    engine::TNameLease database_;
    std::unique_ptr<engine::TDbConnection> db_;
};

}  // namespace ui
