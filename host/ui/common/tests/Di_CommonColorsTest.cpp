/*
 * Drives the colours dialog against a registry file in a temporary folder. The tests follow a
 * colour from the combo box into the dialog's own Colors array and, on Apply, into the registry,
 * the shared colour object and the styles. Elements are addressed by the number in each tree
 * node's user data, which also ends the registry value names.
 */
#include "host/ui/common/Di_CommonColors.h"

#include "host/engine/settings/Un_Registry.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/tests/UiTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace ui;

namespace {

class ColorsDialog : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::App();
        AMRColors = &colors;
        dlg.Prepare();
    }
    // The fixture's members are destroyed after TearDown(), so the global pointer is cleared while
    // colors still exists.
    void TearDown() override { AMRColors = nullptr; }
    void Select(int element) {
        // Searches by element number because the nodes are nested; an unknown number leaves the
        // current item as it was.
        for (QTreeWidgetItemIterator it(dlg.TVElements); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toInt() == element) dlg.TVElements->setCurrentItem(*it);
    }
    static void Pick(QComboBox* box, const char* name) { box->setCurrentIndex(box->findText(name)); }

    uitest::TApp app;
    uitest::TempDir tmp;
    // Members are built in this order before SetUp() runs: reg needs the path from tmp, and colors
    // is given the address of reg.
    engine::TRovRegIniFile reg{tmp.path / "u.ini", "\\Software\\Vantor\\1.0"};
    TDmStyles styles;
    TAMRColors colors{&reg};
    TDiColors dlg;
};

}  // namespace

TEST_F(ColorsDialog, ShowsTheElementsAndTexts) {
    EXPECT_EQ(dlg.windowTitle(), "Colors");
    EXPECT_EQ(dlg.LblChoose->text(), "Choose subelement.");
    EXPECT_EQ(dlg.EdSample->text(), "This is a short sample text.");
    EXPECT_EQ(dlg.BtnApply->text(), "&Apply");
    EXPECT_FALSE(dlg.BtnApply->isEnabled());
    EXPECT_EQ(dlg.BtnDefault->text(), "Default value for this element");
    EXPECT_EQ(dlg.BtnDefaultAll->text(), "Default value for all elements");
    EXPECT_EQ(dlg.TVElements->topLevelItemCount(), 9);
    int nodes = 0;
    // The iterator visits parents and children alike, so the 38 includes the 9 top-level nodes.
    for (QTreeWidgetItemIterator it(dlg.TVElements); *it; ++it) ++nodes;
    EXPECT_EQ(nodes, 38);
    EXPECT_EQ(dlg.TVElements->topLevelItem(2)->child(5)->text(0), "Meter warning");  // "Events" / element 12
    EXPECT_EQ(dlg.SelectedElement(), 0);
}

TEST_F(ColorsDialog, ParentElementsHideTheColourPanelButKeepTheirPair) {
    // Qt reports children of a hidden window as not visible, so the panel checks below need the
    // dialog shown.
    dlg.show();
    Select(6);  // "Events"
    EXPECT_EQ(dlg.SelectedElement(), 6);
    EXPECT_FALSE(dlg.PnlColor->isVisible());
    Select(12);
    EXPECT_TRUE(dlg.PnlColor->isVisible());
    EXPECT_EQ(dlg.CBForeground->currentText(), "Maroon");
    EXPECT_FALSE(dlg.BtnApply->isEnabled());  // showing an element changes nothing
}

TEST_F(ColorsDialog, ChangingABoxEnablesApplyAndApplyingSavesAndRestyles) {
    Select(34);  // "Receivers" / "Running"
    Pick(dlg.CBForeground, "Red");
    EXPECT_TRUE(dlg.BtnApply->isEnabled());
    // The dialog's own copy and the sample follow the box at once, ahead of Apply.
    EXPECT_EQ(dlg.Colors[34].Fore, clRed);
    EXPECT_EQ(dlg.EdSample->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_NE(styles.cxStyleReceiversRunning.textColor, QColor(Qt::red));  // not before Apply

    dlg.BtnApply->click();
    EXPECT_FALSE(dlg.BtnApply->isEnabled());
    EXPECT_EQ(reg.ReadInteger(kColorsKey, "ForeColor34", -1), static_cast<std::int32_t>(clRed));
    EXPECT_TRUE(reg.ValueExists(kColorsKey, "BackColor0"));  // every pair is written
    EXPECT_EQ(colors.GetColorPair(34).fore, clRed);
    EXPECT_EQ(styles.cxStyleReceiversRunning.textColor, QColor(Qt::red));
    // A neighbouring style must stay as it was, so applying one element does not recolour the
    // others.
    EXPECT_NE(styles.cxStyleReceiversSuspended.textColor, QColor(Qt::red));
}

TEST_F(ColorsDialog, DefaultsForAllElementsUndoBackgroundChanges) {
    Select(5);
    Pick(dlg.CBBackground, "Yellow");
    Select(25);
    Pick(dlg.CBBackground, "Aqua");
    dlg.BtnApply->click();
    // Apply has to be disabled again here, or finding it enabled after BtnDefaultAll would prove
    // nothing.
    ASSERT_FALSE(dlg.BtnApply->isEnabled());

    dlg.BtnDefaultAll->click();
    EXPECT_EQ(dlg.Colors[5].Back, clWindow);
    EXPECT_EQ(dlg.Colors[25].Back, clWindow);
    EXPECT_TRUE(dlg.BtnApply->isEnabled());
    EXPECT_EQ(dlg.CBBackground->currentText(), "Window");  // "Groups" is shown again

    Select(25);
    Pick(dlg.CBForeground, "Blue");
    dlg.BtnDefault->click();
    // Undoes the Blue picked just before, which was never applied.
    EXPECT_EQ(dlg.Colors[25].Fore, clWindowText);
}

TEST_F(ColorsDialog, CancelKeepsWhatWasNotApplied) {
    bool shown = false;
    // The modal dialog blocks in its own event loop, so the action is queued first and runs inside
    // that loop.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TDiColors*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves only the lambda; shown tells the outer test whether the rest ran.
        ASSERT_NE(d, nullptr);
        shown = true;
        // Writing to the array bypasses the boxes, so Apply is enabled by hand to imitate a
        // pending change.
        d->Colors[36].Fore = clRed;
        d->BtnApply->setEnabled(true);
        d->BtnCancel->click();
    });
    ShowColorsDialog();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(reg.ValueExists(kColorsKey, "ForeColor36"));
    EXPECT_EQ(colors.GetColorPair(36).fore, clWindowText);
}
