/*
 * Tests the window that maintains the units of each medium: what it lists, when its buttons are
 * enabled, and what adding, changing and deleting a unit does to the database. AMRUNT holds the
 * units, while the counter definitions in AMRCND carry their own copy of unit, scale and shift. A
 * change therefore has to reach both tables, and a message tells the rest of the program that
 * definitions changed. The second test is one long sequence in which each step builds on the rows
 * left by the previous ones.
 */
#include "host/ui/tools/Di_Units.h"

#include "host/ui/tests/ToolsTestDb.h"

#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace engine;
using namespace ui;
using namespace uitest;

namespace {

class UnitsWindow : public ::testing::Test, public TToolsDb {
protected:
    // Matches by prefix, so "Water" finds "Water (cold and warm)". A prefix that fits no medium or
    // several fails here.
    void SelectMedium(TDiUnits& d, const char* caption) {
        const auto items = d.LBMediums->findItems(caption, Qt::MatchStartsWith);
        ASSERT_EQ(items.size(), 1);
        d.LBMediums->setCurrentItem(items.front());
    }
    void SelectUnit(TDiUnits& d, const char* unit) {
        const auto items = d.LBUnits->findItems(unit, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        d.LBUnits->setCurrentItem(items.front());
    }
    QStringList UnitsShown(TDiUnits& d) {
        QStringList out;
        for (int i = 0; i < d.LBUnits->count(); ++i) out << d.LBUnits->item(i)->text();
        return out;
    }
    // Counts the messages since the test began, so the expected numbers add up from step to step.
    int UnitMessages() { return static_cast<int>(notifier.Of({WM_AMR_COUNTERUNITSCHANGED}).size()); }
};

TEST_F(UnitsWindow, MediumsShowTheirUnitsAndTheEditNeedsTwo) {
    TDiUnits d(Db());
    d.show();
    SavePicture(d, "units");
    EXPECT_EQ(d.windowTitle().toStdString(), "Mediums and units");
    QStringList mediums;
    for (int i = 0; i < d.LBMediums->count(); ++i) mediums << d.LBMediums->item(i)->text();
    EXPECT_EQ(mediums, (QStringList{"Electricity", "Gas", "Heat", "Water (cold and warm)"}));
    EXPECT_EQ(d.LBMediums->currentRow(), 0);

    // Editing needs a unit besides the base unit: Gas has m3 alone and Heat has none, so both stay
    // disabled. Where units exist the base unit is selected first, not the top row.
    const struct {
        const char* medium;
        const char* base;
        QStringList units;
        const char* selected;
        bool edit;
    } cases[] = {
        {"Electricity", "Wh", {"kWh", "MWh", "Wh"}, "Wh", true},
        {"Gas", "m3", {"m3"}, "m3", false},
        {"Heat", "None#1", {}, nullptr, false},
        {"Water", "m3", {"l", "m3"}, "m3", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.medium);
        SelectMedium(d, c.medium);
        EXPECT_EQ(d.LaBaseUnit->text().toStdString(), c.base);
        EXPECT_EQ(UnitsShown(d), c.units);
        // An empty list has no current item; it is compared as an empty text, which matches a null
        // selected.
        EXPECT_EQ(d.LBUnits->currentItem() ? d.LBUnits->currentItem()->text().toStdString() : "",
                  c.selected ? c.selected : "");
        EXPECT_EQ(d.BtnDelete->isEnabled(), c.edit);
        EXPECT_EQ(d.GBEdit->isEnabled(), c.edit);
        EXPECT_FALSE(d.BtnOK->isEnabled());
    }
    SelectMedium(d, "Water");
    SelectUnit(d, "l");
    EXPECT_EQ(d.EdUnit->text().toStdString(), "l");
    EXPECT_EQ(d.EdBaseUnit->text().toStdString(), "m3");
    // One litre is 0.001 of the base unit m3.
    EXPECT_DOUBLE_EQ(d.CEMultiple->value(), 0.001);
    EXPECT_DOUBLE_EQ(d.CEShift->value(), 0);
}

TEST_F(UnitsWindow, AddingChangingAndDeletingUnits) {
    TDiUnits d(Db());
    d.show();
    SelectMedium(d, "Electricity");

    // No sixth character.
    d.EdUnit->clear();
    // Key clicks pass through the edit's own input handling as a user's typing does; the sixth
    // character, z, is dropped.
    QTest::keyClicks(d.EdUnit, "GWhxyz");
    EXPECT_EQ(d.EdUnit->text().toStdString(), "GWhxy");
    d.EdUnit->clear();
    QTest::keyClicks(d.EdUnit, "GWh");
    EXPECT_TRUE(d.BtnOK->isEnabled());
    EXPECT_EQ(d.BtnOK->text().toStdString(), "Add unit");
    // The factor counts base units: 1 GWh is 1e9 Wh.
    d.CEMultiple->setValue(1e9);
    d.BtnOK->click();
    EXPECT_EQ(Real("SELECT SCALE FROM AMRUNT WHERE ID_MDM=1 AND UNT='GWh'"), 1e9);
    EXPECT_EQ(UnitsShown(d), (QStringList{"GWh", "kWh", "MWh", "Wh"}));
    EXPECT_EQ(d.LBUnits->currentItem()->text().toStdString(), "GWh");
    // No definition uses the new unit yet, so nobody has to be told.
    EXPECT_EQ(UnitMessages(), 0);
    EXPECT_EQ(d.BtnOK->text().toStdString(), "Apply");
    EXPECT_FALSE(d.BtnOK->isEnabled());

    // Typing a known name selects it.
    d.EdUnit->clear();
    QTest::keyClicks(d.EdUnit, "kWh");
    EXPECT_EQ(d.LBUnits->currentItem()->text().toStdString(), "kWh");
    EXPECT_FALSE(d.BtnOK->isEnabled());

    // A new factor for a unit that two definitions show.
    SelectUnit(d, "kWh");
    d.CEMultiple->setValue(2000);
    EXPECT_TRUE(d.BtnOK->isEnabled());
    d.BtnOK->click();
    // Definitions 8 and 64 show kWh and take over the new factor; 65 does not and keeps 1. The two
    // changes together send one message.
    EXPECT_EQ(Real("SELECT SCALE FROM AMRCND WHERE ID_CND=8"), 2000);
    EXPECT_EQ(Real("SELECT SCALE FROM AMRCND WHERE ID_CND=64"), 2000);
    EXPECT_EQ(Real("SELECT SCALE FROM AMRCND WHERE ID_CND=65"), 1);
    EXPECT_EQ(UnitMessages(), 1);

    // A factor of 0 is refused.
    d.CEMultiple->setValue(0);
    d.BtnOK->click();
    EXPECT_EQ(Real("SELECT SCALE FROM AMRUNT WHERE ID_MDM=1 AND UNT='kWh'"), 2000);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().kind, TBoxKind::Error);
    // Cancel drops the refused 0 and shows the stored factor again.
    d.BtnCancel->click();
    EXPECT_DOUBLE_EQ(d.CEMultiple->value(), 2000);
    boxes.clear();

    // An unused unit asks plainly; No keeps it.
    answer = false;
    SelectUnit(d, "MWh");
    d.BtnDelete->click();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Delete this unit?"}));
    EXPECT_EQ(Text("SELECT UNT FROM AMRUNT WHERE ID_MDM=1 AND UNT='MWh'"), "MWh");

    // A used unit: the definitions fall back to the base unit.
    answer = true;
    boxes.clear();
    SelectUnit(d, "kWh");
    d.BtnDelete->click();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"This unit is selected for some counters. Delete it?"}));
    for (int id : {8, 64}) {
        SCOPED_TRACE(id);
        // The base unit converts to itself, hence scale 1 and shift 0.
        EXPECT_EQ(Text("SELECT UNT FROM AMRCND WHERE ID_CND=" + std::to_string(id)), "Wh");
        EXPECT_EQ(Real("SELECT SCALE FROM AMRCND WHERE ID_CND=" + std::to_string(id)), 1);
        EXPECT_EQ(Real("SELECT SHIFT FROM AMRCND WHERE ID_CND=" + std::to_string(id)), 0);
    }
    EXPECT_EQ(UnitsShown(d), (QStringList{"GWh", "MWh", "Wh"}));
    EXPECT_EQ(d.LBUnits->currentItem()->text().toStdString(), "MWh");  // where kWh was
    // One message came from the new factor and one from this deletion; the refused factor and the
    // answer No sent none.
    EXPECT_EQ(UnitMessages(), 2);

    // The base unit stays.
    boxes.clear();
    SelectUnit(d, "Wh");
    d.BtnDelete->click();
    // A single box means that the refusal comes without asking first, although answer is still
    // true.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, TBoxKind::Error);
    EXPECT_EQ(boxes[0].text, "This unit cannot be deleted. It is a base unit.");
    EXPECT_EQ(Text("SELECT UNT FROM AMRUNT WHERE ID_MDM=1 AND UNT='Wh'"), "Wh");
}

}  // namespace
