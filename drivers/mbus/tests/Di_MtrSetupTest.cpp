// The M-Bus meter setup dialog and its secondary address editor, over a
// small meter-type file: what OK writes, Cancel, the refusals on OK, the
// manufacturer edits in step, the concentrator fields, a type's line speed
// and Defaults.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/mbus/Di_MtrSetup.h"
#include "drivers/mbus/fr_serialset.h"
#include "drivers/mbus/tests/ModalDialogTest.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_ParamsDescription.h"

namespace fs = std::filesystem;

namespace {

// Tests work on the dialog in two ways. Some fill and read the fixture's own dialog_ through Load,
// Save and its widgets, and Confirm runs it modally when OK has to judge the input. Others call
// ExecuteMeterSetup, which opens a dialog of its own, so the act on it is queued with WhenShown
// before the blocking call. Error messages gather in errors_ and are compared as a whole list, so
// loops over several cases clear it first.
int argc = 1;
char arg0[] = "Di_MtrSetupMBusTest";
// Qt needs argc and argv to stay valid as long as the application object lives, so they are kept
// at namespace scope and not inside the fixture.
char* argv[] = {arg0, nullptr};

// Type 0 is not the first; $01A5 runs at a speed the dialog does not list.
constexpr const char* kMeterTypes =
    "[Driver_$0004]\n"
    "Meters=$0104;$0000;$0352;$01A5\n"
    "[Meters]\n"
    "$0000=Generic\n"
    "$0104=Heat A\n"
    "$0352=Electricity B\n"
    "$01A5=Combi C\n"
    "[Meter_$0104]\nGnr_Baudrate=9600\n"
    "[Meter_$0352]\nGnr_Baudrate=300\n"
    "[Meter_$01A5]\nGnr_Baudrate=19200\n";

// A secondary address as a scan finds it: id 12345678, KAM, version 2, water.
constexpr std::int64_t kScanned = 0x07022C2D12345678;

// A triple of another driver (with a caption) that every text carries along.
constexpr const char* kForeign = "1,131073,AB12";

// Lets tests compare whole setups field by field after a trip through the text form, without
// depending on how the text is laid out.
mbus::TDrvMeterSetup Decoded(const std::string& text) {
    mbus::TDrvMeterSetup s;
    mbus::StrToMeterSetup(text, s);
    return s;
}

class MtrSetupDialog : public dialogtest::TDialogTest {
protected:
    MtrSetupDialog() : TDialogTest(argc, argv) {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vtr_mtrdlg_XXXXXX";
        root_ = ::mkdtemp(pattern);
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before TIniFileTypes is built from it.
        std::ofstream(root_ / "amrmtp.rof") << kMeterTypes;
        types_ = std::make_unique<mrapi::TIniFileTypes>(root_ / "amrmtp.rof", mbus::kDriverNumber);
        dialog_ = std::make_unique<mbus::TDiMtrSetup>(nullptr, *types_);
    }
    ~MtrSetupDialog() override {
        // The dialog was built over *types_ and has to go first, before the file and the type
        // list.
        dialog_.reset();
        // With an error code remove_all reports a failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Presses OK on the dialog shown modally; true when it closed. Keeps
    // where the focus went.
    bool Confirm() {
        bool closed = false;
        // The zero timer can fire only once exec() below runs its event loop, so the click meets a
        // dialog that is already shown. The captured locals are still alive then, because exec()
        // has not returned.
        QTimer::singleShot(0, [&] {
            dialog_->BtnOk->click();
            closed = !dialog_->isVisible();
            focus_ = dialog_->focusWidget();
            // After a refusal the dialog is still open and exec() would never return, so it is
            // rejected here. The outcome and the focus are taken before that, since closing could
            // change both.
            if (!closed) dialog_->reject();
        });
        dialog_->exec();
        return closed;
    }

    fs::path root_;
    std::unique_ptr<mrapi::TIniFileTypes> types_;
    std::unique_ptr<mbus::TDiMtrSetup> dialog_;
    // Points at a widget owned by dialog_, so it is only good for comparing while the dialog
    // exists.
    QWidget* focus_ = nullptr;
};

TEST_F(MtrSetupDialog, ShowsTheSetupAndReadsItBack) {
    mbus::TDiMtrSetup& d = *dialog_;
    EXPECT_EQ(d.windowTitle(), "Meter setup");
    ASSERT_EQ(d.LBMeters->count(), 4);
    EXPECT_EQ(d.LBMeters->item(0)->text(), "Heat A");
    EXPECT_EQ(d.cbBaudRate->currentText(), "2400");
    EXPECT_TRUE(d.cbUseSecAddress->isChecked());
    EXPECT_FALSE(d.edtBVNAddress->isEnabled());
    EXPECT_FALSE(d.cbMedium->isEnabled());

    mbus::TDrvMeterSetup s;
    s.MeterType = 0x352;
    s.Address = 17;
    s.BaudRate = 300;
    s.UseSecondaryAddress = true;
    s.SecondaryAddress = kScanned;
    s.ConcentratorAddress = "5";
    s.Manufacturer = "ELS";
    s.Medium = 11;
    d.Load(s);
    EXPECT_EQ(d.LBMeters->currentItem()->text(), "Electricity B");
    EXPECT_EQ(d.cbBaudRate->currentText(), "300");  // the setup's, not the type's
    // The 64-bit address is cut from the top: 07 is the medium, 02 the version, 2C2D the
    // manufacturer and 12345678 the id.
    EXPECT_EQ(d.FrSecAddr->edMeterID->text(), "12345678");
    EXPECT_EQ(d.FrSecAddr->edManufacturer->text(), "2C2D");
    EXPECT_EQ(d.FrSecAddr->edManufacturerStr->text(), "KAM");
    EXPECT_EQ(d.FrSecAddr->edVersion->text(), "02");
    EXPECT_EQ(d.FrSecAddr->edMedium->text(), "07");
    // The concentrator fields of the setup tick this box on loading, and the tick in turn enables
    // the fields that were disabled at the start.
    EXPECT_TRUE(d.cbUsetBVN->isChecked());
    EXPECT_TRUE(d.cbMedium->isEnabled());
    EXPECT_EQ(d.cbMedium->currentText(), "Volume");
    EXPECT_EQ(d.Save(), s);

    // A speed not listed selects no item and stays as it is.
    s.BaudRate = 19200;
    d.Load(s);
    EXPECT_EQ(d.cbBaudRate->currentIndex(), -1);
    // With no item selected the placeholder is the one place where the user sees the speed. Save
    // must still give 19200, or confirming the dialog would change the setup silently.
    EXPECT_EQ(d.cbBaudRate->placeholderText(), "19200");
    EXPECT_EQ(d.Save(), s);
}

// Speed 0 tells the driver to leave the line speed alone: a meter found at
// 300 Bd goes on being read after its setup was confirmed unchanged.
TEST_F(MtrSetupDialog, SpeedZeroConfirmedUnchangedStaysZero) {
    mbus::TDrvMeterSetup found;
    found.MeterType = 0x104;
    found.Address = 7;
    found.BaudRate = 0;
    std::string setup = mbus::MeterSetupToStr("", found), description, summary;
    std::int32_t type = 0;
    QString shown;
    // The cast is valid because ExecuteMeterSetup creates a TDiMtrSetup under this object name.
    // Everything needed later is copied out in the callback, since that dialog is gone once the
    // call returns.
    WhenShown("DiMtrSetup", [&shown](QDialog& d) {
        auto& m = static_cast<mbus::TDiMtrSetup&>(d);
        // A combo box without a selected item has an empty currentText, so the placeholder is read
        // in that case.
        shown = m.cbBaudRate->currentIndex() < 0 ? m.cbBaudRate->placeholderText() : m.cbBaudRate->currentText();
        m.BtnOk->click();
    });
    ASSERT_TRUE(mbus::ExecuteMeterSetup(0, *types_, setup, description, type, summary));
    EXPECT_EQ(shown, "0 (don't change the speed)");
    EXPECT_EQ(Decoded(setup).BaudRate, 0);
    EXPECT_EQ(Decoded(setup), found);

    // Picking a speed, or a meter type with its own, changes it.
    WhenShown("DiMtrSetup", [](QDialog& d) {
        auto& m = static_cast<mbus::TDiMtrSetup&>(d);
        m.cbBaudRate->setCurrentIndex(m.cbBaudRate->findText("2400"));
        m.BtnOk->click();
    });
    ASSERT_TRUE(mbus::ExecuteMeterSetup(0, *types_, setup, description, type, summary));
    EXPECT_EQ(Decoded(setup).BaudRate, 2400);
    // Starts again from speed 0. With the 2400 of the previous step still in the text, the test
    // would no longer show a type's speed replacing the zero.
    setup = mbus::MeterSetupToStr("", found);
    WhenShown("DiMtrSetup", [](QDialog& d) {
        auto& m = static_cast<mbus::TDiMtrSetup&>(d);
        // Rows follow the Meters line of the driver section and not the type numbers: Heat A,
        // Generic, Electricity B, Combi C are rows 0 to 3.
        m.LBMeters->setCurrentRow(2);  // Electricity B, 300
        m.BtnOk->click();
    });
    ASSERT_TRUE(mbus::ExecuteMeterSetup(0, *types_, setup, description, type, summary));
    EXPECT_EQ(Decoded(setup).BaudRate, 300);
}

TEST_F(MtrSetupDialog, AnUnknownMeterTypeOpensOnTheFirst) {
    mbus::TDrvMeterSetup s;
    s.MeterType = 99;
    // Falling back to row 0 selects Heat A, whose own speed is 9600. The 2400 expected below can
    // therefore not come from the type, which shows that the fallback does not overwrite the
    // loaded speed.
    dialog_->Load(s);
    EXPECT_EQ(dialog_->LBMeters->currentRow(), 0);
    EXPECT_EQ(dialog_->Save().MeterType, 0x104);
    EXPECT_EQ(dialog_->cbBaudRate->currentText(), "2400");  // loading is no click
}

TEST_F(MtrSetupDialog, OkRefusesAddressesOfOtherUse) {
    // M-Bus uses 253 for secondary addressing and reserves 251 and 252, so none of them can be a
    // meter's primary address. 254 stays allowed because a single meter on the line answers to it
    // whatever its own address.
    const std::pair<int, bool> cases[] = {{0, true},    {250, true},  {251, false},
                                          {252, false}, {253, false}, {254, true}};
    mbus::TDrvMeterSetup s;
    dialog_->Load(s);
    for (const auto& [address, accepted] : cases) {
        errors_.clear();
        dialog_->SEdAddress->setValue(address);
        EXPECT_EQ(Confirm(), accepted) << address;
        if (!accepted) {
            EXPECT_EQ(errors_, std::vector<std::string>{"Invalid M-Bus address."});
            EXPECT_EQ(focus_, dialog_->SEdAddress);
        }
    }
    // 255 is the broadcast that gets no reply. The spin box stops short of it, so OK never has to
    // refuse it.
    EXPECT_EQ(dialog_->SEdAddress->maximum(), 254);
}

TEST_F(MtrSetupDialog, OkWithoutAMeterType) {
    // Row -1 takes the selection away from the list, the state in which OK has no type to write.
    dialog_->LBMeters->setCurrentRow(-1);
    EXPECT_FALSE(Confirm());
    EXPECT_EQ(errors_, std::vector<std::string>{"Meter type is not specified."});
    EXPECT_EQ(focus_, dialog_->LBMeters);
}

TEST_F(MtrSetupDialog, ManufacturerCodeAndLettersKeepInStep) {
    mbus::TFrSecAddr& f = *dialog_->FrSecAddr;
    // Each letter takes five bits, A being 1: K, A, M are 11, 1, 13, and 11*1024 + 1*32 + 13 =
    // 11309, which is 2C2D in hex.
    f.edManufacturer->setText("2C2D");
    EXPECT_EQ(f.edManufacturerStr->text(), "KAM");
    // Small letters are turned into capitals in the edit itself. E, L, S are 5, 12, 19, and 5*1024
    // + 12*32 + 19 = 5523, hex 1593.
    f.edManufacturerStr->setText("els");
    EXPECT_EQ(f.edManufacturerStr->text(), "ELS");
    EXPECT_EQ(f.edManufacturer->text(), "1593");
    // Half typed or wrong: the other edit stays.
    f.edManufacturer->setText("2C2G");
    EXPECT_EQ(f.edManufacturerStr->text(), "ELS");
    // One letter is not a full code, so even the invalid 2C2G is left standing. Only a complete
    // entry overwrites the other edit, as KAM does next.
    f.edManufacturerStr->setText("K");
    EXPECT_EQ(f.edManufacturer->text(), "2C2G");
    f.edManufacturerStr->setText("KAM");
    EXPECT_EQ(f.edManufacturer->text(), "2C2D");
    EXPECT_EQ(f.edManufacturerStr->maxLength(), 3);
}

TEST_F(MtrSetupDialog, SecondaryAddressPartsAndTheirBitLayout) {
    mbus::TFrSecAddr& f = *dialog_->FrSecAddr;
    f.SetSecondaryAddress(kScanned);
    EXPECT_EQ(f.GetSecondaryAddress(), kScanned);
    // A single digit counts as its value, so 4 fills the top byte as 04. The four parts then join
    // as 04, FE, 1593 and 87654321.
    f.edMedium->setText("4");
    f.edVersion->setText("FE");
    f.edManufacturer->setText("1593");
    f.edMeterID->setText("87654321");
    EXPECT_EQ(f.GetSecondaryAddress(), 0x04FE159387654321);
    // -1 has all 64 bits set, so every part shows only F. On the way back the medium's top bit
    // lands in the sign bit, and the result has to be -1 again.
    f.SetSecondaryAddress(-1);
    EXPECT_EQ(f.edMeterID->text(), "FFFFFFFF");
    EXPECT_EQ(f.edManufacturer->text(), "FFFF");
    EXPECT_EQ(f.edVersion->text(), "FF");
    EXPECT_EQ(f.edMedium->text(), "FF");
    EXPECT_EQ(f.GetSecondaryAddress(), -1);
    f.SetEditable(false);
    EXPECT_FALSE(f.edManufacturerStr->isEnabled());
    f.SetEditable(true);
    EXPECT_TRUE(f.edMeterID->isEnabled());
}

TEST_F(MtrSetupDialog, ValidateEditsReportsTheFirstBadPartInItsOrder) {
    struct Case {
        const char* medium;
        const char* version;
        const char* manufacturer;
        const char* id;
        int failing;  // -1 valid
        const char* message;
    };
    // Parts are checked in the order medium, version, manufacturer, id, numbered 0 to 3, and the
    // check stops at the first bad one: the fourth row has three bad parts but reports only the
    // version. Fewer digits than the part holds are fine, too many are an error, and an empty part
    // gives the message without a text in brackets.
    const Case cases[] = {
        {"07", "02", "2C2D", "12345678", -1, ""},
        {"7", "2", "C2D", "1", -1, ""},
        {"123", "G", "2C2D", "1234567G", 0, "Error converting hexadecimal value. (123)"},
        {"07", "G", "ZZZZ", "1234567G", 1, "Error converting hexadecimal value. (G)"},
        {"07", "02", "2C2D0", "1234567G", 2, "Error converting hexadecimal value. (2C2D0)"},
        {"07", "02", "2C2D", "1234567G", 3, "Error converting hexadecimal value. (1234567G)"},
        {"07", "02", "2C2D", "123456789", 3, "Error converting hexadecimal value. (123456789)"},
        {"", "02", "2C2D", "1", 0, "Error converting hexadecimal value."},
    };
    mbus::TFrSecAddr& f = *dialog_->FrSecAddr;
    for (const auto& c : cases) {
        errors_.clear();
        f.edMedium->setText(c.medium);
        f.edVersion->setText(c.version);
        f.edManufacturer->setText(c.manufacturer);
        f.edMeterID->setText(c.id);
        int failing = -1;
        const bool valid = f.ValidateEdits(failing);
        EXPECT_EQ(valid, c.failing < 0) << c.medium << c.id;
        // A valid set must raise no message, and its failing index is left unchecked.
        if (valid) {
            EXPECT_TRUE(errors_.empty());
            continue;
        }
        EXPECT_EQ(failing, c.failing) << c.medium << c.id;
        EXPECT_EQ(errors_, std::vector<std::string>{c.message});
    }
}

TEST_F(MtrSetupDialog, ANonHexMeterIdIsAcceptedOnlyWithTheSecondaryAddressOff) {
    mbus::TDrvMeterSetup s;
    s.UseSecondaryAddress = true;
    s.SecondaryAddress = kScanned;
    dialog_->Load(s);
    dialog_->FrSecAddr->edMeterID->setText("1234567G");
    EXPECT_FALSE(Confirm());
    EXPECT_EQ(errors_, std::vector<std::string>{"Error converting hexadecimal value. (1234567G)"});
    EXPECT_EQ(focus_, dialog_->FrSecAddr->edMeterID);
    // Turns the secondary address off while the bad id stays in its edit, so the second Confirm
    // passes only because the check is skipped.
    dialog_->cbUseSecAddress->click();
    EXPECT_FALSE(dialog_->FrSecAddr->edMeterID->isEnabled());
    EXPECT_TRUE(Confirm());
    const auto saved = dialog_->Save();
    EXPECT_FALSE(saved.UseSecondaryAddress);
    // With the edits out of use, Save gives the address that was loaded and does not try to
    // convert 1234567G.
    EXPECT_EQ(saved.SecondaryAddress, kScanned);
}

TEST_F(MtrSetupDialog, ConcentratorOffClearsItsThreeFields) {
    mbus::TDrvMeterSetup s;
    s.ConcentratorAddress = "12";
    s.Manufacturer = "KAM";
    s.Medium = 8;
    dialog_->Load(s);
    EXPECT_EQ(dialog_->cbMedium->currentText(), "Energy (electricity)");
    EXPECT_EQ(dialog_->cbManufacturer->currentText(), "KAM");
    // Load ticked this box because the setup has a concentrator, so one click unticks it.
    dialog_->cbUsetBVN->click();
    EXPECT_FALSE(dialog_->edtBVNAddress->isEnabled());
    EXPECT_FALSE(dialog_->cbManufacturer->isEnabled());
    const auto saved = dialog_->Save();
    EXPECT_EQ(saved.ConcentratorAddress, "");
    EXPECT_EQ(saved.Manufacturer, "");
    EXPECT_EQ(saved.Medium, 0);
    EXPECT_EQ(dialog_->edtBVNAddress->text(), "12");  // the fields only go out of use
}

TEST_F(MtrSetupDialog, MediumListNamesAndCodes) {
    EXPECT_EQ(mbus::MediumCodeName(0), "Unknown");
    EXPECT_EQ(mbus::MediumCodeName(14), "Temperature difference");
    EXPECT_EQ(mbus::MediumCodeName(22), "El. Voltage");
    EXPECT_EQ(mbus::MediumCodeName(30), "Apparent energy");
    // Codes on either side of the table, 31 above the last name and -1 below the first, get the
    // fallback name instead of an index out of range.
    EXPECT_EQ(mbus::MediumCodeName(31), "Unknown (New?)");
    EXPECT_EQ(mbus::MediumCodeName(-1), "Unknown (New?)");
    // The box offers only 7, 8, 11 and an empty item for code 0. A code it does not offer ends on
    // the empty item, even one within the named range such as 13. The constant count of 4 shows
    // that each fill replaces the old items.
    const std::pair<int, int> cases[] = {{7, 7}, {8, 8}, {11, 11}, {0, 0}, {13, 0}, {99, 0}};
    for (const auto& [code, selected] : cases) {
        dialog_->FillMediumList(code);
        EXPECT_EQ(dialog_->cbMedium->count(), 4);
        EXPECT_EQ(dialog_->SelectedMedium(), selected) << code;
    }
    EXPECT_EQ(dialog_->cbMedium->itemText(0), "");
    EXPECT_EQ(dialog_->cbMedium->itemText(2), "Energy");
}

TEST_F(MtrSetupDialog, ChoosingAMeterTypeSelectsItsLineSpeed) {
    dialog_->LBMeters->setCurrentRow(2);  // Electricity B, 300
    EXPECT_EQ(dialog_->cbBaudRate->currentText(), "300");
    dialog_->LBMeters->setCurrentRow(0);  // Heat A, 9600
    EXPECT_EQ(dialog_->cbBaudRate->currentText(), "9600");
    // The 9600 expected next is left over from Heat A, so the order of these steps matters. Unlike
    // Load, which shows an unlisted speed as placeholder, choosing such a type leaves the
    // selection alone.
    dialog_->LBMeters->setCurrentRow(3);  // 19200 is not listed
    EXPECT_EQ(dialog_->cbBaudRate->currentText(), "9600");
    dialog_->LBMeters->setCurrentRow(1);  // no key: 2400
    EXPECT_EQ(dialog_->cbBaudRate->currentText(), "2400");
}

TEST_F(MtrSetupDialog, DefaultsKeepSpeedAndConcentrator) {
    mbus::TDrvMeterSetup s;
    s.MeterType = 0x352;
    s.Address = 3;
    s.BaudRate = 4800;
    s.UseSecondaryAddress = true;
    s.SecondaryAddress = kScanned;
    s.ConcentratorAddress = "9";
    s.Medium = 7;
    dialog_->Load(s);
    // Generic has no speed of its own, and choosing it by hand would select 2400. Defaults must
    // keep the 4800 loaded above.
    dialog_->BtnDefault->click();
    EXPECT_EQ(dialog_->LBMeters->currentItem()->text(), "Generic");
    EXPECT_FALSE(dialog_->FrSecAddr->edMeterID->isEnabled());
    EXPECT_EQ(dialog_->FrSecAddr->edMeterID->text(), "FFFFFFFF");
    // Starting from a copy of the loaded setup makes the comparison cover what Defaults must not
    // touch as well as the three fields it changes.
    mbus::TDrvMeterSetup expected = s;
    expected.MeterType = 0;
    expected.Address = 254;
    expected.UseSecondaryAddress = false;
    EXPECT_EQ(dialog_->Save(), expected);  // the old secondary address stays while it is off
}

TEST_F(MtrSetupDialog, ExecuteWritesTheSetupItsTextsAndTypeOnlyOnOk) {
    mbus::TDrvMeterSetup found;
    found.MeterType = 0x104;
    found.Address = 254;
    found.BaudRate = 9600;
    found.UseSecondaryAddress = true;
    found.SecondaryAddress = kScanned;
    const std::string text = mbus::MeterSetupToStr(kForeign, found);
    std::string setup = text, description = "untouched", summary = "untouched";
    std::int32_t type = -7;
    // Changes the address without pressing OK. The call then returns false, and the new address
    // must reach none of the four outputs.
    WhenShown("DiMtrSetup", [](QDialog& d) { static_cast<mbus::TDiMtrSetup&>(d).SEdAddress->setValue(5); });
    EXPECT_FALSE(mbus::ExecuteMeterSetup(0, *types_, setup, description, type, summary));
    EXPECT_EQ(setup, text);
    EXPECT_EQ(description, "untouched");
    EXPECT_EQ(summary, "untouched");
    EXPECT_EQ(type, -7);

    // A scan-found setup confirms unchanged.
    WhenShown("DiMtrSetup", [](QDialog& d) { static_cast<mbus::TDiMtrSetup&>(d).BtnOk->click(); });
    ASSERT_TRUE(mbus::ExecuteMeterSetup(0, *types_, setup, description, type, summary));
    // The text must match character for character, including the other driver's triple in front,
    // so confirming without a change leaves the stored setup identical.
    EXPECT_EQ(setup, text);
    EXPECT_EQ(setup.rfind(kForeign, 0), 0u);
    EXPECT_EQ(Decoded(setup), found);
    EXPECT_EQ(description, mrapi::GetMeterSetupDescription(text));
    EXPECT_EQ(type, 0x104);
    EXPECT_EQ(summary, "Heat A, 254 (FEH)");

    WhenShown("DiMtrSetup", [](QDialog& d) {
        auto& m = static_cast<mbus::TDiMtrSetup&>(d);
        m.LBMeters->setCurrentRow(2);
        m.SEdAddress->setValue(5);
        m.BtnOk->click();
    });
    ASSERT_TRUE(mbus::ExecuteMeterSetup(0, *types_, setup, description, type, summary));
    EXPECT_EQ(type, 0x352);
    EXPECT_EQ(Decoded(setup).BaudRate, 300);
    // The address is shown as three decimal digits and two hex digits, so 5 becomes 005 (05H).
    EXPECT_EQ(summary, "Electricity B, 005 (05H)");
}

TEST_F(MtrSetupDialog, TooLongAndUndecodableTextsWriteNothing) {
    // The text is already 9 + 5100 = 5109 characters long before anything is added to it. The
    // failure comes as an exception and leaves the outputs as they were.
    const std::string longText = "1,131073," + std::string(5100, '5');
    std::string setup = longText, description = "untouched", summary = "untouched";
    std::int32_t type = -7;
    WhenShown("DiMtrSetup", [](QDialog& d) { static_cast<mbus::TDiMtrSetup&>(d).BtnOk->click(); });
    EXPECT_THROW(mbus::ExecuteMeterSetup(0, *types_, setup, description, type, summary), mrapi::EMrapiError);
    EXPECT_EQ(setup, longText);
    EXPECT_EQ(description, "untouched");
    EXPECT_EQ(type, -7);

    shown_ = false;
    setup = "0,2,far";
    WhenShown("DiMtrSetup", [](QDialog& d) { d.accept(); });
    EXPECT_ANY_THROW(mbus::ExecuteMeterSetup(0, *types_, setup, description, type, summary));
    // Gives a dialog that was wrongly opened the chance to be noticed before its absence is
    // checked, and stops early if one appears.
    for (int i = 0; i < 20 && !shown_; ++i) QApplication::processEvents();
    EXPECT_FALSE(shown_);
    EXPECT_EQ(setup, "0,2,far");
}

}  // namespace
