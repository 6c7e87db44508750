// The medium pieces of the channel setup dialogs, driven as a user would:
// the serial line frame and its check, the commands dialog's actions, the
// modem dialog's presets and default line, the TCP/IP dialog's password.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/mbus/di_ModemSetup.h"
#include "drivers/mbus/di_TcpSetup.h"
#include "drivers/mbus/di_commands.h"
#include "drivers/mbus/fr_serialset.h"
#include "drivers/mbus/tests/ModalDialogTest.h"

namespace {

// QApplication takes argc by reference and needs argc and argv to stay valid for its whole life,
// so they are globals and not locals of the fixture.
int argc = 1;
char arg0[] = "medium_uiTest";
char* argv[] = {arg0, nullptr};

class MediumUi : public dialogtest::TDialogTest {
protected:
    MediumUi() : TDialogTest(argc, argv) {}

    // Being static, it can be called from handlers that capture nothing. The check is an EXPECT
    // because the ASSERT macros work only in functions that return void.
    template <class T>
    static T* Child(QWidget& d, const char* name) {
        auto* w = d.findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

// ---------------------------------------------------------------------------
// TFrSerialSet

TEST_F(MediumUi, SerialFrameShowsAndReadsBackLineFormats) {
    // A new frame has no baud rate chosen, while the data bits already hold a number, 4.
    TFrSerialSet frame(nullptr);
    EXPECT_EQ(frame.SpinEdit1->value(), 4);
    EXPECT_EQ(frame.ComboBox1->currentIndex(), -1);
    struct Case {
        TComSettings in;
        TComSettings out;
        const char* parity;
    };
    // Each case gives the line put in, the line read back and the parity shown. In the last one
    // the unknown parity 'X' leaves the list empty and yet reads back as 'N'. GetSettings alone
    // therefore cannot tell an unset parity from "None"; CheckSettings is what finds it.
    const Case cases[] = {
        {{2400, 'E', 8, "1"}, {2400, 'E', 8, "1"}, "Even"},
        {{115200, 'N', 7, "2"}, {115200, 'N', 7, "2"}, "None"},
        {{256000, 'S', 5, "1.5"}, {256000, 'S', 5, "1.5"}, "Space"},
        {{300, 'M', 6, "1"}, {300, 'M', 6, "1"}, "Mark"},
        {{110, 'O', 4, "2"}, {110, 'O', 4, "2"}, "Odd"},
        // Values the lists do not hold leave them without a selection.
        {{9999, 'X', 8, "3"}, {0, 'N', 8, ""}, ""},
    };
    for (const auto& c : cases) {
        frame.SetSettings(c.in);
        EXPECT_EQ(frame.ComboBox2->currentText().toStdString(), c.parity);
        EXPECT_TRUE(TFrSerialSet::SameSettings(frame.GetSettings(), c.out)) << c.in.BaudRate;
    }
    // Lines that differ only in the stop bits are different.
    EXPECT_FALSE(TFrSerialSet::SameSettings({2400, 'E', 8, "1"}, {2400, 'E', 8, "2"}));
}

TEST_F(MediumUi, SerialFrameCheckRefusesTheFirstEmptyListByItsOwnVisibility) {
    QWidget panel;
    TFrSerialSet frame(&panel);
    // This leaves all three lists without a selection. The check stops at the first of them, so
    // just one message is expected, and the focus goes to the list it names.
    frame.SetSettings({0, 'X', 8, ""});
    EXPECT_FALSE(frame.CheckSettings());
    EXPECT_EQ(errors_, std::vector<std::string>{"Baudrate is not set"});
    EXPECT_EQ(panel.focusWidget(), frame.ComboBox1);

    // The hidden panel does not count; a list hidden or disabled itself does.
    panel.hide();
    // With the panel hidden, isVisible() is false for every list in it, so a check built on that
    // would pass everything. The lists are tested in the order baud rate, parity, stop bits.
    // Disabling the first moves the message on to parity.
    frame.ComboBox1->setEnabled(false);
    // errors_ gathers the messages of the whole test, so it is emptied before each check that
    // compares it.
    errors_.clear();
    EXPECT_FALSE(frame.CheckSettings());
    EXPECT_EQ(errors_, std::vector<std::string>{"Parity is not set"});
    frame.ComboBox2->hide();
    errors_.clear();
    EXPECT_FALSE(frame.CheckSettings());
    EXPECT_EQ(errors_, std::vector<std::string>{"Stopbits value is not set"});
    // The check now passes although baud rate and parity are still empty, because one list is
    // disabled and the other hidden.
    frame.ComboBox3->setCurrentIndex(1);
    errors_.clear();
    EXPECT_TRUE(frame.CheckSettings());
    EXPECT_TRUE(errors_.empty());
}

// ---------------------------------------------------------------------------
// TDiCommands

TEST_F(MediumUi, CommandsDialogOnAnEmptyListOnlyAddsOnceTheEditHoldsText) {
    TDiCommands d(nullptr);
    // An empty text gives a list without items, not one with a single empty command, so no row is
    // selected.
    d.SetCommands("");
    EXPECT_EQ(d.ListBox1->currentRow(), -1);
    for (QPushButton* b : {d.AcReplace, d.AcAdd, d.AcDelete, d.AcMoveUp, d.AcMoveDown}) EXPECT_FALSE(b->isEnabled());
    d.Edit1->setText("ATZ");
    EXPECT_TRUE(d.AcAdd->isEnabled());
    for (QPushButton* b : {d.AcReplace, d.AcDelete, d.AcMoveUp, d.AcMoveDown}) EXPECT_FALSE(b->isEnabled());
    // Adding also selects the new item. As the only row it is both first and last, so neither move
    // is possible.
    d.AcAdd->click();
    EXPECT_EQ(d.GetCommands(), "ATZ");
    EXPECT_EQ(d.ListBox1->currentRow(), 0);
    EXPECT_TRUE(d.AcReplace->isEnabled());
    EXPECT_TRUE(d.AcDelete->isEnabled());
    EXPECT_FALSE(d.AcMoveUp->isEnabled());
    EXPECT_FALSE(d.AcMoveDown->isEnabled());
}

TEST_F(MediumUi, CommandsDialogActions) {
    TDiCommands d(nullptr);
    // The quotes keep the command with a space together as one item. They belong to the text form
    // only: the edit shows AT S0=1 without them, and GetCommands puts them back.
    d.SetCommands("ATX0,ATE0,\"AT S0=1\"");
    EXPECT_EQ(d.ListBox1->currentRow(), 0);
    EXPECT_EQ(d.Edit1->text(), "ATX0");
    EXPECT_FALSE(d.AcMoveUp->isEnabled());
    EXPECT_TRUE(d.AcMoveDown->isEnabled());

    // The selection travels with the moved command: ATX0 goes from row 0 to 1 and then to 2, where
    // moving down ends. One step up restores the order seen after the first move.
    d.AcMoveDown->click();
    EXPECT_EQ(d.GetCommands(), "ATE0,ATX0,\"AT S0=1\"");
    EXPECT_EQ(d.ListBox1->currentRow(), 1);
    EXPECT_TRUE(d.AcMoveUp->isEnabled());
    d.AcMoveDown->click();
    EXPECT_EQ(d.ListBox1->currentRow(), 2);
    EXPECT_FALSE(d.AcMoveDown->isEnabled());
    d.AcMoveUp->click();
    EXPECT_EQ(d.GetCommands(), "ATE0,ATX0,\"AT S0=1\"");

    // Selecting a row loads its command into the edit, and Replace then writes the edit's text
    // over that row.
    d.ListBox1->setCurrentRow(2);
    EXPECT_EQ(d.Edit1->text(), "AT S0=1");
    d.Edit1->setText("ATH0");
    d.AcReplace->click();
    EXPECT_EQ(d.GetCommands(), "ATE0,ATX0,ATH0");

    // Deleting the last item selects the one before it; the edit follows.
    d.AcDelete->click();
    EXPECT_EQ(d.ListBox1->currentRow(), 1);
    EXPECT_EQ(d.Edit1->text(), "ATX0");
    // Deleting row 0 of two keeps the selection at row 0, now on the command that moved up.
    // Deleting the only one left empties the edit and disables the button.
    d.ListBox1->setCurrentRow(0);
    d.AcDelete->click();
    EXPECT_EQ(d.GetCommands(), "ATX0");
    EXPECT_EQ(d.ListBox1->currentRow(), 0);
    d.AcDelete->click();
    EXPECT_EQ(d.ListBox1->currentRow(), -1);
    EXPECT_EQ(d.Edit1->text(), "");
    EXPECT_FALSE(d.AcDelete->isEnabled());
}

TEST_F(MediumUi, CommandsDialogWritesBackOnlyOnOk) {
    std::string list = "ATX0,ATE0";
    // The handler has to be set before the dialog is opened, since ExecuteCommandsDialog returns
    // only after the dialog has closed.
    WhenShown("DiCommands", [](QDialog& d) {
        auto* edit = Child<QLineEdit>(d, "Edit1");
        edit->setText("ATZ");
        Child<QPushButton>(d, "AcAdd")->click();
        Child<QPushButton>(d, "BtnCancel")->click();
    });
    // ATZ had already been added inside the dialog, so this shows that the dialog works on its own
    // copy until Ok.
    EXPECT_FALSE(ExecuteCommandsDialog(nullptr, list));
    EXPECT_EQ(list, "ATX0,ATE0");
    WhenShown("DiCommands", [](QDialog& d) {
        Child<QLineEdit>(d, "Edit1")->setText("ATZ");
        Child<QPushButton>(d, "AcAdd")->click();
        Child<QPushButton>(d, "BtnOk")->click();
    });
    EXPECT_TRUE(ExecuteCommandsDialog(nullptr, list));
    EXPECT_EQ(list, "ATX0,ATE0,ATZ");
}

// ---------------------------------------------------------------------------
// TDiModemSetup

TEST_F(MediumUi, ModemDialogTicksTheBoxForTheDefaultLineAndShowsTheFrameUnticked) {
    // The second argument is the baud rate of the default line; the rest of that line is 8 data
    // bits, even parity and 1 stop bit.
    mbus::TDiModemSetup d(nullptr, 2400);
    EXPECT_EQ(d.PageControl1->currentIndex(), 0);
    d.SetLineSettings({2400, 'E', 8, "1"});
    EXPECT_TRUE(d.CheckBox1->isChecked());
    // The dialog is never shown here, so isVisible() would be false either way. isHidden() gives
    // the panel's own state.
    EXPECT_TRUE(d.Panel2->isHidden());
    d.CheckBox1->click();
    EXPECT_FALSE(d.Panel2->isHidden());
    EXPECT_EQ(d.FrSerialSet->GetSettings(), (TComSettings{2400, 'E', 8, "1"}));

    // Another line: unticked, the frame with that line; ticking fills the default.
    mbus::TDiModemSetup other(nullptr, 300);
    other.SetLineSettings({2400, 'E', 8, "1"});
    EXPECT_FALSE(other.CheckBox1->isChecked());
    EXPECT_FALSE(other.Panel2->isHidden());
    // Ticking replaces the 2400 in the hidden frame with the default 300, so the frame always
    // holds the line that applies.
    other.CheckBox1->click();
    EXPECT_TRUE(other.Panel2->isHidden());
    EXPECT_EQ(other.FrSerialSet->GetSettings(), (TComSettings{300, 'E', 8, "1"}));
}

TEST_F(MediumUi, ModemDialogPresetsAndBackToUserDefinedOnAHandEdit) {
    mbus::TDiModemSetup d(nullptr, 2400);
    // 'P' corresponds to RadioButton1 and the 3 to the dialog's own spin box. The command texts
    // match no preset, so the list falls back to its first entry.
    d.SetModemSettings({'P', 3, "ATZ", "", "+++", 7});
    EXPECT_EQ(d.ComboBox1->currentText(), "<user defined>");  // not in the list
    EXPECT_TRUE(d.RadioButton1->isChecked());
    EXPECT_EQ(d.SpinEdit1->value(), 3);

    d.ComboBox1->setCurrentIndex(1);
    // Qt sends activated only when a user picks an entry, not on setCurrentIndex, so the test
    // emits it itself.
    emit d.ComboBox1->activated(1);
    EXPECT_EQ(d.ComboBox1->currentText(), "General");
    EXPECT_EQ(d.Edit1->text(), "ATX0,ATE0");
    EXPECT_EQ(d.Edit2->text(), "ATH0");
    EXPECT_EQ(d.Edit3->text(), "+++");
    d.Edit1->setText("ATX0,ATE0,ATL0");
    EXPECT_EQ(d.ComboBox1->currentText(), "<user defined>");

    d.ComboBox1->setCurrentIndex(2);
    emit d.ComboBox1->activated(2);
    // Choosing a preset changes the edits too, but must not count as a hand edit, or the list
    // would jump back to "<user defined>" at once.
    EXPECT_EQ(d.ComboBox1->currentIndex(), 2);
    EXPECT_EQ(d.Edit1->text(), "AT&FU1,ATE0");
    EXPECT_EQ(d.Edit2->text(), "");
    EXPECT_EQ(d.Edit3->text(), "");
    // Going back to "<user defined>" keeps the texts, so a preset can serve as the starting point
    // for own commands.
    d.ComboBox1->setCurrentIndex(0);
    emit d.ComboBox1->activated(0);
    EXPECT_EQ(d.Edit1->text(), "AT&FU1,ATE0");

    // Loading a preset's texts keeps the preset.
    d.SetModemSettings({'T', 1, "ATX0,ATE0", "ATH0", "+++", 1});
    EXPECT_EQ(d.ComboBox1->currentIndex(), 1);
    EXPECT_EQ(d.GetModemSettings({}), (TModemSettings{'T', 1, "ATX0,ATE0", "ATH0", "+++", 1}));
}

TEST_F(MediumUi, ModemDialogRefusesAnUnsetBaudRateWithTheFocusOnTheList) {
    // 9999 is not in the baud rate list. The line also differs from the default, so the box is
    // unticked and the frame's check applies.
    TComSettings line{9999, 'E', 8, "1"};
    TModemSettings modem{'T', 1, "", "", "+++", 0};
    bool stayed = false;
    WhenShown("DiModemSetup", [&](QDialog& d) {
        EXPECT_FALSE(Child<QCheckBox>(d, "CheckBox1")->isChecked());
        Child<QPushButton>(d, "BtnOk")->click();
        // Visibility is noted inside the handler, because the dialog is gone once
        // ExecuteModemSetupDialog has returned.
        stayed = d.isVisible();
        EXPECT_EQ(d.focusWidget(), Child<QComboBox>(d, "ComboBox1"));
    });
    EXPECT_FALSE(mbus::ExecuteModemSetupDialog(nullptr, 2400, line, modem));
    EXPECT_TRUE(stayed);
    EXPECT_EQ(errors_, std::vector<std::string>{"Baudrate is not set"});
    // The rate is still 9999 and not the 0 that a frame without a selection reads back, so a
    // refused Ok wrote nothing.
    EXPECT_EQ(line, (TComSettings{9999, 'E', 8, "1"}));
}

TEST_F(MediumUi, ModemDialogWritesBackOnlyOnOkAndEditsCommandListsWithTheDotsButtons) {
    TComSettings line{2400, 'E', 8, "1"};
    TModemSettings modem{'T', 1, "ATZ", "", "+++", 0};
    WhenShown("DiModemSetup", [&](QDialog& d) {
        Child<QRadioButton>(d, "RadioButton1")->setChecked(true);
        Child<QLineEdit>(d, "Edit2")->setText("ATH0");
        Child<QPushButton>(d, "BtnCancel")->click();
    });
    EXPECT_FALSE(mbus::ExecuteModemSetupDialog(nullptr, 2400, line, modem));
    EXPECT_EQ(modem, (TModemSettings{'T', 1, "ATZ", "", "+++", 0}));

    WhenShown("DiModemSetup", [&](QDialog& d) {
        // The frame has a SpinEdit1 of its own.
        static_cast<mbus::TDiModemSetup&>(d).SpinEdit1->setValue(4);
        Child<QRadioButton>(d, "RadioButton1")->setChecked(true);
        // The line passed in is the default, so the box starts ticked. This click unticks it, and
        // the frame's 1200 baud line is then the one taken over on Ok.
        Child<QCheckBox>(d, "CheckBox1")->click();
        Child<TFrSerialSet>(d, "FrSerialSet3")->SetSettings({1200, 'N', 7, "2"});
        // The handler for the inner dialog is set before the button is clicked. That click runs
        // the commands dialog to its end, so Edit1 can be read on the line after it.
        WhenShown("DiCommands", [](QDialog& c) {
            EXPECT_EQ(Child<QListWidget>(c, "ListBox1")->count(), 1);
            Child<QLineEdit>(c, "Edit1")->setText("ATE0");
            Child<QPushButton>(c, "AcAdd")->click();
            Child<QPushButton>(c, "BtnOk")->click();
        });
        Child<QToolButton>(d, "SpeedButton1")->click();
        EXPECT_EQ(Child<QLineEdit>(d, "Edit1")->text(), "ATZ,ATE0");
        Child<QPushButton>(d, "BtnOk")->click();
    });
    EXPECT_TRUE(mbus::ExecuteModemSetupDialog(nullptr, 2400, line, modem));
    EXPECT_EQ(line, (TComSettings{1200, 'N', 7, "2"}));
    // 'P' comes from the radio button, 4 from the spin box and "ATZ,ATE0" from the inner dialog;
    // the fields nobody touched keep their values.
    EXPECT_EQ(modem, (TModemSettings{'P', 4, "ATZ,ATE0", "", "+++", 0}));
}

// ---------------------------------------------------------------------------
// TDiTcpSetup

TEST_F(MediumUi, TcpDialogBoxEnablesThePasswordWithoutClearingIt) {
    TDiTcpSetup d(nullptr);
    EXPECT_FALSE(d.edPassword->isEnabled());
    EXPECT_FALSE(d.Label1->isEnabled());
    // Loading a password with the box unticked leaves the edit disabled, but the text is kept for
    // when the box is ticked.
    d.SetSettings({false, "secret"});
    EXPECT_FALSE(d.edPassword->isEnabled());
    d.cbUseKT780->click();
    EXPECT_TRUE(d.edPassword->isEnabled());
    EXPECT_TRUE(d.Label1->isEnabled());
    d.cbUseKT780->click();
    EXPECT_FALSE(d.edPassword->isEnabled());
    EXPECT_EQ(d.edPassword->text(), "secret");
    // The edit masks its text on screen only; text() still returns it in full, as the comparison
    // above relies on.
    EXPECT_EQ(d.edPassword->echoMode(), QLineEdit::Password);
}

TEST_F(MediumUi, TcpDialogWritesBackOnlyOnOk) {
    TTCPSettings s{false, "pw"};
    WhenShown("DiTcpSetup", [](QDialog& d) {
        Child<QCheckBox>(d, "cbUseKT780")->click();
        Child<QPushButton>(d, "BtnCancel")->click();
    });
    EXPECT_FALSE(ExecuteTcpSetupDialog(nullptr, s));
    EXPECT_EQ(s, (TTCPSettings{false, "pw"}));
    WhenShown("DiTcpSetup", [](QDialog& d) {
        Child<QCheckBox>(d, "cbUseKT780")->click();
        // Ok takes over both fields together, whereas Cancel above left even the ticked box
        // without effect.
        Child<QLineEdit>(d, "edPassword")->setText("longer password");
        Child<QPushButton>(d, "BtnOk")->click();
    });
    EXPECT_TRUE(ExecuteTcpSetupDialog(nullptr, s));
    EXPECT_EQ(s, (TTCPSettings{true, "longer password"}));
}

}  // namespace
