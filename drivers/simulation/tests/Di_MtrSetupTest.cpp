// The meter setup dialog on its own: meter type selection, the fields and
// their limits, the fabrication number of incomplete texts, defaults and
// the occurrence code lists.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include "drivers/simulation/Di_MtrSetup.h"

namespace {

// QApplication takes argc by reference and goes on using both argc and argv, so they live at
// namespace scope and outlast each fixture's app_.
int argc = 1;
char arg0[] = "Di_MtrSetupTest";
char* argv[] = {arg0, nullptr};

class MtrSetupDialog : public ::testing::Test {
protected:
    // Three meter types with gaps in their ids (4, 9, 12), so a list row can't be mistaken for a
    // type id. The warning callback is replaced, so texts land in warnings_ for the test to read.
    MtrSetupDialog() : app_(argc, argv), dialog_(nullptr, {{4, "Heat A"}, {9, "Water B"}, {12, "Gas C"}}) {
        dialog_.SetWarning([this](const QString& text) { warnings_.push_back(text.toStdString()); });
    }
    // Must stay declared before dialog_: members are built in declaration order and Qt needs an
    // application object before the first widget.
    QApplication app_;
    sml::TDiMtrSetup dialog_;
    std::vector<std::string> warnings_;
};

TEST_F(MtrSetupDialog, ShowsAndReadsBackEveryField) {
    sml::TDrvMeterSetup s;
    s.meterType = 9;
    s.address = 17;
    s.meterId = "12345678";
    s.fabricationNumber = "FAB-0001";
    s.occurrences[1] = {true, otWarning, 9, "Battery", 30};
    dialog_.Load(s, true);
    EXPECT_EQ(dialog_.windowTitle(), "Meter setup");
    EXPECT_EQ(dialog_.lbMeters->count(), 3);
    EXPECT_EQ(dialog_.lbMeters->currentItem()->text(), "Water B");
    EXPECT_EQ(dialog_.sedAddress->value(), 17);
    EXPECT_EQ(dialog_.edFabNo->text(), "FAB-0001");
    EXPECT_EQ(dialog_.occurrences[1].code->currentText(), "Low battery");
    EXPECT_EQ(dialog_.occurrences[0].box->title(), "Occurrence 1");
    // Compares the whole struct, so a field that Load or Save drops fails here even if no line
    // above looks at it.
    EXPECT_EQ(dialog_.Save(), s);
}

TEST_F(MtrSetupDialog, UnknownMeterTypeOpensAndSavesTheFirstType) {
    sml::TDrvMeterSetup s;
    // 99 is not among the ids 4, 9 and 12, so row 0 is selected and Save returns that row's id, 4.
    s.meterType = 99;
    dialog_.Load(s, true);
    EXPECT_EQ(dialog_.lbMeters->currentRow(), 0);
    EXPECT_EQ(dialog_.Save().meterType, 4);
}

TEST_F(MtrSetupDialog, IncompleteTextShowsAndSavesAnEmptyFabricationNumber) {
    sml::TDrvMeterSetup s;
    s.fabricationNumber = "FN1";
    // The second argument says whether the setup came from a complete text. With false, the given
    // "FN1" is not shown, and Save then reads back the empty field.
    dialog_.Load(s, false);
    EXPECT_EQ(dialog_.edFabNo->text(), "");
    EXPECT_EQ(dialog_.Save().fabricationNumber, "");
}

TEST_F(MtrSetupDialog, EntriesBeyondTheirLimitsAreRefused) {
    dialog_.Load({}, true);
    dialog_.edMeterId->setText("123456789");
    dialog_.edFabNo->setText("0123456789ABCDEFG");
    // The spin box clamps 300 to its maximum of 255, while the two text fields cut at 8 and 15
    // characters.
    dialog_.sedAddress->setValue(300);
    const auto s = dialog_.Save();
    EXPECT_EQ(s.meterId, "12345678");
    EXPECT_EQ(s.fabricationNumber, "0123456789ABCDE");
    EXPECT_EQ(s.address, 255);
    // Eight characters that need more than eight bytes are cut on a character.
    dialog_.edMeterId->setText(QString::fromUtf8("ääääää"));
    // Each of these letters takes two bytes in UTF-8, so the eight bytes of a meter id hold four
    // of them.
    EXPECT_EQ(dialog_.Save().meterId, "ääää");
}

TEST_F(MtrSetupDialog, OccurrenceCodesByKindAndTheDuplicateWarning) {
    sml::TDrvMeterSetup s;
    // Code 3 is taken by the first occurrence, which makes choosing it again in the third a
    // duplicate.
    s.occurrences[0] = {true, otWarning, 3, "", 0};
    s.occurrences[2] = {true, otInfo, 13, "", 0};
    dialog_.Load(s, true);
    auto& o = dialog_.occurrences[2];
    o.kind->setCurrentIndex(1);
    // QComboBox emits activated for user choices only, not for setCurrentIndex, so the signal is
    // raised by hand to run the dialog's handler. Changing the kind to warning refills the code
    // list with two entries, 3 and 9.
    emit o.kind->activated(1);
    EXPECT_EQ(o.code->count(), 2);
    EXPECT_EQ(o.code->currentData().toInt(), 3);
    emit o.code->activated(0);
    EXPECT_EQ(warnings_, std::vector<std::string>{sml::kDuplicateCodeWarning});
    // Cleared so that the next check sees only what the switch to code 9 causes.
    warnings_.clear();
    o.code->setCurrentIndex(1);
    emit o.code->activated(1);  // Low battery
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(dialog_.Save().occurrences[2].code, 9);
}

TEST_F(MtrSetupDialog, MoreLessAndLoadDefaults) {
    EXPECT_EQ(dialog_.height(), 275);
    dialog_.btnMore->click();
    EXPECT_EQ(dialog_.height(), 540);
    EXPECT_EQ(dialog_.btnMore->text(), "<<< Less");

    sml::TDrvMeterSetup s;
    s.meterType = 12;
    s.address = 3;
    s.meterId = "ID";
    s.fabricationNumber = "F";
    s.occurrences[0] = {true, otWarning, 9, "kept", 80};
    dialog_.Load(s, true);
    // All three values differ from the defaults and appear in bold; after the defaults button the
    // font is normal again.
    EXPECT_TRUE(dialog_.sedAddress->font().bold());
    EXPECT_TRUE(dialog_.edMeterId->font().bold());
    EXPECT_TRUE(dialog_.edFabNo->font().bold());
    dialog_.btnDefault->click();
    sml::TDrvMeterSetup expected;
    expected.meterType = 4;
    // Loading defaults switches the occurrence off and sets its incidence to 0, but its kind, code
    // and message survive.
    expected.occurrences[0] = {false, otWarning, 9, "kept", 0};
    EXPECT_EQ(dialog_.Save(), expected);
    EXPECT_FALSE(dialog_.edFabNo->font().bold());
    EXPECT_FALSE(dialog_.edMeterId->font().bold());
}

}  // namespace
