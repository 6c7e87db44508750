/*
 * Runs the database check window on database files: one damaged on purpose, one that can't be
 * opened and one intact. MakeDamagedDatabase builds the first by filling two tables and then
 * changing the file behind the database layer. Two tests call TiMainTimer directly and look at the
 * finished window after it returns; the third opens the modal dialog and closes it once Close is
 * enabled.
 */
#include "host/ui/tools/Di_DataCheck.h"

#include "host/engine/archives/Un_DataCheck.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/ui/tests/ToolsTestDb.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace engine;
using namespace ui;
using namespace uitest;

namespace {

// A database of the real schema with rows in two tables; the index on the
// points no longer matches its rows (repairable) and the meter types'
// table has garbage over its root page (not repairable).
void MakeDamagedDatabase(const fs::path& folder) {
    ASSERT_TRUE(CreateDatabaseStructure(folder));
    {
        TDbConnection conn("SeTest", "DbTest", folder);
        TNestedTransaction tr(conn);
        for (int i = 0; i < 300; ++i) {
            // SITE counts up while SITENO counts down, from S0 with N1000 to S299 with N701, so
            // the two columns don't sort the rows alike.
            conn.Exec("INSERT INTO AMRMST (SITE, SITENO, SYSCHANGED) VALUES ('S" + std::to_string(i) + "', 'N" +
                      std::to_string(1000 - i) + "', '2024-01-05 10:00:00.000')");
            conn.Exec("INSERT INTO AMRMTP (ID_MTP, NAME, SYSCHANGED) VALUES (" + std::to_string(i) + ", 'T" +
                      std::to_string(i) + "', '2024-01-05 10:00:00.000')");
        }
        tr.Commit();
    }
    const fs::path file = folder / "AMR.db";
    int root = 0, pageSize = 0;
    {
        SQLite::Database db(file, SQLite::OPEN_READWRITE);
        // Rewriting the definition in sqlite_master changes its text alone; the index entries stay
        // as they were built, so they no longer fit the column it names.
        db.exec("PRAGMA writable_schema=ON;"
                "UPDATE sqlite_master SET sql='CREATE INDEX I_MST_SITE ON AMRMST (SITENO COLLATE NOCASE)' "
                "WHERE name='I_MST_SITE';"
                "PRAGMA writable_schema=OFF;");
        root = db.execAndGet("SELECT rootpage FROM sqlite_master WHERE name='AMRMTP'").getInt();
        pageSize = db.execAndGet("PRAGMA page_size").getInt();
    }
    // Opening for both reading and writing keeps the file's content; output alone would truncate
    // it.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    // Pages count from 1, so page root starts at (root - 1) * pageSize. With root 5 and 4096-byte
    // pages, writing starts at 16392 and covers 4080 bytes, leaving 8 untouched at each end of the
    // page.
    f.seekp(static_cast<std::streamoff>(root - 1) * pageSize + 8);
    const std::string junk(static_cast<std::size_t>(pageSize) - 16, '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

QStringList Lines(const TDiDataCheck& d) { return d.MeMain->toPlainText().split('\n'); }

TEST(DataCheckWindow, ADamagedDatabaseIsCheckedTableByTable) {
    App();
    TempDir dir;
    MakeDamagedDatabase(dir.path);
    TDataCheck check(dir.path, false, true);
    TDiDataCheck d(check);
    d.show();
    EXPECT_EQ(d.windowTitle().toStdString(), "Database check");
    EXPECT_FALSE(d.BtnClose->isEnabled());
    // While the check runs, Close stays disabled and the window cannot be left.
    int closable = 0, steps = 0;
    // The handler already set is kept and called at the end of the wrapper, so its work still
    // happens at each step.
    auto finish = check.OnCheckStepFinish;
    check.OnCheckStepFinish = [&](TDataCheck& c) {
        ++steps;
        if (d.BtnClose->isEnabled()) ++closable;
        d.reject();
        finish(c);
    };
    d.TiMainTimer();
    SavePicture(d, "datacheck");
    // One table is repaired but the other can't be, so the overall result is false.
    EXPECT_FALSE(d.Result());
    EXPECT_EQ(steps, static_cast<int>(check.TableList().size()));
    EXPECT_EQ(closable, 0);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.PBTotal->maximum(), static_cast<int>(check.TableList().size()));
    EXPECT_EQ(d.PBTotal->value(), d.PBTotal->maximum());
    EXPECT_EQ(d.PBOneTable->value(), d.PBOneTable->maximum());
    EXPECT_TRUE(d.BtnClose->isEnabled());
    // Without an active window no widget has the focus, which is accepted too.
    EXPECT_TRUE(d.BtnClose->hasFocus() || QApplication::focusWidget() == nullptr);

    const QStringList lines = Lines(d);
    for (const TCheckTable& t : check.TableList())
        EXPECT_TRUE(lines.contains(QString::fromStdString("Verifying table " + t.QualifiedName())))
            << t.QualifiedName();
    EXPECT_TRUE(lines.contains("Repairing table main.AMRMST"));
    EXPECT_TRUE(lines.contains("main.AMRMST: repaired"));
    EXPECT_FALSE(lines.filter(QRegularExpression("^main\\.AMRMTP: ")).isEmpty());
    EXPECT_EQ(lines.count("Optimizing table ..."), 1);
    // A step's text is written once, not again for its later percentages.
    for (int i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], lines[i - 1]) << i;
    d.BtnClose->click();
    EXPECT_FALSE(d.isVisible());
}

TEST(DataCheckWindow, CloseIsEnabledAfterAnError) {
    App();
    TempDir dir;
    ASSERT_TRUE(CreateDatabaseStructure(dir.path));
    TDataCheck check(dir.path, false, false);
    // The database goes away between listing and checking.
    fs::remove(dir.path / "AMR.db");
    // A directory under the same name can't be opened as a database, and no new file can be
    // created in its place.
    fs::create_directory(dir.path / "AMR.db");
    TDiDataCheck d(check);
    d.TiMainTimer();
    EXPECT_FALSE(d.Result());
    EXPECT_TRUE(d.BtnClose->isEnabled());
    EXPECT_FALSE(d.MeMain->toPlainText().isEmpty());
}

TEST(DataCheckWindow, TheDialogRunsAtOnceAndReturnsTheResult) {
    App();
    TempDir dir;
    ASSERT_TRUE(CreateDatabaseStructure(dir.path));
    bool closedEnabled = false;
    std::function<void()> poll = [&] {
        auto* d = qobject_cast<TDiDataCheck*>(QApplication::activeModalWidget());
        if (d && d->BtnClose->isEnabled()) {
            closedEnabled = true;
            d->BtnClose->click();
            return;
        }
        // Tries again every 10 ms until Close is enabled. After the click nothing more is queued,
        // so no timer is left that refers to this test's locals.
        QTimer::singleShot(10, poll);
    };
    QTimer::singleShot(0, poll);
    EXPECT_TRUE(ShowDataCheckDialog(dir.path));
    EXPECT_TRUE(closedEnabled);
}

}  // namespace
