/*
 * Drives the import wizard, its arrow, ruler and file label, and the meter import dialog with
 * clicks and mouse events, then checks widgets, message boxes, log lines and database rows. The
 * fixture gives a test its own folder and gathers the box texts. A modal dialog blocks its caller,
 * so its handler is registered with OnNextModal before the click that opens it, and handlers for
 * inner dialogs are registered inside the outer ones. Tests that set the global registry or log
 * objects clear them again at their end.
 */
#include "host/wizards/import/Di_ImpTxtWzr.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/common/Di_Progress.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/common/co_ScrollAfLineViewer.h"
#include "host/wizards/import/Di_MtrImp.h"
#include "host/wizards/import/Di_MtrImpOpt.h"
#include "host/wizards/import/FileLbl.h"
#include "host/wizards/import/co_Arrow.h"
#include "host/wizards/import/co_Ruler.h"
#include "host/ui/tests/UiTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace wizards;

namespace {

// QApplication keeps referring to argc and argv for as long as it lives, so they are globals and
// not locals of App().
int argc = 1;
char arg0[] = "Di_ImpTxtWzrTest";
char* argv[] = {arg0, nullptr};
// Never destroyed: the devices of the synthesized mouse events must not go
// down with it at exit.
QApplication& App() {
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// State for one test: a fresh folder and the texts of the message boxes in the order they came up.
struct WzrFixture : ::testing::Test {
    fs::path dir;
    std::vector<QString> boxes;
    // The application has to exist before the first widget is built. mkdtemp overwrites the XXXXXX
    // in place, which is why the path is held in a writable string.
    void SetUp() override {
        App();
        std::string t = (fs::temp_directory_path() / "impwzrXXXXXX").string();
        dir = mkdtemp(t.data());
        uitest::CollectBoxTexts(boxes);
    }
    // A test's OpenFile hook may capture its locals, so the dialog hooks are reset before another
    // test can run into them.
    void TearDown() override {
        ui::ResetDialogBoxes();
        fs::remove_all(dir);
    }
    // Binary mode keeps line ends and broken bytes exactly as given. The stream is a temporary, so
    // the file is closed and complete before the path is returned.
    fs::path Write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
    // The import dialog's first step, with file as the user's choice.
    static void ChooseFile(TDiMtrImp& imp, const fs::path& file) {
        // The hook stays installed after this function returns, so it holds its own copy of the
        // path.
        ui::DialogBoxes().OpenFile = [file](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(file.string());
        };
        imp.BuFile->click();
    }
    // Saves a picture of the window when VTR_UI_PICTURES names a folder.
    static void Picture(QWidget* w, const char* name) {
        if (const char* folder = std::getenv("VTR_UI_PICTURES"))
            w->grab().save(QString("%1/%2.png").arg(folder, name));
    }
};

// The gestures differ only in their character position, so the height is fixed at 10 pixels.
QPoint ViewerPoint(TDiImpTxtWzr& w, int k) { return QPoint(w.BreakX(k), 10); }

}  // namespace

// Shortens one path to several widths from both directions. The cases name the caption they want,
// and the label is sized to it.
TEST_F(WzrFixture, FileLabelElision) {
    TFileLabel label;
    label.SetSeparator("/");
    const QFontMetrics fm(label.font());
    const QString path = "C:/alpha/beta/gamma/delta/file.txt";
    struct Case {
        QString shown;  // the caption wanted; the label is made just wide enough for it
        TDirection direction;
        int extra;
    };
    const Case cases[] = {
        {path, TDirection::drFromLeft, 0},
        {"C:/.../gamma/delta/file.txt", TDirection::drFromLeft, 2},
        {"C:/alpha/beta/.../file.txt", TDirection::drFromRight, 2},
        {"C:/.../file.txt", TDirection::drFromRight, 1},
        {"file.txt", TDirection::drFromLeft, 0},
    };
    for (const auto& c : cases) {
        label.SetDirection(c.direction);
        // Measuring the wanted caption in the label's own font keeps the test independent of which
        // fonts are installed.
        label.resize(fm.horizontalAdvance(c.shown) + c.extra, 20);
        label.SetFileName(path);
        // The path is the same in every case, so the fit is asked for outright instead of relying
        // on SetFileName to notice a new width or direction.
        label.FitCaption();
        EXPECT_EQ(label.text(), c.shown) << c.shown.toStdString();
    }
    // Without a drive the prefix is empty; a separator past 255 splits as any other.
    const QString longPath = "/" + QString(300, 'a') + "/b/c.txt";
    // One pixel more than the wanted caption needs, so the folder of 300 letters has to go.
    label.resize(fm.horizontalAdvance(".../b/c.txt") + 1, 20);
    label.SetDirection(TDirection::drFromLeft);
    label.SetFileName(longPath);
    EXPECT_EQ(label.text(), ".../b/c.txt");
    // The leading slash counts as a separator too: an empty piece, the long folder, "b" and
    // "c.txt" make four.
    EXPECT_EQ(SplitText(longPath, "/").size(), 4);
}

// Checks the ruler by single pixels of a grabbed picture, then the arrow's corners and its two
// double click callbacks.
TEST_F(WzrFixture, RulerAndArrowPainting) {
    TRuler ruler;
    ruler.resize(200, 28);
    ruler.SetColCount(60);
    ruler.SetBottomSpace(10);
    ruler.SetStartPos(7);
    // The x values below are multiples of 8, so the test ends here if the character step is
    // another.
    ASSERT_EQ(ruler.CharWidth(), 8);
    const QImage img = ruler.grab().toImage();
    Picture(&ruler, "ruler");
    // The same baseline as in the ruler's paintEvent: 28 pixels of height less 10 of bottom space
    // is 18.
    const int B = 28 - 10;
    // Ticks are black on the button colour; the threshold spares the test from depending on that
    // colour's exact shade.
    auto dark = [&](int x, int y) { return qGray(img.pixel(x, y)) < 80; };
    // Position 10 is three characters in: a double long tick; 15 a middle one; 9 a short one.
    EXPECT_TRUE(dark(24, B - 6));
    EXPECT_TRUE(dark(25, B - 6));
    // x = 64 is the eighth character after 7, position 15. Its tick begins at B - 4, so the pixel
    // at B - 6 must stay light.
    EXPECT_TRUE(dark(64, B - 4));
    EXPECT_FALSE(dark(64, B - 6));
    // x = 16 is position 9, whose tick reaches up to B - 2 and no further.
    EXPECT_TRUE(dark(16, B - 2));
    EXPECT_FALSE(dark(16, B - 4));

    TArrow arrow;
    arrow.resize(8, 10);
    arrow.SetDirection(TArrowDirection::adUp);
    arrow.SetArrowHeight(4);
    arrow.SetFilled(true);
    arrow.SetBrush(Qt::black);
    EXPECT_EQ(arrow.Head(), QPolygon({QPoint(0, 4), QPoint(3, 0), QPoint(7, 4)}));
    int heads = 0, plain = 0;
    arrow.OnArrowDblClick = [&] { ++heads; };
    arrow.OnDblClick = [&] { ++plain; };
    // The point (3, 2) lies inside the head, which spans rows 0 to 4, while (3, 8) lies on the
    // shaft. Both count as plain double clicks, the first one also as a click on the head.
    QTest::mouseDClick(&arrow, Qt::LeftButton, {}, QPoint(3, 2));
    QTest::mouseDClick(&arrow, Qt::LeftButton, {}, QPoint(3, 8));
    EXPECT_EQ(plain, 2);
    EXPECT_EQ(heads, 1);
}

// Walks a delimited file through the four steps and back again, then takes the fixed-width way
// with the same wizard.
TEST_F(WzrFixture, DelimitedStepsAndCaptions) {
    const auto file = Write("d.txt", "Site;Meter\nS1;\"M;1\"\nS2;M2\n");
    TDiImpTxtWzr w(std::make_unique<TImpTxtFile>(file));
    w.show();
    EXPECT_EQ(w.windowTitle(), "Text Import Wizard - Step 1 of 4");
    EXPECT_EQ(w.StateLabel->text(), "The Text Wizard has determined that your data is Delimited.");
    // Of the three lines the first is a heading, and the proposed start row 2 leaves it out.
    EXPECT_EQ(w.StartEdit->value(), 2);
    Picture(&w, "step1");
    w.NextButtonClick();
    EXPECT_EQ(w.Step(), TDiImpTxtWzr::stDelimited);
    EXPECT_EQ(w.windowTitle(), "Text Import Wizard - Step 2 of 4");
    // Has to be set before going on, because step 3 shows the columns that this delimiter yields.
    w.SemicolonCheckBox->setChecked(true);
    Picture(&w, "step2delimited");
    w.NextButtonClick();
    EXPECT_EQ(w.windowTitle(), "Text Import Wizard - Step 3 of 4");
    ASSERT_EQ(w.ColumnCount(), 2);
    // Row 0 is the file's second line, as the import starts at row 2. The semicolon inside the
    // quotes stays part of the value.
    EXPECT_EQ(w.PreviewList->item(0, 1)->text(), "M;1");
    EXPECT_EQ(w.SelectedColumn(), 0);
    // The format buttons act on the selected column. Skip therefore changes column 2 alone, and
    // going back to the first column shows General still checked.
    w.SelectColumn(1);
    w.SkipRadio->click();
    EXPECT_EQ(w.PreviewList->horizontalHeaderItem(1)->text(), "2-Skip");
    w.SelectColumn(0);
    EXPECT_TRUE(w.GeneralRadio->isChecked());
    Picture(&w, "step3");
    w.NextButtonClick();
    EXPECT_EQ(w.windowTitle(), "Text Import Wizard - Step 4 of 4");
    EXPECT_FALSE(w.NextButton->isEnabled());
    // One combo for each target field. Fields take the columns in order, even one marked Skip, and
    // the third field gets {None} because the file has only two columns.
    ASSERT_EQ(w.FieldCombos.size(), 11u);
    EXPECT_EQ(w.FieldCombos[0]->currentText(), "Column1");
    EXPECT_EQ(w.FieldCombos[1]->currentText(), "Column2");
    EXPECT_EQ(w.FieldCombos[2]->currentText(), "{None}");
    Picture(&w, "step4");
    // Back to step 1, switch to fixed width: the columns are rebuilt for it.
    w.PrevButtonClick();
    w.PrevButtonClick();
    w.PrevButtonClick();
    EXPECT_FALSE(w.PrevButton->isEnabled());
    w.FixedRadio->setChecked(true);
    w.NextButtonClick();
    EXPECT_EQ(w.Step(), TDiImpTxtWzr::stFixed);
    w.NextButtonClick();
    // The lines hold no blanks, so no breaks arise and the whole line is a single column.
    EXPECT_EQ(w.ColumnCount(), 1);
}

// Plays the mouse gestures on the fixed-width preview one after the other. Each check builds on
// the breaks left by the one before, so their order matters.
TEST_F(WzrFixture, BreakGestures) {
    const auto file = Write("f.txt", "AAAA  BBBB  CCCC\nDDDD  EEEE  FFFF\nGGGG  HHHH  IIII\n");
    TDiImpTxtWzr w(std::make_unique<TImpTxtFile>(file));
    w.show();
    EXPECT_EQ(w.StateLabel->text(), "The Text Wizard has determined that your data is Fixed Width.");
    // Four letters and two blanks put the next text at 6, and the one after it at 12.
    EXPECT_EQ(w.Breaks(), (std::set<int>{6, 12}));
    w.NextButtonClick();
    ASSERT_EQ(w.Step(), TDiImpTxtWzr::stFixed);
    // Gives the event loop time to show and lay out the new page before pixel positions are taken
    // from it.
    QTest::qWait(20);
    Picture(&w, "step2fixed");
    // A scroll area receives its mouse input on the viewport, so the events are sent there.
    QWidget* vp = w.PreviewViewer->viewport();
    // A click adds a break; a click on a break leaves it.
    QTest::mouseClick(vp, Qt::LeftButton, {}, ViewerPoint(w, 2));
    EXPECT_EQ(w.Breaks(), (std::set<int>{2, 6, 12}));
    // The pointer is used on the next line, so a missing arrow must end the test here.
    ASSERT_NE(w.ArrowOf(2), nullptr);
    EXPECT_TRUE(w.ArrowOf(2)->isVisible());
    QTest::mouseClick(vp, Qt::LeftButton, {}, ViewerPoint(w, 6));
    EXPECT_EQ(w.Breaks(), (std::set<int>{2, 6, 12}));
    // A click past the longest line adds none.
    QTest::mouseClick(vp, Qt::LeftButton, {}, ViewerPoint(w, 20));
    EXPECT_EQ(w.Breaks(), (std::set<int>{2, 6, 12}));
    // A drag moves a break.
    QTest::mousePress(vp, Qt::LeftButton, {}, ViewerPoint(w, 6));
    // Built by hand so that it carries the held left button: a move names no button of its own,
    // and the buttons state is what tells a drag from plain hovering.
    QMouseEvent move(QEvent::MouseMove, ViewerPoint(w, 9), vp->mapToGlobal(ViewerPoint(w, 9)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, ViewerPoint(w, 9));
    EXPECT_EQ(w.Breaks(), (std::set<int>{2, 9, 12}));
    // A double click removes one, also on its arrow.
    QTest::mouseDClick(vp, Qt::LeftButton, {}, ViewerPoint(w, 2));
    EXPECT_EQ(w.Breaks(), (std::set<int>{9, 12}));
    // Fetched only now, because the drag and the removal above have changed the set of breaks.
    TArrow* a = w.ArrowOf(9);
    ASSERT_NE(a, nullptr);
    // The point is in the arrow's own coordinates, not in those of the viewport.
    QTest::mouseDClick(a, Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_EQ(w.Breaks(), (std::set<int>{12}));
    // A drag that ends on the page outside the preview deletes the break.
    QTest::mousePress(vp, Qt::LeftButton, {}, ViewerPoint(w, 12));
    // The release still goes to the viewport, where the drag began, so a point of the surrounding
    // page is translated through global coordinates into the viewport's.
    const QPoint outside = vp->mapFromGlobal(w.Pages->mapToGlobal(QPoint(5, 5)));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, outside);
    EXPECT_TRUE(w.Breaks().empty());
    // PositionAt undoes BreakX: the pixel of position 5 leads back to 5.
    EXPECT_EQ(w.PositionAt(w.BreakX(5)), 5);
}

// Puts three breaks into lines of 300 characters and scrolls, to see which arrows are shown before
// and after.
TEST_F(WzrFixture, ArrowsShowOnlyInTheVisibleColumns) {
    std::string line(300, 'x');
    const auto file = Write("w.txt", line + "\n" + line + "\n");
    TDiImpTxtWzr w(std::make_unique<TImpTxtFile>(file));
    w.resize(900, 560);
    w.show();
    // Lines without a blank offer no columns to detect, so fixed width is chosen by hand.
    w.FixedRadio->setChecked(true);
    w.NextButtonClick();
    w.AddBreak(5);
    w.AddBreak(50);
    w.AddBreak(90);
    EXPECT_TRUE(w.ArrowOf(5)->isVisible());
    EXPECT_TRUE(w.ArrowOf(50)->isVisible());
    EXPECT_FALSE(w.ArrowOf(90)->isVisible());  // 82 or more columns right of the first
    // Ten characters of 8 pixels each. Break 5 is then left of the view, 50 is 40 columns in, and
    // 90 is 80 columns in and so just below the limit of 82.
    w.PreviewViewer->horizontalScrollBar()->setValue(10 * 8);
    QApplication::processEvents();
    EXPECT_EQ(w.FirstVisibleColumn(), 10);
    EXPECT_EQ(w.PreviewRuler->StartPos(), 10);
    EXPECT_FALSE(w.ArrowOf(5)->isVisible());
    EXPECT_TRUE(w.ArrowOf(50)->isVisible());
    EXPECT_TRUE(w.ArrowOf(90)->isVisible());
}

// A start row of 2 would lie past the end of such files, so the range shrinks to the single value
// 1.
TEST_F(WzrFixture, FilesOfNoneOrOneLineOpen) {
    for (const char* text : {"", "only;line"}) {
        TDiImpTxtWzr w(std::make_unique<TImpTxtFile>(Write("s.txt", text)));
        EXPECT_EQ(w.StartEdit->minimum(), 1);
        EXPECT_EQ(w.StartEdit->maximum(), 1);
        EXPECT_EQ(w.StartEdit->value(), 1);
    }
}

// Runs the whole import from the registered entry point to the database rows. The calls nest:
// entry opens the import dialog, whose handler opens first the wizard and then the options dialog.
TEST_F(WzrFixture, FullImportThroughTheDialogs) {
    ASSERT_TRUE(engine::CreateDatabaseStructure(dir / "db"));
    // A settings file in the test's folder stands behind the global registry, so the user's own
    // settings stay untouched.
    engine::AppRegistry = std::make_unique<engine::TRovRegCurrentUser>(dir / "settings.ini");
    {
        // The inner block closes the database before the registry is reset and the folder is
        // removed.
        engine::TDmMain dm(dir / "db");
        // Alpha comes second by ID but first by name, which tells the two orders apart when the
        // options dialog preselects a channel.
        dm.DbMain().Exec("INSERT INTO AMRCHN (ID_CHN, NAME, SYSCHANGED) VALUES (4, 'Zeta', 0), (5, 'Alpha', 0)");
        // A point S1 that exists beforehand turns the file's second line into an update, while S2
        // is added.
        dm.DbMain().Exec("INSERT INTO AMRMST (SITE, SITELCT, ACTIVE, SYSCHANGED) VALUES ('S1', 'kept', 1, 0)");
        const auto file = Write("points.txt", "Site;No;Street\nS1;1;Main\nS2;2;Side\n;3;None\n");
        ui::DialogBoxes().OpenFile = [&](QWidget*, const QString& title, const QString&, const QString&) {
            EXPECT_EQ(title, "Open file for import");
            return QString::fromStdString(file.string());
        };
        auto entry = ui::TEntryPoints::Instance().Get<void(const std::string&)>(ui::ep::kMeterImport);
        ASSERT_TRUE(entry);

        // The checks inside a handler do not run if its dialog never opens. The flags make that
        // case fail.
        bool wizardSeen = false, optionsSeen = false;
        uitest::OnNextModal([&](QWidget* d) {
            auto* imp = qobject_cast<TDiMtrImp*>(d);
            ASSERT_NE(imp, nullptr);
            // There is nothing to import until a file has been chosen.
            EXPECT_FALSE(imp->BuImport->isEnabled());
            imp->BuFile->click();
            EXPECT_EQ(imp->LaFile->text().toStdString(), file.string());
            // Registered inside the outer handler, just before the click on BuImport that opens
            // the wizard and returns only when it has closed.
            uitest::OnNextModal([&](QWidget* wd) {
                auto* wzr = qobject_cast<TDiImpTxtWzr*>(wd);
                ASSERT_NE(wzr, nullptr);
                wizardSeen = true;
                wzr->NextButtonClick();
                wzr->SemicolonCheckBox->setChecked(true);
                wzr->NextButtonClick();
                wzr->NextButtonClick();
                wzr->FieldCombos[2]->setCurrentIndex(2);  // Street from column 3
                Picture(wzr, "import_step4");
                wzr->FinishButton->click();
            });
            imp->BuImport->click();
            EXPECT_EQ(imp->LaImport->text(), "Check the data in the preview grid...");
            EXPECT_TRUE(imp->BuConfig->isEnabled());
            Picture(imp, "import_dialog");
            // The same pattern for the options dialog, which can be opened only after the load has
            // enabled BuConfig.
            uitest::OnNextModal([&](QWidget* od) {
                auto* opt = qobject_cast<TDiMtrImpOpt*>(od);
                ASSERT_NE(opt, nullptr);
                optionsSeen = true;
                EXPECT_EQ(opt->CBChannel->currentText(), "Alpha");
                opt->ChBRepeatSiteLct->setChecked(true);
                Picture(opt, "options");
                opt->BtnOk->click();
            });
            imp->BuConfig->click();
        });
        // Returns once the import dialog is done, so the checks after it see the final state.
        entry("Meters\\Import");
        EXPECT_TRUE(wizardSeen);
        EXPECT_TRUE(optionsSeen);
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back(),
                  "Import accomplished. 1 record(s) added, 1 record(s) updated, 1 record(s) ignored.\n\n"
                  "Ignored lines:\nLine 4: no Site ID");
        // COALESCE turns NULL into a dash, which keeps it apart from an empty text in the joined
        // rows.
        SQLite::Statement st(dm.DbMain().Db(),
                             "SELECT SITE, SITENO, STREET, COALESCE(SITELCT,'-'), ACTIVE, ID_CHN FROM AMRMST "
                             "ORDER BY ID_MST");
        std::vector<std::string> rows;
        while (st.executeStep()) {
            std::string s;
            for (int i = 0; i < 6; ++i) s += (i ? "|" : "") + st.getColumn(i).getString();
            rows.push_back(s);
        }
        // S1 keeps its SITELCT, but ACTIVE goes from 1 to 0 and the channel becomes 5, the ID of
        // Alpha. S2 has no SITELCT, hence the dash.
        EXPECT_EQ(rows, (std::vector<std::string>{"S1|1|Main|kept|0|5", "S2|2|Side|-|0|5"}));
        // The options and the file's path are stored under the key that was passed to entry.
        EXPECT_TRUE(engine::AppRegistry->ReadBool("Meters\\Import", "CBRepeatSiteLct", false));
        EXPECT_EQ(engine::AppRegistry->ReadString("Meters\\Import", "Import text file", ""), file.string());
    }
    engine::AppRegistry.reset();
}

TEST_F(WzrFixture, ABrokenFileChangesNothing) {
    ASSERT_TRUE(engine::CreateDatabaseStructure(dir / "db"));
    engine::TDmMain dm(dir / "db");
    const auto file = Write("bad.txt", std::string("\xEF\xBB\xBF" "S1;a\nS2;\xFF\n"));
    TDiMtrImp imp(dm);
    ChooseFile(imp, file);
    imp.BuImport->click();
    EXPECT_FALSE(imp.BuConfig->isEnabled());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("line 2")) << boxes[0].toStdString();
    SQLite::Statement st(dm.DbMain().Db(), "SELECT COUNT(*) FROM AMRMST");
    st.executeStep();
    EXPECT_EQ(st.getColumn(0).getInt(), 0);
}

TEST_F(WzrFixture, ACancelledLoadReportsTheErrorAndKeepsTheOptionsStepOff) {
    ASSERT_TRUE(engine::CreateDatabaseStructure(dir / "db"));
    engine::TDmMain dm(dir / "db");
    std::string text = "Site;No\n";
    // 500 data lines give the load some length, so that there is something to cancel.
    for (int i = 0; i < 500; ++i) text += "S" + std::to_string(i) + ";" + std::to_string(i) + "\n";
    const auto file = Write("many.txt", text);
    TDiMtrImp imp(dm);
    ChooseFile(imp, file);
    uitest::OnNextModal([&](QWidget* wd) {
        auto* wzr = qobject_cast<TDiImpTxtWzr*>(wd);
        ASSERT_NE(wzr, nullptr);
        // The progress window's Cancel, once the import runs.
        QTimer::singleShot(0, [] {
            // The timer fires when events are next processed, which the click on Finish below
            // brings about. The pointer is tested because there may be no progress window at that
            // moment.
            if (ui::TDiProgress::ProgressWindow) ui::TDiProgress::ProgressWindow->Cancelled = true;
        });
        // Finish is pressed on the first step, so the wizard's proposals are used unchanged.
        wzr->FinishButton->click();
    });
    imp.BuImport->click();
    EXPECT_FALSE(imp.BuConfig->isEnabled());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Error of import");
}

// Feeds in two site IDs that are too long and one open quote. They must be reported by line, and
// neither may alter a point whose ID they resemble.
TEST_F(WzrFixture, LongSiteIdsAndOpenQuotesAreIgnoredAndNamedNotMergedIntoAnotherPoint) {
    ASSERT_TRUE(engine::CreateDatabaseStructure(dir / "db"));
    engine::AppRegistry = std::make_unique<engine::TRovRegCurrentUser>(dir / "settings.ini");
    engine::TDmMain dm(dir / "db");
    // This ID has exactly 15 characters and is what both longer IDs in the file would become if
    // they were cut to 15. A cut would overwrite this point.
    dm.DbMain().Exec(
        "INSERT INTO AMRMST (SITE, SITENO, STREET, ACTIVE, SYSCHANGED) VALUES ('A-1005-ZUSATZ-S', 'First', 'Road', 1, 0)");
    // The log manager and the handle are global, and the log file lies in the test's folder, so
    // both are cleared again at the end.
    auto logs = std::make_shared<engine::TLogFileManager>();
    engine::SetLogFileManager(logs);
    engine::SetGlobalLogHandle(logs->OpenLog(dir / "amrglobal.log", false));
    const auto file = Write("points.txt",
                            "Site;Customer;Street\n"
                            "A-1005-ZUSATZ-SEHR-LANG;Second;Lane\n"
                            "A-1005-ZUSATZ-SUED;Third;Path\n"
                            "\"A-1004;ZP-4;Weg\n"
                            "A-1003;Fourth;Way\n");
    TDiMtrImp imp(dm);
    ChooseFile(imp, file);
    uitest::OnNextModal([&](QWidget* wd) {
        auto* wzr = qobject_cast<TDiImpTxtWzr*>(wd);
        ASSERT_NE(wzr, nullptr);
        wzr->NextButtonClick();
        wzr->SemicolonCheckBox->setChecked(true);
        // Finish works from step 2 as well. The fields then take the three columns in order: SITE,
        // SITENO and STREET.
        wzr->FinishButton->click();
    });
    imp.BuImport->click();
    ASSERT_TRUE(imp.BuConfig->isEnabled());
    // The preview shows the lines that were read; the open quote's line is not one.
    EXPECT_EQ(imp.Grid->model()->rowCount(), 3);
    // The two long IDs were still among the preview's rows; they are turned down only in the step
    // that starts here.
    uitest::OnNextModal([&](QWidget* od) {
        auto* opt = qobject_cast<TDiMtrImpOpt*>(od);
        ASSERT_NE(opt, nullptr);
        opt->BtnOk->click();
    });
    imp.BuConfig->click();

    // The open quote was dropped while reading and the long IDs later, yet the report lists them
    // together in line order.
    const std::string expected =
        "Import accomplished. 1 record(s) added, 0 record(s) updated, 3 record(s) ignored.\n\n"
        "Ignored lines:\n"
        "Line 2: Site ID longer than 15 characters\n"
        "Line 3: Site ID longer than 15 characters\n"
        "Line 4: a quote is not closed";
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().toStdString(), expected);
    // The log takes the same report as one entry per line, with "Meter import: " before the first
    // and without the blank line.
    std::vector<std::string> logged;
    for (int i = 0; i < logs->GetViewLineCount(engine::GlobalLogHandle(), engine::lsBasic); ++i)
        logged.push_back(logs->ReadViewLine(engine::GlobalLogHandle(), engine::lsBasic, i).text);
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "Meter import: Import accomplished. 1 record(s) added, 0 record(s) updated, 3 record(s) "
                          "ignored.",
                          "Ignored lines:", "Line 2: Site ID longer than 15 characters",
                          "Line 3: Site ID longer than 15 characters", "Line 4: a quote is not closed"}));

    SQLite::Statement st(dm.DbMain().Db(), "SELECT SITE, SITENO, STREET FROM AMRMST ORDER BY ID_MST");
    std::vector<std::string> rows;
    while (st.executeStep()) rows.push_back(st.getColumn(0).getString() + "|" + st.getColumn(1).getString() + "|" +
                                            st.getColumn(2).getString());
    // The existing point still has its own number and street, and A-1003 is the only new row.
    EXPECT_EQ(rows, (std::vector<std::string>{"A-1005-ZUSATZ-S|First|Road", "A-1003|Fourth|Way"}));
    engine::SetGlobalLogHandle(-1);
    engine::SetLogFileManager(nullptr);
    engine::AppRegistry.reset();
}
