// The FLAG meter setup dialog over a small meter-type file: what OK writes
// (profile days and other drivers' triples kept), Cancel, the address that
// typing limits but a stored text does not, an unknown type, the refusal
// without a type, Defaults and the medium list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/flag/Di_MtrSetup.h"
#include "drivers/mbus/fr_serialset.h"
#include "drivers/mbus/tests/ModalDialogTest.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_ParamsDescription.h"

namespace {

// File scope again, so that the arguments outlive the application object the fixture's base is
// given them for.
int argc = 1;
char arg0[] = "Di_MtrSetupFlagTest";
char* argv[] = {arg0, nullptr};

// The tests rely on the order of the three types in this file: row 0 is 423, the heat meter, row 1
// is 810 and row 2 is 811, the one with tariffs.
const std::filesystem::path kMeterTypes = std::filesystem::path(VTR_FLAG_TEST_DIR) / "amrmtp_flag.rof";

// A triple of another driver (with a caption) that every text carries along.
constexpr const char* kForeign = "1,131073,AB12";

// The result of the decoder is ignored on purpose of the comparison: a setup that decodes but is
// not valid is returned as well, while malformed text still throws.
flag::TDrvMeterSetup Decoded(const std::string& text) {
    flag::TDrvMeterSetup s;
    flag::StrToMeterSetup(text, s);
    return s;
}

// Characters as the keyboard sends them, each one through the edit's checks.
void Type(QLineEdit* edit, const QString& text) {
    // sendEvent delivers each key at once, so the text can be checked right after the call. The
    // edit inserts the event's text, which is why a key code of 0 is enough.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
}

// The declaration order of the members matters: the dialog is built from the type list and must
// come after it. The base is constructed before both, and a Qt widget needs an application object
// by then.
class MtrSetupDialog : public dialogtest::TDialogTest {
protected:
    MtrSetupDialog()
        : TDialogTest(argc, argv), types_(kMeterTypes, flag::kDriverNumber), dialog_(nullptr, types_) {}

    void WhenShown(std::function<void(flag::TDiMtrSetup&)> act) {
        dialogtest::WhenModalShown(
            "DiMtrSetup", [act](QDialog& d) { act(static_cast<flag::TDiMtrSetup&>(d)); }, 300);
    }
    // Looks at the selection and not at the current row; the two can differ in a Qt list.
    std::string Selected() const {
        const auto items = dialog_.LBMeters->selectedItems();
        return items.isEmpty() ? std::string() : items.first()->text().toStdString();
    }

    mrapi::TIniFileTypes types_;
    flag::TDiMtrSetup dialog_;
};

TEST_F(MtrSetupDialog, OkWritesTheEditedFieldsAndKeepsProfileDaysCancelWritesNothing) {
    flag::TDrvMeterSetup m;
    m.MeterType = 811;
    m.Address = "12345678";
    m.Manufacturer = "ABB";
    m.Medium = 7;
    // The profile triple is appended by hand because the encoder never writes one itself.
    const std::string text = flag::MeterSetupToStr(kForeign, m) + ",0,5,20";
    std::string setup = text, description = "untouched", summary = "untouched";
    // A value no type in the file has, so any write after Cancel would show.
    std::int32_t type = -7;
    WhenShown([](flag::TDiMtrSetup& d) {
        d.SEdAddress->setText("4711");
        d.BtnCancel->click();
    });
    EXPECT_FALSE(flag::ExecuteMeterSetup(0, types_, setup, description, type, summary));
    EXPECT_EQ(setup, text);
    EXPECT_EQ(description, "untouched");
    EXPECT_EQ(summary, "untouched");
    EXPECT_EQ(type, -7);

    std::vector<std::string> shown;
    WhenShown([&](flag::TDiMtrSetup& d) {
        // Copied before the edits below, so that these are the values the dialog opened with.
        shown = {d.LBMeters->currentItem()->text().toStdString(), d.SEdAddress->text().toStdString(),
                 d.cbManufacturer->currentText().toStdString(), d.cbMedium->currentText().toStdString()};
        // Row 0 is type 423, which the expected record and the returned type must show.
        d.LBMeters->setCurrentRow(0);
        d.SEdAddress->setText("4711");
        d.cbManufacturer->setEditText("EMH");
        d.cbMedium->setCurrentIndex(d.cbMedium->findText("Volume"));
        d.BtnOk->click();
    });
    ASSERT_TRUE(flag::ExecuteMeterSetup(0, types_, setup, description, type, summary));
    EXPECT_EQ(shown,
              (std::vector<std::string>{"FLAG Electricity Meter with Tariffs", "12345678", "ABB", "Energy"}));
    // Decoded from the text and not taken from m, since only the text carries the 20 profile days.
    flag::TDrvMeterSetup expected = Decoded(text);
    ASSERT_EQ(expected.ProfileDays, 20);
    expected.MeterType = 423;
    expected.Address = "4711";
    expected.Manufacturer = "EMH";
    expected.Medium = 11;
    // Encoding over the old text keeps the foreign triple at the front and the profile triple
    // where it stood.
    EXPECT_EQ(setup, flag::MeterSetupToStr(text, expected));
    EXPECT_EQ(setup.rfind(kForeign, 0), 0u);
    EXPECT_NE(setup.find(",0,5,20"), std::string::npos) << setup;
    EXPECT_EQ(Decoded(setup), expected);
    EXPECT_EQ(type, 423);
    EXPECT_EQ(description, mrapi::GetMeterSetupDescription(setup));
    EXPECT_EQ(summary, "FLAG Heat Meter, 4711");
}

TEST_F(MtrSetupDialog, TypingStopsAtFifteenButAStoredLongAddressIsKept) {
    // Eighteen characters are sent; the last three, FGH, must be refused.
    Type(dialog_.SEdAddress, "1234567890ABCDEFGH");
    EXPECT_EQ(dialog_.SEdAddress->text(), "1234567890ABCDE");
    EXPECT_EQ(dialog_.Save().Address, "1234567890ABCDE");

    flag::TDrvMeterSetup m;
    // The longest address the codec keeps, and more than twice what typing allows. The assertion
    // makes sure it reaches the dialog uncut.
    m.Address = std::string(31, '9');
    ASSERT_EQ(Decoded(flag::MeterSetupToStr("", m)).Address, m.Address);
    dialog_.Load(Decoded(flag::MeterSetupToStr("", m)));
    EXPECT_EQ(dialog_.SEdAddress->text().toStdString(), m.Address);
    EXPECT_EQ(dialog_.Save().Address, m.Address);
    // Puts the cursor at the end with nothing selected, so the next key would append and not
    // replace. With 31 characters present it has to be refused.
    dialog_.SEdAddress->end(false);
    Type(dialog_.SEdAddress, "1");
    EXPECT_EQ(dialog_.SEdAddress->text().toStdString(), m.Address);
    // Shortening stays possible above the typing limit: 31 becomes 30, and the rest is not cut
    // down to 15.
    dialog_.SEdAddress->backspace();
    EXPECT_EQ(dialog_.Save().Address, std::string(30, '9'));
}

TEST_F(MtrSetupDialog, UnknownTypeOpensOnTheFirstAndNoTypeIsRefused) {
    ASSERT_EQ(dialog_.LBMeters->count(), 3);
    flag::TDrvMeterSetup m;
    // Not in the file, so the list falls back to its first row.
    m.MeterType = 999;
    dialog_.Load(m);
    EXPECT_EQ(Selected(), "FLAG Heat Meter");
    m.MeterType = 810;
    dialog_.Load(m);
    EXPECT_EQ(Selected(), "FLAG Electricity Meter");

    std::string setup = flag::MeterSetupToStr("", m), description, summary;
    const std::string before = setup;
    std::int32_t type = -7;
    std::vector<bool> open;
    WhenShown([&](flag::TDiMtrSetup& d) {
        // Clearing the selection leaves Qt's current row as it is. OK must therefore go by the
        // selection, or it would store the row that was current.
        d.LBMeters->clearSelection();
        d.BtnOk->click();
        open.push_back(d.isVisible());
        open.push_back(d.focusWidget() == d.LBMeters);
        // Row 2 is type 811, the value checked at the end.
        d.LBMeters->setCurrentRow(2);
        d.BtnOk->click();
        open.push_back(d.isVisible());
    });
    ASSERT_TRUE(flag::ExecuteMeterSetup(0, types_, setup, description, type, summary));
    EXPECT_EQ(open, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(errors_, (std::vector<std::string>{"Meter type is not specified."}));
    EXPECT_EQ(type, 811);
}

TEST_F(MtrSetupDialog, DefaultsChoose810AndClearTheAddressOnly) {
    // Every field set here differs from what Defaults would be expected to give, so both the two
    // resets and the two values left alone can be seen.
    flag::TDrvMeterSetup m;
    m.MeterType = 423;
    m.Address = "77";
    m.Manufacturer = "LGZ";
    m.Medium = 8;
    dialog_.Load(m);
    dialog_.BtnDefault->click();
    const flag::TDrvMeterSetup s = dialog_.Save();
    EXPECT_EQ(s.MeterType, 810);
    EXPECT_EQ(s.Address, "");
    EXPECT_EQ(s.Manufacturer, "LGZ");
    EXPECT_EQ(s.Medium, 8);
}

TEST_F(MtrSetupDialog, MediumListShowsTheConcentratorMediaByCaption) {
    // Asserted first because the loop below reads exactly four rows.
    ASSERT_EQ(dialog_.cbMedium->count(), 4);
    const std::vector<std::string> items = {"", "Energy (electricity)", "Energy", "Volume"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dialog_.cbMedium->itemText(i).toStdString(), items[i]);
    // A medium the list does not hold opens on the empty item and is stored as 0.
    const std::pair<std::int32_t, std::int32_t> cases[] = {{8, 8}, {7, 7},  {11, 11},
                                                           {0, 0}, {13, 0}, {99, 0}};
    for (const auto& [medium, stored] : cases) {
        // Fills the list and selects in one call, so 13 and 99 must land on the empty row even
        // after 11 was selected just before.
        dialog_.FillMediumList(medium);
        EXPECT_EQ(dialog_.SelectedMedium(), stored) << medium;
    }
    // Captions reach further than the list: 30 has one although no row shows it, while 31 and
    // negative codes get the fallback text.
    EXPECT_EQ(flag::MediumCaption(30), "Apparent energy");
    EXPECT_EQ(flag::MediumCaption(31), "Unknown (New?)");
    EXPECT_EQ(flag::MediumCaption(-1), "Unknown (New?)");
}

}  // namespace
