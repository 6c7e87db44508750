// Shared pieces of the list frame and editor tests: a database made by the
// engine with channels, their setup parameters and occurrences, a settings
// file, the main form, and a channel list over a paged model.
#pragma once

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/lists/Un_PagedQuery.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/frames/Fo_Main.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/tests/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace listtest {

// Channels 1..n: NAME "c<id>" (zero-padded, so names sort as ids),
// TYPE id % 3, ACTIVE id % 2.
inline void AddChannels(engine::TDbConnection& db, int n) {
    db.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I+1 FROM N WHERE I<" + std::to_string(n) +
            ") INSERT INTO AMRCHN (ID_CHN, NAME, TYPE, ACTIVE, SYSCHANGED) "
            "SELECT I, printf('c%05d', I), I % 3, I % 2, 'x' FROM N");
}

// The channel list's statement with additional parameter columns, as the
// channel list builds it: names as quoted identifiers and bound values.
inline engine::TPagedSql ChannelSql(const std::vector<std::string>& names) {
    engine::TPagedSql out;
    out.sql = "SELECT CH.ID_CHN, CH.NAME, CH.TYPE, CH.ACTIVE";
    for (std::size_t i = 0; i < names.size(); ++i)
        out.sql += ", T" + std::to_string(i) + ".PARAMVALUE AS " + engine::QuoteSqlIdentifier(names[i]);
    out.sql += " FROM AMRCHN CH";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string t = "T" + std::to_string(i);
        out.sql += " LEFT OUTER JOIN AMRCHNCNF " + t + " ON ((CH.ID_CHN=" + t + ".ID_CHN) AND (" + t +
                   ".PARAMNAME=?" + std::to_string(i + 1) + "))";
        out.params.emplace_back(names[i]);
    }
    return out;
}

inline std::vector<ui::TDbGridColumn> ChannelColumns() {
    return {ui::MakeColumn("cxColId", "ID_CHN", "Id", true), ui::MakeColumn("cxColName", "NAME", "Name"),
            ui::MakeColumn("cxColType", "TYPE", "Type", true), ui::MakeColumn("cxColActive", "ACTIVE", "Active")};
}

struct TListDb : ::testing::Test {
    uitest::TApp app;
    uitest::TempDir dir;
    std::unique_ptr<engine::TDbConnection> db;
    std::unique_ptr<ui::TFoMain> main;

    void SetUp() override {
        ASSERT_TRUE(engine::CreateDatabaseStructure(dir.path));
        db = std::make_unique<engine::TDbConnection>("SeMain", "DbMain", dir.path);
        engine::AppRegistry = std::make_unique<engine::TRovRegCurrentUser>(dir.path / "settings.ini");
        main = std::make_unique<ui::TFoMain>();
    }
    void TearDown() override {
        uitest::Drain();
        main.reset();
        engine::AppRegistry.reset();
        db.reset();
    }
};

// A model over the channels, its query on the fixture's connection.
struct TChannelModel {
    engine::TPagedQuery query;
    ui::TDbGridModel model;
    TChannelModel(engine::TDbConnection& db, std::size_t windowRows = 200, std::size_t maxWindows = 6)
        : query(db, "ID_CHN", windowRows, maxWindows), model(query) {
        model.SetColumns(ChannelColumns());
        model.Reset([this] {
            query.SetSql(ChannelSql({}));
            query.Open();
        });
    }
};

}  // namespace listtest
