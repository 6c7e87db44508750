// A check shared by the channel setup tests of the drivers: the export over
// texts too long for the host's buffer, and over an undecodable text.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/mbus/tests/ModalDialogTest.h"
#include "framework/Un_MrapiErrors.h"

namespace dialogtest {

using TChannelSetupExport = bool (*)(std::intptr_t hostWindow, std::string& setupText,
                                     std::string& description, std::string& summary);

// OK over a text that already nearly fills the buffer, and over one whose
// display text alone does not fit, throws and writes nothing; an undecodable
// text throws before any dialog shows. shown: set by the dialog poll.
template <class Setup>
void ExpectTooLongAndUndecodableTextsWriteNothing(TChannelSetupExport execute,
                                                  std::string (*toStr)(std::string_view, const Setup&),
                                                  bool& shown) {
    // Every pair of the driver appended to a text that already nearly fills the buffer.
    const std::string longText = "131072," + std::string(5100, '7');
    // Short pairs of another driver: the text fits, its display text does not.
    std::string manyPairs;
    for (int i = 0; i < 400; ++i) manyPairs += "131072,1,";
    manyPairs = toStr(manyPairs.substr(0, manyPairs.size() - 1), Setup{});
    ASSERT_LT(manyPairs.size(), 5120u);
    for (const std::string& text : {longText, manyPairs}) {
        std::string setup = text, description = "untouched", summary = "untouched";
        WhenModalShown(
            "DiChnSetup", [](QDialog& d) { d.findChild<QPushButton*>("BtnOk")->click(); }, 300, &shown);
        EXPECT_THROW(execute(0, setup, description, summary), mrapi::EMrapiError);
        EXPECT_EQ(setup, text);
        EXPECT_EQ(description, "untouched");
        EXPECT_EQ(summary, "untouched");
    }

    shown = false;
    std::string setup = "262145,fast", description, summary;
    WhenModalShown(
        "DiChnSetup", [](QDialog& d) { d.accept(); }, 300, &shown);
    EXPECT_ANY_THROW(execute(0, setup, description, summary));
    EXPECT_EQ(setup, "262145,fast");
    // Let the poll run out without a dialog.
    for (int i = 0; i < 20 && !shown; ++i) QApplication::processEvents();
    EXPECT_FALSE(shown);
}

}  // namespace dialogtest
