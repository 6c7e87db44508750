/*
 * Drives the task export form and checks its defaults, its enabling rules, the path limit, and the
 * parameters it stores. The fixture creates a database with one task in a temporary folder and
 * replaces the message boxes with a recorder. Run opens the form through its entry point and works
 * on it from inside the modal loop; other tests build the form themselves and call Prepare to load
 * the task. What OK stores is read back from AMRTSKCNF as "name=value" texts keyed by parameter
 * number.
 */
#include "host/wizards/tasks/Di_TskExpWzr.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/tasks/Un_TaskSetup.h"
#include "host/ui/Di_GridWysiwygExport.h"
#include "host/ui/Un_DialogBoxes.h"
#include "host/ui/Un_EntryPoints.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

namespace fs = std::filesystem;
using namespace wizards;

namespace {

// Creates the application on the first call and returns the same one afterwards. QApplication
// keeps references to argc and argv, so both are static and outlive it.
QApplication& App() {
    static int argc = 1;
    static char name[] = "Di_TskExpWzrTest";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing it down after the thread storage at exit crashes.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs fn on the modal dialog that opens next.
void OnNextModal(std::function<void(QWidget*)> fn) {
    // A zero timer fires as soon as an event loop runs, normally that of the dialog about to open.
    // The caller must therefore queue this first and then open the dialog, without processing
    // events in between.
    QTimer::singleShot(0, [fn] {
        QWidget* w = QApplication::activeModalWidget();
        // Waits up to about 2 seconds (200 times 10 ms) for a dialog that is slow to appear; qWait
        // keeps events running meanwhile. If none comes, the assertion fails and fn is not called.
        for (int i = 0; i < 200 && !w; ++i) {
            QTest::qWait(10);
            w = QApplication::activeModalWidget();
        }
        ASSERT_NE(w, nullptr);
        fn(w);
    });
}

// Saves a picture of the window when VTR_UI_PICTURES names a folder.
void Picture(QWidget* w, const QString& name) {
    if (const char* folder = std::getenv("VTR_UI_PICTURES")) w->grab().save(QString("%1/%2.png").arg(folder, name));
}

// Gives each test its own database folder, one task named "Night run", and the list of message
// texts shown so far.
struct ExportFixture : ::testing::Test {
    fs::path dir;
    std::unique_ptr<engine::TDmMain> dm;
    std::vector<QString> boxes;
    std::int64_t task = 0;

    void SetUp() override {
        // Widgets need an existing QApplication, so this comes before anything that could create
        // one.
        App();
        std::string t = (fs::temp_directory_path() / "tskexpwzrXXXXXX").string();
        // mkdtemp replaces the X characters in the buffer it is given, hence the writable string;
        // the result is a new folder of this run's own.
        dir = mkdtemp(t.data());
        ASSERT_TRUE(engine::CreateDatabaseStructure(dir / "db"));
        dm = std::make_unique<engine::TDmMain>(dir / "db");
        // Records the text and answers true at once. A real box would open a modal loop and stop
        // the test.
        ui::DialogBoxes().Show = [this](QWidget*, ui::TBoxKind, const QString& text) {
            boxes.push_back(text);
            return true;
        };
        Db().Exec("INSERT INTO AMRTSK (NAME, STATUS, ENABLED, NEXT_RUN, MODE) VALUES ('Night run', 0, 1, 0, 0)");
        task = Db().LastInsertId();
    }
    void TearDown() override {
        // The recorder holds a pointer to this fixture, so it is taken out before the fixture goes
        // away. The database is then closed before its folder is deleted.
        ui::ResetDialogBoxes();
        dm.reset();
        fs::remove_all(dir);
    }
    engine::TDbConnection& Db() { return dm->DbMain(); }
    // Adds a set and returns its row id. The export form offers those with kind 1 that are
    // visible; the other combinations serve as rows it must leave out.
    std::int64_t AddSet(const std::string& name, int kind, bool visible) {
        SQLite::Statement q(Db().Db(), "INSERT INTO AMRCHR (NAME, KIND, RMTVISIBLE, MODE) VALUES (?, ?, ?, 0)");
        q.bind(1, name);
        q.bind(2, kind);
        q.bind(3, visible ? 1 : 0);
        q.exec();
        return Db().LastInsertId();
    }
    // Collects the task's stored parameters by number, so a test can compare the whole set at once
    // and also notice a row too many.
    std::map<int, std::string> Params() {
        std::map<int, std::string> out;
        SQLite::Statement q(Db().Db(), "SELECT PARAMNO, PARAMNAME, PARAMVALUE FROM AMRTSKCNF WHERE ID_TSK=?");
        q.bind(1, task);
        while (q.executeStep())
            out[q.getColumn(0).getInt()] = q.getColumn(1).getString() + "=" + q.getColumn(2).getString();
        return out;
    }
    // Opens the form through its entry, lets fn work on it, and returns the entry's result.
    int Run(std::function<void(TDiTskExpWzr&)> fn) {
        auto entry = ui::TEntryPoints::Instance().Get<int(int)>(ui::ep::kEditTaskExport);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function
        // returns an int. The -2 below differs from both a task id and the -1 of a cancelled form.
        EXPECT_TRUE(entry);
        if (!entry) return -2;
        OnNextModal([fn](QWidget* d) {
            auto* w = qobject_cast<TDiTskExpWzr*>(d);
            ASSERT_NE(w, nullptr);
            fn(*w);
            // Closes a form that fn left open, for example after a refused OK or an assertion that
            // returned early. Otherwise the entry would not return and the test would hang.
            if (w->isVisible()) w->reject();
        });
        return entry(static_cast<int>(task));
    }
};

QString Documents() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

}  // namespace

TEST_F(ExportFixture, DefaultsWithExportSets) {
    // "Beta" goes in first, but the list must show "alpha" first: sorting ignores case, whereas
    // plain byte order would put the capital B before the small a.
    const auto beta = AddSet("Beta", 1, true);
    const auto alpha = AddSet("alpha", 1, true);
    // Neither of these two may appear in the list: one is not visible, the other has kind 0.
    AddSet("Hidden", 1, false);
    AddSet("A chart", 0, true);
    const int result = Run([&](TDiTskExpWzr& w) {
        EXPECT_EQ(w.windowTitle(), "Task export setup");
        ASSERT_EQ(w.CBPlan->count(), 2);
        EXPECT_EQ(w.CBPlan->itemText(0), "alpha");
        EXPECT_EQ(w.CBPlan->itemData(0).toInt(), alpha);
        EXPECT_EQ(w.CBPlan->itemData(1).toInt(), beta);
        EXPECT_EQ(w.CBPlan->currentIndex(), 0);
        EXPECT_TRUE(w.ChBEnabled->isVisible());
        EXPECT_TRUE(w.ChBEnabled->isChecked());
        EXPECT_TRUE(w.GBExportOptions->isVisible());
        EXPECT_FALSE(w.PnlNoExportSet->isVisible());
        EXPECT_TRUE(w.RBAuto->isChecked());
        EXPECT_EQ(w.EdDir->text(), Documents());
        EXPECT_TRUE(w.EdDir->isEnabled());
        EXPECT_FALSE(w.EdFileName->isEnabled());
        EXPECT_EQ(w.LbFormatName->text(), "Microsoft Excel");
        EXPECT_TRUE(w.LbFormatName->font().bold());
        EXPECT_TRUE(w.LbExample->text().startsWith("Vantor_Night run_"));
        // The end of the example is the current date and time, so just its fixed beginning and its
        // total length can be checked.
        EXPECT_EQ(w.LbExample->text().size(), QString("Vantor_Night run_yyyymmdd_hhmmss").size());
        EXPECT_TRUE(w.BtnOk->isEnabled());
        EXPECT_TRUE(w.BtnOk->isDefault());
        Picture(&w, "export_sets");
        w.BtnOk->click();
    });
    EXPECT_EQ(result, task);
    // With automatic names, parameter 50 holds the folder instead of a file. Parameter 51 is the
    // row id of the selected set, and 52 is the format index, 2 for Excel.
    const std::map<int, std::string> expected = {
        {48, "Export enabled=True"},
        {49, "Autogenerated=True"},
        {50, "Export filename=" + Documents().toStdString()},
        {51, "Export id=" + std::to_string(alpha)},
        {52, "Export type=2"},
        {66, "Export version=1"},
        {67, "Column delimiter="},
    };
    EXPECT_EQ(Params(), expected);
}

// Without an export set the options are hidden, yet OK stays available and stores the export as
// switched off rather than storing nothing.
TEST_F(ExportFixture, DefaultsWithoutExportSetStoreADisabledExport) {
    const int result = Run([&](TDiTskExpWzr& w) {
        Picture(&w, "export_none");
        EXPECT_TRUE(w.PnlNoExportSet->isVisible());
        EXPECT_FALSE(w.ChBEnabled->isVisible());
        EXPECT_FALSE(w.ChBEnabled->isChecked());
        EXPECT_FALSE(w.GBExportOptions->isVisible());
        EXPECT_FALSE(w.GBFileName->isVisible());
        EXPECT_TRUE(w.BtnOk->isEnabled());
        w.BtnOk->click();
    });
    EXPECT_EQ(result, task);
    const auto params = Params();
    EXPECT_EQ(params.at(48), "Export enabled=False");
    EXPECT_EQ(params.at(52), "Export type=2");
}

TEST_F(ExportFixture, CancelWritesNothing) {
    AddSet("S", 1, true);
    // -1 tells the caller that the form was cancelled; the parameter table must stay empty as
    // well.
    EXPECT_EQ(Run([](TDiTskExpWzr& w) { w.BtnCancel->click(); }), -1);
    EXPECT_TRUE(Params().empty());
}

TEST_F(ExportFixture, EnableAndRadioRules) {
    const auto set = AddSet("S", 1, true);
    TDiTskExpWzr w(Db());
    w.Prepare(static_cast<int>(task));
    w.ChBEnabled->click();
    EXPECT_FALSE(w.Setup().enabled);
    // The list names the base type because the controls are of different classes; the class name
    // in the message shows which one failed.
    for (QWidget* c : std::initializer_list<QWidget*>{w.CBPlan, w.BtnExpSetup, w.RBAuto, w.RBManual, w.EdDir,
                                                      w.EdDirButton, w.EdFileName, w.LbExample})
        EXPECT_FALSE(c->isEnabled()) << c->metaObject()->className();
    EXPECT_TRUE(w.BtnOk->isEnabled());
    // Switching the export on again must not enable everything: automatic naming is still
    // selected, so the folder is open and the file name stays closed.
    w.ChBEnabled->click();
    EXPECT_TRUE(w.CBPlan->isEnabled());
    EXPECT_TRUE(w.EdDir->isEnabled());
    EXPECT_FALSE(w.EdFileName->isEnabled());

    w.RBManual->click();
    EXPECT_FALSE(w.Setup().autogenerated);
    EXPECT_FALSE(w.EdDir->isEnabled());
    EXPECT_FALSE(w.LbAutoNote->isEnabled());
    EXPECT_TRUE(w.EdFileName->isEnabled());
    EXPECT_TRUE(w.EdFileNameButton->isEnabled());
    EXPECT_FALSE(w.BtnOk->isEnabled());  // no file yet
    w.EdFileName->setText("/data/out.xlsx");
    EXPECT_TRUE(w.BtnOk->isEnabled());
    w.RBAuto->click();
    EXPECT_TRUE(w.Setup().autogenerated);
    // Automatic naming needs a folder just as manual naming needs a file, so an empty folder
    // blocks OK.
    w.EdDir->clear();
    EXPECT_FALSE(w.BtnOk->isEnabled());
    w.EdDir->setText("/data");

    // A stored export set that is gone: nothing selected, OK waits for a choice.
    engine::TExportSetup stored;
    stored.enabled = true;
    stored.autogenerated = true;
    // No set has this id, as the test added a single one. The form must not quietly fall back to
    // the first set but leave the choice open.
    stored.exportId = 999;
    stored.fileName = "/data";
    engine::SaveTaskExportSetup(Db(), task, stored);
    TDiTskExpWzr gone(Db());
    gone.Prepare(static_cast<int>(task));
    EXPECT_EQ(gone.CBPlan->currentIndex(), -1);
    EXPECT_FALSE(gone.BtnOk->isEnabled());
    gone.CBPlan->setCurrentIndex(0);
    EXPECT_EQ(gone.Setup().exportId, set);
    EXPECT_TRUE(gone.BtnOk->isEnabled());

    // Enabled while no export set exists any more: only Cancel closes.
    Db().Exec("DELETE FROM AMRCHR");
    TDiTskExpWzr none(Db());
    none.Prepare(static_cast<int>(task));
    EXPECT_TRUE(none.ChBEnabled->isChecked());
    EXPECT_FALSE(none.BtnOk->isEnabled());
}

TEST_F(ExportFixture, PathLimitOf240Characters) {
    AddSet("S", 1, true);
    // Characters, not bytes: "ä" takes two bytes in UTF-8.
    const QString base = "/data/" + QString(229, QChar(0x00E4));
    const QString ok = base + ".xlsx";  // 240
    ASSERT_EQ(ok.size(), 240);
    const int result = Run([&](TDiTskExpWzr& w) {
        w.RBManual->click();
        // One character over the limit: 241 must be refused with a message and leave the form open
        // for a correction, while 240 passes without a second message.
        w.EdFileName->setText(ok + "x");
        w.BtnOk->click();
        EXPECT_TRUE(w.isVisible());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "Specified path is too long. Please, select another one (max. 240 chars).");
        w.EdFileName->setText(ok);
        w.BtnOk->click();
        EXPECT_EQ(boxes.size(), 1u);
    });
    EXPECT_EQ(result, task);
    EXPECT_EQ(Params().at(50), "Export filename=" + ok.toStdString());
    EXPECT_EQ(Params().at(49), "Autogenerated=False");

    // The limit holds with the export disabled too.
    boxes.clear();
    // The first run stored manual naming, so this form opens with the file name in use. OK is
    // refused although the export is switched off, and Run then closes the form, which gives -1.
    EXPECT_EQ(Run([&](TDiTskExpWzr& w) {
                  w.EdFileName->setText(ok + "x");
                  w.ChBEnabled->click();
                  w.BtnOk->click();
                  EXPECT_EQ(boxes.size(), 1u);
              }),
              -1);
}

TEST_F(ExportFixture, FormatChangeAndTabRoundTrip) {
    AddSet("S", 1, true);
    const int result = Run([&](TDiTskExpWzr& w) {
        w.RBManual->click();
        w.EdFileName->setText("/data/out.xlsx");
        // The export form is already open and modal at this point. The timer runs inside the
        // format dialog's own loop, so the active modal widget it finds is the inner dialog.
        OnNextModal([](QWidget* d) {
            auto* f = qobject_cast<ui::TDialogcxGridWysiwygExport*>(d);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->WysiwygGroupType->ItemIndex(), 2);
            EXPECT_EQ(f->BtnExport->text(), "OK");
            f->WysiwygGroupType->SetItemIndex(3);
            // Index 3 of the delimiter choice is the tab, and index 3 of the format choice above
            // is text.
            f->xRadioGroupDelimiter->SetItemIndex(3);
            f->BtnExport->click();
        });
        w.BtnExpSetup->click();
        EXPECT_EQ(w.LbFormatName->text(), "Text");
        // The old name ended in .xlsx, which does not fit the text format. It is cleared, and OK
        // waits for a new name.
        EXPECT_TRUE(w.EdFileName->text().isEmpty());
        EXPECT_FALSE(w.BtnOk->isEnabled());
        w.EdFileName->setText("/data/out.txt");
        w.BtnOk->click();
    });
    EXPECT_EQ(result, task);
    EXPECT_EQ(Params().at(52), "Export type=3");
    // The tab is stored as the word TAB, and loading turns it back into the character, as the
    // second run below shows.
    EXPECT_EQ(Params().at(67), "Column delimiter=TAB");

    // Read back as a tab, and handed to the format dialog as such.
    Run([&](TDiTskExpWzr& w) {
        EXPECT_EQ(w.Setup().columnDelimiter, "\t");
        EXPECT_EQ(w.EdFileName->text(), "/data/out.txt");
        EXPECT_TRUE(w.RBManual->isChecked());
        OnNextModal([](QWidget* d) {
            auto* f = qobject_cast<ui::TDialogcxGridWysiwygExport*>(d);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->WysiwygGroupType->ItemIndex(), 3);
            EXPECT_EQ(f->xRadioGroupDelimiter->ItemIndex(), 3);
            f->BtnCancel->click();
        });
        w.BtnExpSetup->click();
        // Cancelling the format dialog changes no format, so the file name must not be cleared
        // this time.
        EXPECT_EQ(w.EdFileName->text(), "/data/out.txt");
        w.BtnCancel->click();
    });
}

TEST_F(ExportFixture, FileAndFolderChoosers) {
    AddSet("S", 1, true);
    QString title, filter;
    // Stands in for the save dialog: it keeps the title and filter for the checks below and
    // answers with a path that has no extension.
    ui::DialogBoxes().SaveFile = [&](QWidget*, const QString& t, const QString& start, const QString& f) {
        title = t;
        filter = f;
        EXPECT_TRUE(start.isEmpty());
        return QString("/data/report");
    };
    ui::DialogBoxes().Folder = [&](QWidget*, const QString&, const QString& start) {
        EXPECT_TRUE(start.isEmpty());
        return QString("/data/exports");
    };
    TDiTskExpWzr w(Db());
    w.Prepare(static_cast<int>(task));
    w.EdDirButton->click();
    EXPECT_EQ(w.EdDir->text(), "/data/exports");
    w.RBManual->click();
    w.EdFileNameButton->click();
    EXPECT_EQ(title, "Export to Microsoft Excel File");
    EXPECT_EQ(filter, "Microsoft Excel files (*.xlsx);;All Files (*)");
    // The chooser returned "/data/report"; the form added the extension of the current format
    // itself.
    EXPECT_EQ(w.EdFileName->text(), "/data/report.xlsx");
    // A chooser closed without a choice returns an empty path, and the name already in the field
    // must then stay.
    ui::DialogBoxes().SaveFile = [](QWidget*, const QString&, const QString&, const QString&) { return QString(); };
    w.EdFileNameButton->click();
    EXPECT_EQ(w.EdFileName->text(), "/data/report.xlsx");
}

TEST_F(ExportFixture, MissingTaskRowRaises) {
    Db().Exec("DELETE FROM AMRTSK");
    auto entry = ui::TEntryPoints::Instance().Get<int(int)>(ui::ep::kEditTaskExport);
    ASSERT_TRUE(entry);
    try {
        // The entry has to raise before it opens the form. No handler is queued to close one, and
        // the last check confirms that no modal window is left.
        entry(static_cast<int>(task));
        FAIL() << "no exception";
    } catch (const EDiTskExpWzrException& e) {
        EXPECT_EQ(e.what(), "Internal error - IdTsk is invalid (" + std::to_string(task) + ")");
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
