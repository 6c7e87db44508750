// The channel setup dialog on its own: what it shows for a setup, what it
// reads back, its code lists, defaults, marking and the duplicate warning.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "drivers/simulation/Di_ChnSetup.h"

namespace {

// QApplication keeps referring to argc and argv for as long as it lives, so they sit at namespace
// level and not in the fixture's constructor.
int argc = 1;
char arg0[] = "Di_ChnSetupTest";
char* argv[] = {arg0, nullptr};

// Gives each test a fresh application and dialog. Warnings land in warnings_, where a test can
// count them without a message box holding it up.
class ChnSetupDialog : public ::testing::Test {
protected:
    ChnSetupDialog() : app_(argc, argv), dialog_(nullptr) {
        dialog_.SetWarning([this](const QString& text) { warnings_.push_back(text.toStdString()); });
    }
    // The entries of one event's code list in display order; event counts from 0, while the box
    // titles count from 1.
    QStringList Entries(int event) {
        QStringList items;
        auto* code = dialog_.events[static_cast<std::size_t>(event)].code;
        for (int i = 0; i < code->count(); ++i) items << code->itemText(i);
        return items;
    }

    // Must stay ahead of dialog_: members are built in this order and destroyed in reverse, and a
    // widget may exist only while the application does.
    QApplication app_;
    sml::TDiChnSetup dialog_;
    std::vector<std::string> warnings_;
};

TEST_F(ChnSetupDialog, ShowsTheDefaultsOfAnEmptySetupAndReadsThemBack) {
    sml::TDrvChannelSetup empty;
    // An empty text lacks every parameter, so the decoder answers false and leaves the defaults in
    // place; the answer is of no interest here.
    sml::StrToChannelSetup(std::string_view(""), empty);
    dialog_.Load(empty);
    EXPECT_EQ(dialog_.windowTitle(), "Channel setup");
    EXPECT_EQ(dialog_.sedSimulatedDelay->value(), 500);
    EXPECT_EQ(dialog_.sedSimulatedDelay->maximum(), 50000);
    EXPECT_EQ(dialog_.sedSimulatedDelay->singleStep(), 500);
    const char* kinds[3] = {"Error", "Warning", "Info"};
    const int codes[3] = {200, 205, 211};
    for (int i = 0; i < 3; ++i) {
        const auto& e = dialog_.events[static_cast<std::size_t>(i)];
        EXPECT_FALSE(e.active->isChecked());
        EXPECT_FALSE(e.kind->isEnabled());  // inactive events are greyed
        EXPECT_EQ(e.kind->currentText(), kinds[i]);
        EXPECT_EQ(e.code->currentData().toInt(), codes[i]);
        EXPECT_EQ(e.box->title(), QString("Event %1").arg(i + 1));
    }
    EXPECT_EQ(Entries(0), QStringList({"General code", "Opening channel"}));
    // Comparing whole records catches any field the dialog changes on the way through, including
    // those not checked above.
    EXPECT_EQ(dialog_.Save(), sml::TDrvChannelSetup{});
}

TEST_F(ChnSetupDialog, ShowsAndReadsBackEveryField) {
    sml::TDrvChannelSetup s;
    s.simulatedDelay = 12500;
    // Two capabilities are on and allBufferedSupported is left off, so a mix-up between it and a
    // neighbour would show in the final comparison.
    s.latestBufferedSupported = true;
    s.completeRunSupported = true;
    s.events[0] = {true, otError, 203, "Line down", 40};
    s.events[1] = {true, otInfo, 211, "Hello", 100};
    s.events[2] = {false, otWarning, 205, "", 0};
    dialog_.Load(s);
    EXPECT_EQ(dialog_.events[0].code->currentText(), "Opening channel");
    EXPECT_EQ(dialog_.events[1].kind->currentText(), "Info");
    EXPECT_EQ(dialog_.events[0].message->text(), "Line down");
    EXPECT_TRUE(dialog_.events[0].incidence->isEnabled());
    EXPECT_EQ(dialog_.Save(), s);
}

TEST_F(ChnSetupDialog, CodesOutsideTheListAndLongMessages) {
    sml::TDrvChannelSetup s;
    s.events[0] = {true, otError, 77, std::string(300, 'm'), 5};  // 77 is no channel code
    dialog_.Load(s);
    // A code missing from the list leaves nothing selected, which Save turns into code 0. The
    // 300-byte message comes back with 250, the limit of the record.
    EXPECT_EQ(dialog_.events[0].code->currentIndex(), -1);
    const auto saved = dialog_.Save();
    EXPECT_EQ(saved.events[0].code, 0);
    EXPECT_EQ(saved.events[0].message, std::string(250, 'm'));
}

TEST_F(ChnSetupDialog, ChoosingAKindRefillsItsCodes) {
    dialog_.Load({});
    auto& e = dialog_.events[0];
    e.kind->setCurrentIndex(1);
    // Qt sends activated for a user's choice but not for setCurrentIndex, so the test has to emit
    // it to set off the refill.
    emit e.kind->activated(1);
    EXPECT_EQ(Entries(0), QStringList({"General code"}));
    // The refill also selects a code, moving the event from Error 200 to Warning 205; a stale 200
    // would not belong to the new kind.
    EXPECT_EQ(e.code->currentData().toInt(), 205);
    EXPECT_EQ(dialog_.Save().events[0].code, 205);
}

TEST_F(ChnSetupDialog, WarnsWhenAnotherActiveEventHasTheSameCode) {
    sml::TDrvChannelSetup s;
    s.events[0] = {true, otError, 200, "", 0};
    s.events[1] = {true, otError, 200, "", 0};
    dialog_.Load(s);
    // Tried from both sides, since the twin may stand before or after the changed event. Clearing
    // the list each time shows that one change gives exactly one warning.
    for (int changed : {0, 1}) {
        warnings_.clear();
        emit dialog_.events[static_cast<std::size_t>(changed)].code->activated(0);
        EXPECT_EQ(warnings_, std::vector<std::string>{sml::kDuplicateCodeWarning}) << changed;
    }
    // Error 200 and Warning 205 differ; an inactive twin does not count.
    s.events[1] = {true, otWarning, 205, "", 0};
    // The same kind and code as event 0, but inactive: this tells a check that skips inactive
    // events from one that compares them all.
    s.events[2] = {false, otError, 200, "", 0};
    dialog_.Load(s);
    warnings_.clear();
    emit dialog_.events[0].code->activated(0);
    EXPECT_TRUE(warnings_.empty());
    // Saving is not refused.
    EXPECT_EQ(dialog_.Save().events[0].code, 200);
}

TEST_F(ChnSetupDialog, TickingActiveEnablesTheEventAndChecksItsCodeWhenExpanded) {
    sml::TDrvChannelSetup s;
    s.events[0] = {true, otInfo, 211, "", 0};
    s.events[2] = {false, otInfo, 211, "", 0};
    dialog_.Load(s);
    auto& e = dialog_.events[2];
    // Three clicks turn the event on, off and on again. The first finds the same active Info 211
    // in event 0 but stays silent because the dialog is collapsed; the last, after expanding,
    // brings the warning.
    e.active->click();  // collapsed: no check
    EXPECT_TRUE(e.code->isEnabled());
    EXPECT_TRUE(warnings_.empty());
    e.active->click();
    EXPECT_FALSE(e.message->isEnabled());
    dialog_.BtnMoreClick();
    e.active->click();
    EXPECT_EQ(warnings_, std::vector<std::string>{sml::kDuplicateCodeWarning});
}

TEST_F(ChnSetupDialog, MoreAndLessToggleTheOptionalControls) {
    EXPECT_FALSE(dialog_.Expanded());
    EXPECT_EQ(dialog_.btnMore->text(), "More >>>");
    EXPECT_EQ(dialog_.height(), 96);
    dialog_.btnMore->click();
    // Child widgets count as visible only once their window is shown, so the visibility checks
    // below need this call; the height checks before it do not.
    dialog_.show();
    EXPECT_EQ(dialog_.btnMore->text(), "<<< Less");
    EXPECT_EQ(dialog_.height(), 421);
    EXPECT_TRUE(dialog_.chbLogValues->isVisible());
    EXPECT_TRUE(dialog_.events[2].box->isVisible());
    dialog_.btnMore->click();
    EXPECT_EQ(dialog_.height(), 96);
    EXPECT_FALSE(dialog_.events[0].box->isVisible());
}

// The events keep what describes them and lose what makes them fire: event 1 still holds Error 203
// and "kept" but goes back to inactive with incidence 0.
TEST_F(ChnSetupDialog, LoadDefaultsKeepsKindsCodesAndMessagesAndUnmarks) {
    sml::TDrvChannelSetup s;
    s.simulatedDelay = 1000;
    s.allBufferedSupported = true;
    s.events[1] = {true, otError, 203, "kept", 50};
    dialog_.Load(s);
    // Bold marks a value that differs from its default: 1000 against 500 ms, and an incidence of
    // 50 against 0. The chbBufValues box stays plain because its value was not changed.
    EXPECT_TRUE(dialog_.sedSimulatedDelay->font().bold());
    EXPECT_TRUE(dialog_.chbLogValues->font().bold());
    EXPECT_TRUE(dialog_.events[1].incidence->font().bold());
    EXPECT_FALSE(dialog_.chbBufValues->font().bold());
    dialog_.btnDefault->click();
    // Starting from the loaded setup and resetting four fields makes the comparison fail if the
    // button touches anything else.
    auto expected = s;
    expected.simulatedDelay = 500;
    expected.allBufferedSupported = false;
    expected.events[1].active = false;
    expected.events[1].incidence = 0;
    EXPECT_EQ(dialog_.Save(), expected);
    EXPECT_FALSE(dialog_.sedSimulatedDelay->font().bold());
    EXPECT_FALSE(dialog_.events[1].active->font().bold());
}

}  // namespace
