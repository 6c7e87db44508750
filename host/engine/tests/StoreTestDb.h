// A database folder in a fresh temp folder with the engine's schema and the
// catalogue rows the readout store needs: an electricity medium whose base
// unit is Wh (kWh scales by 1000), a water medium in m3 and a text medium;
// one channel and one metering point of meter type 810.
#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "framework/Un_MrapiStrings.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/base/Un_Messages.h"

namespace storetest {

namespace fs = std::filesystem;

// Owns one uniquely named folder: the constructor creates it and the destructor deletes it with
// all its contents. Don't copy an instance, since the first copy destroyed would delete the folder
// under the other.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string and not
        // a literal.
        std::string t = (fs::temp_directory_path() / "storeXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Stands in for the main form and records what is posted. The lock lets a test call Has while
// another thread posts.
struct RecordingNotifier : engine::IMainFormNotifier {
    std::mutex lock;
    std::vector<std::tuple<std::uint32_t, std::intptr_t, std::intptr_t>> posted;
    void PostMessage(std::uint32_t msg, std::intptr_t w, std::intptr_t l) override {
        std::lock_guard g(lock);
        posted.emplace_back(msg, w, l);
    }
    // Nothing is taken out of posted, so a message stays visible to Has until the fixture is
    // destroyed.
    void RemovePendingMessages(engine::TWindowHandle, std::uint32_t) override {}
    // Looks only at WM_AMR_DATACHANGED messages, with the kind in w and the id in l. It tells that
    // such a message came, not how often or in which order.
    bool Has(std::intptr_t kind, std::intptr_t id) {
        std::lock_guard g(lock);
        for (const auto& [m, w, l] : posted)
            if (m == engine::WM_AMR_DATACHANGED && w == kind && l == id) return true;
        return false;
    }
};

// The quotes are part of the value, so it is concatenated into SQL as a finished text literal.
inline constexpr const char* kT = "'2024-01-05 10:00:00.000'";

// SetUp builds the database and installs the notifier, and TearDown undoes both in reverse. The
// helpers below add points and read back single values over the same connection.
class StoreDb : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp at once and gtest skips the test body; TearDown still
        // runs and copes with a null db.
        ASSERT_TRUE(engine::CreateDatabaseStructure(dir.path / "db"));
        db = std::make_unique<engine::TDbConnection>("SeTest", "DbTest", dir.path / "db");
        const std::string t = kT;
        // The inserts without a column list depend on the number and order of the table's columns,
        // so a schema change must be followed here. Definitions 64 and 65 differ in unit on
        // purpose of scaling: 64 is in kWh with factor 1000, 65 in Wh with factor 1.
        for (const std::string& sql : {
                 "INSERT INTO AMRMDM VALUES (1, 'Electricity', 0, 'Wh', NULL, " + t + ")",
                 "INSERT INTO AMRMDM VALUES (2, 'Water', 0, 'm3', NULL, " + t + ")",
                 "INSERT INTO AMRMDM VALUES (3, 'Text', 2, NULL, NULL, " + t + ")",
                 "INSERT INTO AMRUNT VALUES (1, 'Wh', 1, 0, " + t + ")",
                 "INSERT INTO AMRUNT VALUES (1, 'kWh', 1000, 0, " + t + ")",
                 "INSERT INTO AMRUNT VALUES (2, 'm3', 1, 0, " + t + ")",
                 "INSERT INTO AMRUNT VALUES (2, 'l', 0.001, 0, " + t + ")",
                 "INSERT INTO AMRCND VALUES (8, 1, 'AE', 'Active Energy Total', NULL, 0, " + t + ", 'kWh', 1000, 0)",
                 "INSERT INTO AMRCND VALUES (64, 1, 'AE1', 'Active Energy Tariff 1', 'Day', 0, " + t +
                     ", 'kWh', 1000, 0)",
                 "INSERT INTO AMRCND VALUES (65, 1, 'AE2', 'Active Energy Tariff 2', NULL, 0, " + t + ", 'Wh', 1, 0)",
                 "INSERT INTO AMRCND VALUES (70, 2, 'VOL', 'Volume', 'Cold water', 0, " + t + ", 'm3', 1, 0)",
                 "INSERT INTO AMRCND VALUES (4096, 3, 'FAB', 'Fabrication Number', NULL, 0, " + t + ", NULL, 1, 0)",
                 "INSERT INTO AMRCHN (ID_CHN, NAME, ST_ERROR, SYSCHANGED) VALUES (1, 'C1', 0, " + t + ")",
                 "INSERT INTO AMRMST (ID_MST, SITE, ID_CHN, SYSCHANGED) VALUES (1, 'S1', 1, " + t + ")",
                 "INSERT INTO AMRMSTCNF VALUES (1, 0, 2, 'Meter type', '810', " + t + ")",
             })
            db->Exec(sql);
        // Only the address is handed over, so TearDown has to withdraw it before the fixture's
        // notifier is destroyed.
        engine::SetMainFormNotifier(&notifier);
    }
    void TearDown() override {
        engine::SetMainFormNotifier(nullptr);
        db.reset();
    }

    // Adds metering point id with a current meter (ID_MTR = ID_MSTMTP = id)
    // whose counters have the given definitions, CNTORD 1, 2, ...
    void AddPointWithCounters(int id, const std::vector<int>& counterDefinitions) {
        // One number serves as every id and in the names: id 7 with {8, 64} gives site S7, meter
        // M7 and the counters 8 (CNTORD 1) and 64 (CNTORD 2). SetUp already uses id 1.
        const std::string s = std::to_string(id);
        const std::string t = kT;
        db->Exec("INSERT INTO AMRMST (ID_MST, SITE, ID_CHN, SYSCHANGED) VALUES (" + s + ", 'S" + s + "', 1, " + t +
                 ")");
        db->Exec("INSERT INTO AMRMSTMTP VALUES (" + s + ", " + s + ", 810, " + t + ")");
        db->Exec("INSERT INTO AMRMTR (ID_MTR, ID_MSTMTP, RE_MTR, SYSCHANGED) VALUES (" + s + ", " + s + ", 'M" + s +
                 "', " + t + ")");
        int order = 1;
        for (int cnd : counterDefinitions)
            db->Exec("INSERT INTO AMRCNT (ID_CND, ID_MSTMTP, CNTORD, ACTIVE, SYSCHANGED) VALUES (" +
                     std::to_string(cnd) + ", " + s + ", " + std::to_string(order++) + ", 1, " + t + ")");
    }

    // Returns -999 both for no row and for NULL, so it suits only queries whose real result can't
    // be -999.
    std::int64_t Int(const std::string& sql) {
        SQLite::Statement st(db->Db(), sql);
        if (!st.executeStep() || st.getColumn(0).isNull()) return -999;
        return st.getColumn(0).getInt64();
    }
    double Real(const std::string& sql) {
        SQLite::Statement st(db->Db(), sql);
        if (!st.executeStep() || st.getColumn(0).isNull()) return -999;
        return st.getColumn(0).getDouble();
    }
    // Unlike Int and Real, this keeps a missing row and a NULL apart.
    std::string Text(const std::string& sql) {
        SQLite::Statement st(db->Db(), sql);
        if (!st.executeStep()) return "<no row>";
        if (st.getColumn(0).isNull()) return "<null>";
        return st.getColumn(0).getString();
    }

    // Declared first and so destroyed last: the folder is removed only after the connection is
    // gone.
    TempDir dir;
    std::unique_ptr<engine::TDbConnection> db;
    RecordingNotifier notifier;
};

}  // namespace storetest
