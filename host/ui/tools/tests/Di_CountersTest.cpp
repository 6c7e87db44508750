/*
 * Checks the counters grid against the database behind it: which definitions the two boxes let
 * through, what an edited cell writes, and which messages go out afterwards. Edits go through the
 * grid's model or its cell editor and are read back with SQL, so both sides are compared. The
 * messages are expected once the window has been destroyed, so the edit test closes it in an inner
 * scope before looking for them. The last test runs the modal dialog and closes it from a timer.
 */
#include "host/ui/tools/Di_Counters.h"

#include "host/ui/tests/ToolsTestDb.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

using namespace engine;
using namespace ui;
using namespace uitest;

namespace {

class CountersWindow : public ::testing::Test, public TToolsDb {
protected:
    // The grid shows codes, not ids, so each row's code is looked up in AMRCND. The ids keep the
    // order of the rows.
    std::vector<int> Ids(TDiCounters& d) {
        std::vector<int> ids;
        QAbstractItemModel* m = d.Grid->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            ids.push_back(std::stoi(Text("SELECT ID_CND FROM AMRCND WHERE CODE='" +
                                         m->index(r, TDiCounters::colCode).data().toString().toStdString() + "'")));
        }
        return ids;
    }
    void Click(QCheckBox* box) { box->click(); }
};

TEST_F(CountersWindow, TheBoxesFilterAndTheFocusStays) {
    TDiCounters d(Db());
    SavePicture(d, "counters");
    EXPECT_EQ(d.windowTitle().toStdString(), "Counters");
    EXPECT_TRUE(d.ChBUsed->isChecked());
    EXPECT_TRUE(d.cbMain->isChecked());
    EXPECT_EQ(Ids(d), (std::vector<int>{8, 70}));
    EXPECT_EQ(d.LblCountValue->text().toStdString(), "2");
    ASSERT_TRUE(d.FocusRecordByKey(70));

    // Each step starts from the state the previous one left. Clearing cbMain widens the list from
    // 2 to 6 entries; clearing ChBUsed adds 66 and disables cbMain; the last two clicks go back to
    // the start.
    const struct {
        QCheckBox* click;
        bool mainEnabled;
        std::vector<int> ids;
        int focused;  // 0: nothing focused
    } steps[] = {
        {d.cbMain, true, {8, 64, 65, 70, 71, 4096}, 70},
        {d.ChBUsed, false, {8, 64, 65, 66, 70, 71, 4096}, 70},
        {d.ChBUsed, true, {8, 64, 65, 70, 71, 4096}, 70},
        {d.cbMain, true, {8, 70}, 70},
    };
    for (const auto& s : steps) {
        Click(s.click);
        EXPECT_EQ(d.cbMain->isEnabled(), s.mainEnabled);
        EXPECT_EQ(Ids(d), s.ids);
        EXPECT_EQ(d.LblCountValue->text().toInt(), static_cast<int>(s.ids.size()));
        EXPECT_EQ(d.FocusedKey().value_or(0), s.focused);
    }
    // A focused definition that the narrower list lacks leaves none focused there.
    Click(d.cbMain);
    ASSERT_TRUE(d.FocusRecordByKey(64));
    // The list shrinks to 8 and 70 again, so 64 has no row to keep the focus.
    Click(d.cbMain);
    EXPECT_NE(d.FocusedKey().value_or(0), 64);
}

TEST_F(CountersWindow, ACaptionAndAUnitEditPostOnlyTheUnitChange) {
    const std::string changedBefore = Text("SELECT SYCHANGED FROM AMRCND WHERE ID_CND=8");
    {
        TDiCounters d(Db());
        ASSERT_TRUE(d.FocusRecordByKey(8));
        QAbstractItemModel* m = d.Grid->model();
        const int row = d.Grid->currentIndex().row();
        EXPECT_EQ(d.UnitList(), (QStringList{"MWh", "Wh", "kWh"}));

        EXPECT_TRUE(m->setData(m->index(row, TDiCounters::colCaption), "Main energy", Qt::EditRole));
        EXPECT_EQ(Text("SELECT CAPTION FROM AMRCND WHERE ID_CND=8"), "Main energy");
        EXPECT_NE(Text("SELECT SYCHANGED FROM AMRCND WHERE ID_CND=8"), changedBefore);

        // The unit cell offers the medium's units and writes the chosen one
        // with its factors.
        const QModelIndex unit = m->index(row, TDiCounters::colUnit);
        d.show();
        d.Grid->edit(unit);
        auto* box = d.Grid->findChild<QComboBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->count(), 3);
        box->setCurrentIndex(box->findText("MWh"));
        // setCurrentIndex doesn't send activated, so the user's choice is signalled by hand.
        emit box->activated(box->currentIndex());
        EXPECT_EQ(Text("SELECT UNT FROM AMRCND WHERE ID_CND=8"), "MWh");
        // 1 MWh is 1,000,000 Wh, so the factor is 1e6.
        EXPECT_EQ(Real("SELECT SCALE FROM AMRCND WHERE ID_CND=8"), 1e6);
        EXPECT_EQ(Real("SELECT SHIFT FROM AMRCND WHERE ID_CND=8"), 0);
        EXPECT_EQ(unit.data().toString().toStdString(), "MWh");
        // A unit of another medium is refused.
        EXPECT_FALSE(m->setData(unit, "m3", Qt::EditRole));
        EXPECT_EQ(Text("SELECT UNT FROM AMRCND WHERE ID_CND=8"), "MWh");
        // Neither message is sent while the window is open, although the caption and the unit are
        // already written.
        EXPECT_TRUE(notifier.Of({WM_AMR_COUNTERUNITSCHANGED, WM_AMR_COUNTERNAMESCHANGED}).empty());
    }
    // Both kinds of change were made, yet one message is expected: the unit change covers the
    // caption change.
    EXPECT_EQ(notifier.Of({WM_AMR_COUNTERUNITSCHANGED, WM_AMR_COUNTERNAMESCHANGED}),
              (std::vector<std::uint32_t>{WM_AMR_COUNTERUNITSCHANGED}));

    notifier.posted.clear();
    {
        TDiCounters d(Db());
        QAbstractItemModel* m = d.Grid->model();
        m->setData(m->index(1, TDiCounters::colCaption), "Water", Qt::EditRole);
    }
    EXPECT_EQ(notifier.Of({WM_AMR_COUNTERUNITSCHANGED, WM_AMR_COUNTERNAMESCHANGED}),
              (std::vector<std::uint32_t>{WM_AMR_COUNTERNAMESCHANGED}));
    notifier.posted.clear();
    { TDiCounters d(Db()); }
    EXPECT_TRUE(notifier.Of({WM_AMR_COUNTERUNITSCHANGED, WM_AMR_COUNTERNAMESCHANGED}).empty());
}

TEST_F(CountersWindow, TheDialogFocusesTheGivenDefinitionAndKeepsItsLayout) {
    std::optional<std::int32_t> focused;
    // ShowCountersDialog blocks until the dialog closes, so this is queued beforehand and runs
    // inside its event loop.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TDiCounters*>(QApplication::activeModalWidget());
        if (!d) return;
        focused = d->FocusedKey();
        d->Grid->setColumnWidth(TDiCounters::colName, 333);
        d->BtnClose->click();
    });
    ShowCountersDialog(70);
    EXPECT_EQ(focused.value_or(0), 70);
    EXPECT_TRUE(AppRegistry->KeyExists("TDiCounters"));
    EXPECT_FALSE(AppRegistry->ReadString("Form Storage\\TDiCounters", "Geometry", "").empty());
    // A new window must pick up the width set in the closed one.
    TDiCounters again(Db());
    EXPECT_EQ(again.Grid->columnWidth(TDiCounters::colName), 333);
}

}  // namespace
