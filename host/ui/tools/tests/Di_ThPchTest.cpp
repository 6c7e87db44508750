/*
 * Drives the threshold frame, the progress check frame and the dialog that hosts them against a
 * test database. The tests act as a user would on the public widgets, then compare the visible
 * rows, the message boxes collected in boxes and the rows stored in AMRTH1, AMRTH2 and AMRPCH.
 * Values are typed in the counter's display unit and stored in its base unit, so 5 kWh is expected
 * back as 5000. The dialog is modal, so its checks run from a timer inside its own event loop.
 */
#include "host/ui/tools/Di_ThPch.h"

#include "host/ui/tools/Fr_MstPch.h"
#include "host/ui/tools/Fr_ThBand.h"
#include "host/ui/tools/Fr_th.h"
#include "host/ui/tests/ToolsTestDb.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace engine;
using namespace ui;
using namespace uitest;

namespace {

class ThPch : public ::testing::Test, public TToolsDb {
protected:
    // (start, end) of every row; end -1 when none is chosen.
    using TRows = std::vector<std::pair<int, int>>;
    // Flattens the bands into number pairs, so that one comparison covers the count, the order and
    // the limits of all rows.
    static TRows Rows(const TFrTh& f) {
        TRows rows;
        for (const TFrBand* b : f.Bands()) rows.emplace_back(b->Start(), b->End().value_or(-1));
        return rows;
    }
    // Picks an end by its item data, not by its text or list position. Choosing an end can add or
    // drop rows, so take the row afresh from Bands() for each call. A failed ASSERT leaves this
    // helper only, not the calling test.
    static void ChooseEnd(TFrBand* row, int end) {
        const int index = row->CB->findData(end);
        ASSERT_GE(index, 0) << end;
        row->CB->setCurrentIndex(index);
        // Qt emits activated for a user's choice only, not for setCurrentIndex, so the signal is
        // sent by hand to set the frame's handling off.
        emit row->CB->activated(index);
    }
    static void ChooseKind(TFrTh& f, int index) {
        f.CBKind->setCurrentIndex(index);
        emit f.CBKind->activated(index);
    }
    // Cuts the number to an int, which suits ids and flags as well as COUNT(*).
    int Count(const std::string& sql) { return static_cast<int>(Real(sql)); }
    // Runs body on the dialog once it shows, then presses OK or Cancel.
    bool RunDialog(const std::vector<std::int64_t>& points, int kind, bool ok,
                   const std::function<void(TDiThPch&)>& body) {
        // Stays false when no TDiThPch was the active modal widget, so that a body that did not
        // run fails the test.
        bool seen = false;
        // Execute blocks until the dialog closes. The timer is therefore set first and fires
        // within the dialog's own loop; the captured locals outlive it because Execute returns
        // later.
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<TDiThPch*>(QApplication::activeModalWidget());
            if (!d) return;
            seen = true;
            // An ASSERT that fails in body returns from body only, so the button below is still
            // clicked and Execute can end.
            body(*d);
            (ok ? d->BtnOK : d->BtnCancel)->click();
        });
        const bool result = TDiThPch::Execute(Db(), points, kind);
        EXPECT_TRUE(seen);
        return result;
    }
};

TEST_F(ThPch, BandRowsFollowTheChosenEnds) {
    TFrTh f;
    f.LoadMeters(Db(), {1});
    ASSERT_EQ(Rows(f), (TRows{{0, -1}}));
    EXPECT_EQ(f.Bands()[0]->EdMinIndex->text().toStdString(), "00:00");
    EXPECT_EQ(f.Bands()[0]->CB->itemText(0).toStdString(), "01:00");
    // The row starts at 0, so the ends on offer are the hours 1 to 24.
    EXPECT_EQ(f.Bands()[0]->CB->count(), 24);

    // Each step works on the rows the one before left. An end below 24 on the last row appends an
    // open row. A later row that ends by the new end is dropped, and the next one starts there:
    // with 0-12, 12-18 and 18-24, choosing 20 for the first leaves 0-20 and 20-24.
    const struct {
        int row, end;
        TRows rows;
    } steps[] = {
        {0, 6, {{0, 6}, {6, -1}}},
        {1, 18, {{0, 6}, {6, 18}, {18, -1}}},
        {2, 24, {{0, 6}, {6, 18}, {18, 24}}},
        {0, 12, {{0, 12}, {12, 18}, {18, 24}}},
        {0, 20, {{0, 20}, {20, 24}}},
        {0, 24, {{0, 24}}},
        {0, 3, {{0, 3}, {3, -1}}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.end);
        ChooseEnd(f.Bands()[static_cast<std::size_t>(s.row)], s.end);
        EXPECT_EQ(Rows(f), s.rows);
        for (std::size_t i = 0; i < f.Bands().size(); ++i) {
            // Labels and default captions follow the position, so they are renumbered when a row
            // goes. The single digit is enough for the three rows reached here.
            const std::string label = "Band 0" + std::to_string(i + 1);
            EXPECT_EQ(f.Bands()[i]->LblBand->text().toStdString(), label);
            EXPECT_EQ(f.Bands()[i]->EdCaption->text().toStdString(), label);
        }
    }
    EXPECT_TRUE(f.IsModified());

    // A name of the user's own survives the renumbering.
    ChooseEnd(f.Bands()[1], 10);
    f.Bands()[2]->EdCaption->setText("Evening");
    // The rows are 0-3, 3-10 and 10-open. The end 12 swallows the middle one and moves the start
    // of the open one, named Evening, to 12.
    ChooseEnd(f.Bands()[0], 12);
    EXPECT_EQ(Rows(f), (TRows{{0, 12}, {12, -1}}));
    ChooseEnd(f.Bands()[1], 20);
    ChooseEnd(f.Bands()[2], 22);
    // From 0-12, 12-20, 20-22 and 22-open, the end 21 drops the second row and shortens the third
    // to 21-22.
    ChooseEnd(f.Bands()[0], 21);
    EXPECT_EQ(Rows(f), (TRows{{0, 21}, {21, 22}, {22, -1}}));

    // Weekly rows start on the day after the previous end.
    ChooseKind(f, 1);
    // Another kind starts again with one open row, counted from 1 instead of 0.
    ASSERT_EQ(Rows(f), (TRows{{1, -1}}));
    EXPECT_EQ(f.Bands()[0]->CB->itemText(0).toStdString(), "Monday");
    ChooseEnd(f.Bands()[0], 3);
    // Days are whole units, so an end of 3 includes Wednesday and the next row begins at 4. Hours
    // are points in time, where end and next start are the same number.
    EXPECT_EQ(Rows(f), (TRows{{1, 3}, {4, -1}}));
    EXPECT_EQ(f.Bands()[1]->EdMinIndex->text().toStdString(), "Thursday");
    f.RGOn->setChecked(true);
    f.resize(800, 640);
    f.show();
    SavePicture(f, "thresholds_weekly");
    ChooseKind(f, 3);
    ChooseEnd(f.Bands()[0], 4);
    Drain();
    SavePicture(f, "thresholds_yearly");
}

// The first frame lives in its own block and is gone before the second one loads, so what the
// second shows was read from the database.
TEST_F(ThPch, ThresholdsAreSavedForEveryPointAndComeBackWithTheirType) {
    {
        TFrTh f;
        f.resize(800, 640);
        f.LoadMeters(Db(), {1, 3, 2});
        // The frame has not been shown yet, so isVisible would be false in either case;
        // isVisibleTo tells whether the box would appear with it.
        EXPECT_FALSE(f.GB->isVisibleTo(&f));
        f.RGOn->setChecked(true);
        EXPECT_TRUE(f.GB->isVisibleTo(&f));
        // Only the numeric counters of the first point, by caption.
        QStringList counters;
        for (int i = 0; i < f.CBCounter->count(); ++i) counters << f.CBCounter->itemText(i);
        EXPECT_EQ(counters, (QStringList{"Active Energy Tariff 2", "Active Energy Total", "Day"}));
        // Index 1 is "Active Energy Total", which the stored rows below carry as ID_CND 8.
        f.CBCounter->setCurrentIndex(1);
        emit f.CBCounter->activated(1);
        EXPECT_EQ(f.Bands()[0]->EdUnit1->text().toStdString(), "kWh");
        ChooseEnd(f.Bands()[0], 6);
        f.Bands()[0]->SEMin->setValue(1);
        f.Bands()[0]->SEMax->setValue(5);
        f.Bands()[1]->EdCaption->setText("Day");
        ChooseEnd(f.Bands()[1], 24);
        f.Bands()[1]->SEMin->setValue(-10);
        f.Bands()[1]->SEMax->setValue(8);
        f.show();
        SavePicture(f, "thresholds");

        // The preview: one bar per position up to the last end, both bars at a band's end.
        EXPECT_EQ(f.PreviewBars().size(), 7u + 19u);
        // Positions 0 to 6 give 7 bars and 6 to 24 give 19. Index 6 is thus the last bar of the
        // first band and index 7 the first of the second, both at position 6.
        EXPECT_EQ(f.PreviewBars()[6].maximum, 5);
        EXPECT_EQ(f.PreviewBars()[7].position, 6);
        EXPECT_EQ(f.PreviewBars()[7].maximum, 8);
        EXPECT_EQ(f.StripeCount(), 24);
        // The axis reaches past the lowest minimum, -10, and the highest maximum, 8.
        EXPECT_EQ(f.ValueAxisMin(), -12);
        EXPECT_EQ(f.ValueAxisMax(), 9);

        ASSERT_TRUE(f.SaveChanges());
        EXPECT_FALSE(f.IsModified());
    }
    // The counter missing at some meters brings one warning for the whole save, and the rows are
    // still written for all three points.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, TBoxKind::Warning);
    EXPECT_EQ(boxes[0].text, "Counter \"Active Energy Total\" is not valid for some meters");
    for (int p : {1, 2, 3}) {
        SCOPED_TRACE(p);
        const std::string id = std::to_string(p);
        // The kind at index 0 is stored as TH_TYPE 1.
        EXPECT_EQ(Count("SELECT ID_CND FROM AMRTH1 WHERE ACTIVE=1 AND TH_TYPE=1 AND ID_MST=" + id), 8);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTH2 WHERE ID_MST=" + id), 2);
        // VALUEX holds the end of a band, VALUE1 its minimum and VALUE2 its maximum: 1 kWh is
        // stored as 1000 and 8 kWh as 8000.
        EXPECT_EQ(Real("SELECT VALUE1 FROM AMRTH2 WHERE VALUEX=6 AND ID_MST=" + id), 1000);
        EXPECT_EQ(Real("SELECT VALUE2 FROM AMRTH2 WHERE VALUEX=24 AND ID_MST=" + id), 8000);
    }
    EXPECT_EQ(Text("SELECT DESCRIPTION FROM AMRTH1 WHERE ID_MST=2"), "On, Active Energy Total");
    EXPECT_EQ(Text("SELECT NAME FROM AMRTH2 WHERE VALUEX=24 AND ID_MST=2"), "Day");

    TFrTh f;
    f.LoadMeters(Db(), {3});
    EXPECT_TRUE(f.RGOn->isChecked());
    EXPECT_EQ(f.CBCounter->currentText().toStdString(), "Active Energy Total");
    auto shown = [&] {
        ASSERT_EQ(Rows(f), (TRows{{0, 6}, {6, 24}}));
        EXPECT_EQ(f.Bands()[0]->SEMin->value(), 1);
        EXPECT_EQ(f.Bands()[0]->SEMax->value(), 5);
        EXPECT_EQ(f.Bands()[1]->SEMin->value(), -10);
        EXPECT_EQ(f.Bands()[1]->EdCaption->text().toStdString(), "Day");
    };
    shown();
    EXPECT_FALSE(f.IsModified());
    // The other kind shows a blank open row; going back must bring the stored bands again, not a
    // blank row.
    ChooseKind(f, 2);
    EXPECT_EQ(Rows(f), (TRows{{1, -1}}));
    ChooseKind(f, 0);
    shown();

    // A maximum not above the minimum warns when the box is left.
    f.show();
    boxes.clear();
    // The minimum is 1 as well, so this shows that equal values already warn. The exit handler is
    // called directly, which keeps the check independent of keyboard focus.
    f.Bands()[0]->SEMax->setValue(1);
    f.Bands()[0]->SEMinMaxExit(f.Bands()[0]->SEMax);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Max. value must be greater then min. value"}));
}

TEST_F(ThPch, ThresholdsThatCannotBeReadSayWhy) {
    Db().Exec("DROP TABLE AMRTH1");
    TFrTh f;
    f.LoadMeters(Db(), {1});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, TBoxKind::Error);
    // rfind from position 0 is a test of the prefix; the text after it depends on the database
    // error.
    EXPECT_EQ(boxes[0].text.rfind("Cannot open thresholds. ", 0), 0u) << boxes[0].text;
    EXPECT_EQ(Rows(f), (TRows{{0, -1}}));
}

TEST_F(ThPch, TheDialogSavesOnOkAndDiscardsOnCancel) {
    // Thresholds: Cancel leaves the stored rows.
    Db().Exec("INSERT INTO AMRTH1 (ID_MST, TH_TYPE, ID_CND, DESCRIPTION, ACTIVE) VALUES (1, 1, 8, 'On', 1)");
    Db().Exec("INSERT INTO AMRTH2 (ID_MST, VALUEX, NAME, VALUE1, VALUE2) VALUES (1, 24, 'All', 0, 100000)");
    std::string title;
    EXPECT_FALSE(RunDialog({1}, TDiThPch::kThresholds, false, [&](TDiThPch& d) {
        title = d.windowTitle().toStdString();
        ASSERT_NE(d.FrTh, nullptr);
        ChooseEnd(d.FrTh->Bands()[0], 12);
        d.FrTh->Bands()[0]->SEMax->setValue(7);
        EXPECT_TRUE(d.FrTh->IsModified());
    }));
    EXPECT_EQ(title, "Thresholds");
    // The edit had cut the band at 12 and set its maximum to 7, so a write would change the row
    // count or the 100000.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTH2 WHERE ID_MST=1"), 1);
    EXPECT_EQ(Real("SELECT VALUE2 FROM AMRTH2 WHERE ID_MST=1"), 100000);

    // Progress check: OK writes every point, one warning for the point without the counter.
    EXPECT_TRUE(RunDialog({1, 3, 2}, TDiThPch::kProgressCheck, true, [&](TDiThPch& d) {
        title = d.windowTitle().toStdString();
        TFrMstPch* f = d.FrMstPch;
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(f->GB->isVisible());
        EXPECT_EQ(f->CBCheck->count(), 96);
        EXPECT_EQ(f->CBCheck->currentText().toStdString(), "12");
        f->RGOn->setChecked(true);
        EXPECT_TRUE(f->GB->isVisible());
        f->CBName->setCurrentIndex(f->CBName->findText("Active Energy Total"));
        EXPECT_EQ(f->LblUnt1->text().toStdString(), "kWh");
        f->RBFalling->setChecked(true);
        f->Ed1->setValue(2);
        f->Ed2->setValue(5);
        // The list runs from 1 to 96, so index 23 is the entry 24, which is read back as PERIOD.
        f->CBCheck->setCurrentIndex(23);
        EXPECT_TRUE(f->IsModified());
        SavePicture(d, "progress");
    }));
    EXPECT_EQ(title, "Progress check");
    for (int p : {1, 2, 3}) {
        SCOPED_TRACE(p);
        const std::string where = " FROM AMRPCH WHERE ID_MST=" + std::to_string(p);
        EXPECT_EQ(Count("SELECT ID_CND" + where), 8);
        EXPECT_EQ(Count("SELECT CH_TYPE" + where), 1);
        EXPECT_EQ(Real("SELECT VALUE1" + where), 2000);
        EXPECT_EQ(Real("SELECT VALUE2" + where), 5000);
        EXPECT_EQ(Count("SELECT PERIOD" + where), 24);
        EXPECT_EQ(Text("SELECT DESCRIPTION" + where), "On, Active Energy Total");
    }
    // The list covers both dialogs run so far, so the cancelled one must not have raised a box
    // either.
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Counter \"Active Energy Total\" is not valid for some meters"}));

    // Shown again, and Cancel keeps the stored check.
    EXPECT_FALSE(RunDialog({3}, TDiThPch::kProgressCheck, false, [&](TDiThPch& d) {
        TFrMstPch* f = d.FrMstPch;
        EXPECT_TRUE(f->RGOn->isChecked());
        EXPECT_TRUE(f->RBFalling->isChecked());
        EXPECT_DOUBLE_EQ(f->Ed1->value(), 2);
        EXPECT_EQ(f->CBCheck->currentText().toStdString(), "24");
        EXPECT_FALSE(f->IsModified());
        EXPECT_EQ(f->CBName->count(), 1);  // the text counter is not offered
        // If Cancel saved this, VALUE2 would become 50000 instead of staying 5000.
        f->Ed2->setValue(50);
    }));
    EXPECT_EQ(Real("SELECT VALUE2 FROM AMRPCH WHERE ID_MST=3"), 5000);
}

TEST_F(ThPch, APointWithoutNumericCountersOnlySaysSo) {
    AddPoint(4, {4096});
    TFrMstPch f;
    f.LoadMeters(Db(), {4});
    f.show();
    EXPECT_TRUE(f.LblNoCounterAvailable->isVisible());
    EXPECT_EQ(f.LblNoCounterAvailable->text().toStdString(), "No counter available, read meter first, please.");
    EXPECT_FALSE(f.RG->isVisible());
    EXPECT_FALSE(f.GB->isVisible());
    // Saving with no counter to choose must not leave a row in AMRPCH.
    f.SaveChanges();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRPCH"), 0);
}

}  // namespace
