// The FLAG modem setup dialog: its first page and line, the presets and a
// hand edit, the dial mode, the command editor behind "...", and OK only
// with a complete line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/flag/di_ModemSetup.h"
#include "drivers/mbus/tests/ModalDialogTest.h"

namespace {

// Qt's application object takes argc by reference and needs argc and argv valid for as long as it
// lives, so they sit at namespace scope. The array ends in a null pointer, as main's argv does.
int argc = 1;
char arg0[] = "di_ModemSetupFlagTest";
char* argv[] = {arg0, nullptr};

class ModemSetupDialog : public dialogtest::TDialogTest {
protected:
    ModemSetupDialog() : TDialogTest(argc, argv) {}

    // The cast is unchecked, so it is valid just for a dialog that really is a TDiModemSetup. The
    // "DiCommands" callbacks go through findChild instead.
    static flag::TDiModemSetup& Modem(QDialog& d) { return static_cast<flag::TDiModemSetup&>(d); }
};

TEST_F(ModemSetupDialog, OpensOnTheSerialLineAndConfirmsBothRecords) {
    flag::TDiModemSetup fresh(nullptr);
    EXPECT_EQ(fresh.windowTitle(), "Modem setup");
    EXPECT_EQ(fresh.PageControl1->currentIndex(), 0);
    EXPECT_EQ(fresh.PageControl1->tabText(0), "Serial line");
    EXPECT_EQ(fresh.PageControl1->tabText(1), "Modem");
    const TComSettings initial = fresh.FrSerialSet->GetSettings();
    EXPECT_EQ(initial.BaudRate, 115200);
    EXPECT_EQ(initial.StopBits, "1");
    EXPECT_EQ(fresh.FrSerialSet->ComboBox2->currentText(), "None");

    TComSettings line{9600, 'E', 7, "2"};
    TModemSettings modem{'T', 3, "ATZ", "ATH0", "+++", 7};
    std::vector<std::string> shown;
    // The callback is set up before the dialog runs, because the modal call below returns after
    // the dialog closes, and the callback is what closes it.
    WhenShown("DiModemSetup", [&](QDialog& dialog) {
        auto& d = Modem(dialog);
        // Taken before the changes below, so it holds what the dialog loaded from the two records.
        shown = {d.FrSerialSet->ComboBox1->currentText().toStdString(), d.Edit1->text().toStdString(),
                 d.ComboBox1->currentText().toStdString(), std::to_string(d.SpinEdit1->value()),
                 d.RadioButton2->isChecked() ? "Tone" : "?"};
        d.RadioButton1->setChecked(true);
        d.SpinEdit1->setValue(5);
        d.FrSerialSet->ComboBox2->setCurrentText("Odd");
        d.findChild<QPushButton*>("BtnOk")->click();
    });
    ASSERT_TRUE(flag::ExecuteModemSetupDialog(nullptr, line, modem));
    EXPECT_EQ(shown, (std::vector<std::string>{"9600", "ATZ", "<user defined>", "3", "Tone"}));
    EXPECT_EQ(line, (TComSettings{9600, 'O', 7, "2"}));
    // 'T' became 'P' through RadioButton1 and the count went from 3 to 5. The preset number 7
    // comes back as 0, matching the "<user defined>" shown, while the three command texts pass
    // through unchanged.
    EXPECT_EQ(modem, (TModemSettings{'P', 5, "ATZ", "ATH0", "+++", 0}));

    WhenShown("DiModemSetup", [](QDialog& dialog) {
        Modem(dialog).SpinEdit1->setValue(9);
        dialog.findChild<QPushButton*>("BtnCancel")->click();
    });
    EXPECT_FALSE(flag::ExecuteModemSetupDialog(nullptr, line, modem));
    // The 9 entered before Cancel must not reach the record, which keeps the 5 from the confirmed
    // run.
    EXPECT_EQ(modem.DialCount, 5);
}

TEST_F(ModemSetupDialog, PresetsFillTheTextsAndAHandEditMakesThemUserDefined) {
    flag::TDiModemSetup d(nullptr);
    d.SetModemSettings({'T', 1, "ATZ", "", "", 0});
    d.ComboBox1->setCurrentIndex(1);
    d.ComboBox1Change();
    EXPECT_EQ(d.ComboBox1->currentText(), "General");
    EXPECT_EQ(d.Edit1->text(), "ATX0,ATE0");
    EXPECT_EQ(d.Edit2->text(), "ATH0");
    EXPECT_EQ(d.Edit3->text(), "+++");
    // setText leaves the cursor at the end of the text, so insert appends here.
    d.Edit1->insert(",ATS0=0");
    EXPECT_EQ(d.ComboBox1->currentIndex(), 0);
    EXPECT_EQ(d.Edit1->text(), "ATX0,ATE0,ATS0=0");

    d.ComboBox1->setCurrentIndex(2);
    d.ComboBox1Change();
    // Choosing a preset rewrites the edits itself. That must not count as a hand edit, or the
    // index would drop to 0 at once.
    EXPECT_EQ(d.ComboBox1->currentIndex(), 2);
    EXPECT_EQ(d.Edit1->text(), "AT&FU1,ATE0");
    EXPECT_EQ(d.Edit2->text(), "");
    // QLineEdit signals a change from setText just when the text differs, so this step relies on
    // preset 2 leaving something other than "+++" here.
    d.Edit3->setText("+++");
    EXPECT_EQ(d.ComboBox1->currentIndex(), 0);
    EXPECT_EQ(d.GetModemSettings({}).PredefinedModem, 0);

    // Opening on a preset keeps it, neither dial mode leaves the old one.
    d.SetModemSettings({'X', 1, "ATX0,ATE0", "ATH0", "+++", 1});
    EXPECT_EQ(d.ComboBox1->currentIndex(), 1);
    TModemSettings old;
    old.DialMode = 'X';
    // With 'X' neither radio button is checked, so the mode is taken from the record passed in.
    EXPECT_EQ(d.GetModemSettings(old).DialMode, 'X');
}

TEST_F(ModemSetupDialog, TheEllipsisButtonsEditTheCommandLists) {
    flag::TDiModemSetup d(nullptr);
    d.SetModemSettings({'T', 1, "ATZ,ATE0", "ATH0", "+++", 1});
    std::vector<int> counts;
    WhenShown("DiCommands", [&](QDialog& c) {
        counts.push_back(c.findChild<QListWidget*>("ListBox1")->count());
        c.findChild<QLineEdit*>("Edit1")->setText("ATX3");
        c.findChild<QPushButton*>("AcAdd")->click();
        c.accept();
    });
    d.SpeedButton1->click();
    WhenShown("DiCommands", [&](QDialog& c) {
        counts.push_back(c.findChild<QListWidget*>("ListBox1")->count());
        c.reject();
    });
    d.SpeedButton2->click();
    // "ATZ,ATE0" opens as two rows and "ATH0" as one. The accepted list is joined with commas
    // again, and the rejected one leaves its edit alone.
    EXPECT_EQ(counts, (std::vector<int>{2, 1}));
    EXPECT_EQ(d.Edit1->text(), "ATZ,ATE0,ATX3");
    EXPECT_EQ(d.Edit2->text(), "ATH0");
    EXPECT_EQ(d.ComboBox1->currentIndex(), 0);
}

TEST_F(ModemSetupDialog, AnUnsetBaudRateRefusesOk) {
    // 19201 matches no rate in the list, so the dialog opens with none chosen.
    TComSettings line{19200 + 1, 'N', 8, "1"};
    TModemSettings modem;
    std::vector<bool> open;
    WhenShown("DiModemSetup", [&](QDialog& dialog) {
        auto& d = Modem(dialog);
        d.findChild<QPushButton*>("BtnOk")->click();
        open.push_back(d.isVisible());
        // focusWidget names the child that last took the focus within the dialog, even when its
        // window is not the active one.
        open.push_back(d.focusWidget() == d.FrSerialSet->ComboBox1);
        d.FrSerialSet->ComboBox1->setCurrentText("1200");
        d.findChild<QPushButton*>("BtnOk")->click();
        open.push_back(d.isVisible());
    });
    ASSERT_TRUE(flag::ExecuteModemSetupDialog(nullptr, line, modem));
    EXPECT_EQ(open, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(errors_, (std::vector<std::string>{"Baudrate is not set"}));
    EXPECT_EQ(line.BaudRate, 1200);
}

}  // namespace
