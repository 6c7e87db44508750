// The about box and the rule that driver windows appear only on the thread
// of the host's QApplication.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "framework/Di_MrapiAbout.h"
#include "framework/Un_ExtendedFunctions.h"

namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
// globals that outlast each test's application object.
int argc = 1;
char arg0[] = "Di_MrapiAboutTest";
char* argv[] = {arg0, nullptr};

TEST(DiMrapiAbout, WithoutAQApplicationNothingIsShown) {
    EXPECT_FALSE(mrapi::CanShowDriverWindow("About driver"));
    // Destroyed at the end of the test, which matters because Qt allows one application object at
    // a time.
    QCoreApplication core(argc, argv);  // not a widget application
    EXPECT_FALSE(mrapi::CanShowDriverWindow("About driver"));
    mrapi::ShowMrapiAbout(0, {"x"});  // returns at once
}

TEST(DiMrapiAbout, OnlyTheApplicationsThreadShowsWindows) {
    QApplication app(argc, argv);
    EXPECT_TRUE(mrapi::CanShowDriverWindow("About driver"));
    // Starts as true so that the check below passes only if the thread really stored false.
    bool other = true;
    std::thread([&] {
        other = mrapi::CanShowDriverWindow("About driver");
        mrapi::ShowMrapiAbout(0, {"x"});
    }).join();
    EXPECT_FALSE(other);
}

TEST(DiMrapiAbout, ShowsTheLinesOverTheHostWindowUntilOk) {
    QApplication app(argc, argv);
    QWidget host;
    bool seen = false;
    // The timer needs a running event loop, so it fires while the modal box is open. The checks
    // therefore run inside the about call below, and the final click lets that call return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->windowTitle(), "About driver");
        EXPECT_EQ(box->parentWidget(), &host);
        EXPECT_EQ(box->size(), QSize(342, 373));
        auto* memo = box->findChild<QPlainTextEdit*>("Memo");
        ASSERT_NE(memo, nullptr);
        EXPECT_TRUE(memo->isReadOnly());
        EXPECT_EQ(memo->toPlainText(), "A driver.\n \nSupported meter types:\nType A");
        auto* ok = box->findChild<QPushButton*>("BtnOk");
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->isDefault());
        ok->click();
    });
    mrapi::RegisterMrapiWindows();
    mrapi::DriverWindows().about(reinterpret_cast<std::intptr_t>(&host),
                                 {"A driver.", " ", "Supported meter types:", "Type A"});
    // Without this the test would pass even if no box had opened and the timer had never fired.
    EXPECT_TRUE(seen);
}

}  // namespace
