/*
 * Checks the about dialog's texts and contact links against fixed program data. The fixture fills
 * the engine's globals before each test, and the static Translate and OpenLink hooks let a test
 * supply texts and catch an opened link.
 */
#include "host/ui/common/Di_About.h"

#include "host/engine/settings/Unit_PlxUtils.h"
#include "host/ui/tests/UiTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>

#include <gtest/gtest.h>

using namespace ui;

namespace {

class About : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::App();
        engine::AppFileDescription = "Vantor";
        engine::AppVersion = "1.0.0.07";
        engine::AppLegalNotice = "All rights reserved.";
    }
    void TearDown() override {
        // Translate is static and outlives the dialog. Returning the id unchanged is what counts
        // as untranslated.
        TDiAbout::Translate = [](const QString& id) { return id; };
    }
};

}  // namespace

TEST_F(About, ShowsNameVersionNoticeAndTheBuiltInContactsWhileUntranslated) {
    TDiAbout dlg;
    EXPECT_EQ(dlg.windowTitle(), "About");
    EXPECT_EQ(dlg.LblProduct->text(), "Vantor");
    EXPECT_EQ(dlg.LblVersion->text(), "1.0.0.07");
    EXPECT_EQ(dlg.LblLegal->text(), "All rights reserved.");
    EXPECT_EQ(dlg.BtnOK->text(), "&OK");
    EXPECT_TRUE(dlg.BtnOK->isDefault());
    const QString text = dlg.REContacts->toPlainText();
    EXPECT_TRUE(text.contains(QString(23, '_')));
    // With the check above this pins the longest run of underscores at exactly 23.
    EXPECT_FALSE(text.contains(QString(24, '_')));
}

TEST_F(About, TranslatedContactLinesReplaceTheBlockAndSkipUntranslatedOnes) {
    TDiAbout::Translate = [](const QString& id) {
        if (id == "_ Contact Line 01") return QString("Metering Office");
        if (id == "_ Contact Line 03") return QString("https://www.example.org");
        return id;
    };
    QUrl opened;
    TDiAbout::OpenLink = [&](const QUrl& u) { opened = u; };
    TDiAbout dlg;
    EXPECT_EQ(dlg.REContacts->toPlainText(), "Metering Office\nhttps://www.example.org");
    emit dlg.REContacts->anchorClicked(QUrl("www.example.org"));
    EXPECT_EQ(opened, QUrl("http://www.example.org"));
}
