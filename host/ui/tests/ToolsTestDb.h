// The database of the tool-window tests: a folder with the engine's schema,
// per-test settings, the main data module on it, and these rows:
// - mediums Electricity (base Wh; Wh, kWh, MWh), Water (base m3; m3, l),
//   Gas (base m3 only), Heat (base GJ, no unit rows) and Text (no base);
// - counter definitions 8, 64, 65, 66 (Electricity), 70, 71 (Water),
//   4096 (Text);
// - points 1 (counters 8, 64, 65), 2 (70, 71) and 3 (8, 4096), each with a
//   current meter; 8 and 70 are first counters.
// Notifications posted by the engine are recorded.
#pragma once

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/settings/Unit_PlxUtils.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/tests/UiTestSupport.h"
#include "platform/Pl_Library.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace uitest {

// Keeps only the message numbers; both arguments of a post are dropped. The mutex guards the list
// in posting and in reading, so a post from an engine thread cannot disturb a test that is
// reading.
struct TRecordingNotifier : engine::IMainFormNotifier {
    std::mutex lock;
    std::vector<std::uint32_t> posted;
    void PostMessage(std::uint32_t msg, std::intptr_t, std::intptr_t) override {
        std::lock_guard g(lock);
        posted.push_back(msg);
    }
    // Removal is ignored on purpose of the record: a message withdrawn after posting still counts
    // as posted.
    void RemovePendingMessages(engine::TWindowHandle, std::uint32_t) override {}
    // Filters the record by the given numbers, keeping posting order and repeats: after posts 5,
    // 7, 5, asking for 5 gives 5, 5. The result is a copy made under the lock, so later posts do
    // not change it.
    std::vector<std::uint32_t> Of(std::initializer_list<std::uint32_t> msgs) {
        std::lock_guard g(lock);
        std::vector<std::uint32_t> out;
        for (std::uint32_t m : posted)
            if (std::find(msgs.begin(), msgs.end(), m) != msgs.end()) out.push_back(m);
        return out;
    }
};

// One shown box.
struct TShownBox {
    ui::TBoxKind kind;
    std::string text;
};

// Construction builds the whole environment and destruction takes it down in dependency order. The
// engine's notifier, its settings object and the box hook are global, so two of these objects must
// not be alive at once.
class TToolsDb {
public:
    TempDir dir;
    // Initialised from dir, which therefore has to stay declared above it. That order also makes
    // dir go last, removing the folder after the database is closed.
    std::filesystem::path folder = dir.path / "db";
    std::unique_ptr<engine::TDmMain> dm;
    TRecordingNotifier notifier;
    std::vector<TShownBox> boxes;
    bool answer = true;  // to questions

    TToolsDb() {
        App();
        std::filesystem::create_directories(dir.path / "config");
        // Must come before the settings object below, which is made without a path and so depends
        // on the environment for its place.
        setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
        engine::InitApplicationInfo(platform::ExecutablePath());
        engine::AppRegistry = std::make_unique<engine::TRovRegCurrentUser>();
        // The schema has to exist before the data module opens the folder. A constructor cannot
        // use the ASSERT macros, so a failure is recorded here and construction goes on.
        EXPECT_TRUE(engine::CreateDatabaseStructure(folder));
        dm = std::make_unique<engine::TDmMain>(folder);
        // The quotes are part of the value, since it is pasted into the statements as an SQL
        // literal.
        const std::string t = "'2024-01-05 10:00:00.000'";
        // Inserts without a column list must give one value for each table column in schema order,
        // so a schema change has to be followed here. The unit factor converts to the base unit: 1
        // kWh is 1000 Wh, and 5 l at 0.001 are 0.005 m3.
        for (const std::string& sql : {
                 "INSERT INTO AMRMDM VALUES (1, 'Electricity', 0, 'Wh', NULL, " + t + ")",
                 "INSERT INTO AMRMDM VALUES (2, 'Water', 0, 'm3', 'cold and warm', " + t + ")",
                 "INSERT INTO AMRMDM VALUES (3, 'Text', 2, NULL, NULL, " + t + ")",
                 "INSERT INTO AMRMDM VALUES (4, 'Gas', 0, 'm3', NULL, " + t + ")",
                 "INSERT INTO AMRMDM VALUES (5, 'Heat', 0, 'GJ', NULL, " + t + ")",
                 "INSERT INTO AMRUNT VALUES (1, 'Wh', 1, 0, " + t + ")",
                 "INSERT INTO AMRUNT VALUES (1, 'kWh', 1000, 0, " + t + ")",
                 "INSERT INTO AMRUNT VALUES (1, 'MWh', 1000000, 0, " + t + ")",
                 "INSERT INTO AMRUNT VALUES (2, 'm3', 1, 0, " + t + ")",
                 "INSERT INTO AMRUNT VALUES (2, 'l', 0.001, 0, " + t + ")",
                 "INSERT INTO AMRUNT VALUES (4, 'm3', 1, 0, " + t + ")",
                 "INSERT INTO AMRCND VALUES (8, 1, 'AE', 'Active Energy Total', NULL, 0, " + t + ", 'kWh', 1000, 0)",
                 "INSERT INTO AMRCND VALUES (64, 1, 'AE1', 'Active Energy Tariff 1', 'Day', 0, " + t +
                     ", 'kWh', 1000, 0)",
                 "INSERT INTO AMRCND VALUES (65, 1, 'AE2', 'Active Energy Tariff 2', NULL, 0, " + t + ", 'Wh', 1, 0)",
                 "INSERT INTO AMRCND VALUES (66, 1, 'AE3', 'Active Energy Tariff 3', NULL, 100, " + t +
                     ", 'Wh', 1, 0)",
                 "INSERT INTO AMRCND VALUES (70, 2, 'VOL', 'Volume', 'Cold water', 0, " + t + ", 'm3', 1, 0)",
                 "INSERT INTO AMRCND VALUES (71, 2, 'VOL2', 'Volume 2', NULL, 0, " + t + ", 'l', 0.001, 0)",
                 "INSERT INTO AMRCND VALUES (4096, 3, 'FAB', 'Fabrication Number', NULL, 0, " + t + ", NULL, 1, 0)",
                 "INSERT INTO AMRCHN (ID_CHN, NAME, ST_ERROR, SYSCHANGED) VALUES (1, 'C1', 0, " + t + ")",
             })
            Db().Exec(sql);
        // The points refer to channel 1 and to the counter definitions, so they come after those
        // rows.
        AddPoint(1, {8, 64, 65});
        AddPoint(2, {70, 71});
        AddPoint(3, {8, 4096});
        engine::SetMainFormNotifier(&notifier);
        // Only a question returns the answer member; the other kinds return true. With answer
        // false, a question gives false while an error box still gives true. The member is read at
        // each box, so a test can change it between steps.
        ui::DialogBoxes().Show = [this](QWidget*, ui::TBoxKind kind, const QString& text) {
            boxes.push_back({kind, text.toStdString()});
            return kind != ui::TBoxKind::Question || answer;
        };
    }
    ~TToolsDb() {
        // The notifier and the box hook point into this object, so both are withdrawn before its
        // members go. The data module closes before the settings are released, and the final drain
        // handles events still queued.
        engine::SetMainFormNotifier(nullptr);
        ui::ResetDialogBoxes();
        dm.reset();
        engine::AppRegistry.reset();
        Drain();
    }

    engine::TDbConnection& Db() { return dm->DbMain(); }

    // One number serves as point, meter and ID_MSTMTP key, so a test can look up any of them by
    // the point's id.
    void AddPoint(int id, const std::vector<int>& counterDefinitions) {
        const std::string s = std::to_string(id);
        const std::string t = "'2024-01-05 10:00:00.000'";
        Db().Exec("INSERT INTO AMRMST (ID_MST, SITE, ID_CHN, SYSCHANGED) VALUES (" + s + ", 'S" + s + "', 1, " + t +
                  ")");
        Db().Exec("INSERT INTO AMRMSTMTP VALUES (" + s + ", " + s + ", 810, " + t + ")");
        Db().Exec("INSERT INTO AMRMTR (ID_MTR, ID_MSTMTP, RE_MTR, SYSCHANGED) VALUES (" + s + ", " + s + ", 'M" + s +
                  "', " + t + ")");
        // The list order becomes CNTORD, counted from 1: for {8, 64, 65}, definition 8 gets 1, 64
        // gets 2 and 65 gets 3.
        int order = 1;
        for (int cnd : counterDefinitions)
            Db().Exec("INSERT INTO AMRCNT (ID_CND, ID_MSTMTP, CNTORD, ACTIVE, SYSCHANGED) VALUES (" +
                      std::to_string(cnd) + ", " + s + ", " + std::to_string(order++) + ", 1, " + t + ")");
    }

    // Reads the first column of the first row; the two markers keep a missing row apart from a
    // stored null.
    std::string Text(const std::string& sql) {
        SQLite::Statement st(Db().Db(), sql);
        if (!st.executeStep()) return "<no row>";
        if (st.getColumn(0).isNull()) return "<null>";
        return st.getColumn(0).getString();
    }
    // A missing row and a null both give -999; use Text where the difference matters.
    double Real(const std::string& sql) {
        SQLite::Statement st(Db().Db(), sql);
        if (!st.executeStep() || st.getColumn(0).isNull()) return -999;
        return st.getColumn(0).getDouble();
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> out;
        for (const auto& b : boxes) out.push_back(b.text);
        return out;
    }
};

// Saves a picture of the window (offscreen) for a look at it.
inline void SavePicture(QWidget& w, const std::string& name) {
    // Does nothing unless the variable is set. The folder must already exist, because saving does
    // not create it.
    if (const char* dir = std::getenv("VTR_UI_PICTURES")) w.grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

}  // namespace uitest
