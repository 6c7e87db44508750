/*
 * Exercises opening help pages from a folder on disk, with the shell and the message boxes
 * replaced by recorders. A test writes pages, calls LoadHtmlHelp, asks for help and then compares
 * the opened paths and the box texts. The shell handler, the box functions and the loaded folder
 * outlive a single test, so the fixture installs the first two in SetUp and puts all three back in
 * TearDown.
 */
#include "host/ui/common/HTMLHelpAPI.h"

#include "host/engine/base/Un_Messages.h"

#include "host/ui/common/Di_About.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_ShellExecute.h"
#include "host/ui/tests/UiTestSupport.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ui;
using namespace uitest;

namespace {

class Help : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<std::string> opened;
    std::vector<std::string> boxes;
    // The handler that was installed earlier, kept so that TearDown can restore it even after a
    // test has cleared the handler itself.
    TShellOpenHandler before;

    void SetUp() override {
        App();
        before = SetShellOpenHandler([this](const std::string& what) {
            opened.push_back(what);
            // Reports success, so the code under test goes on as if the page had opened while
            // nothing is launched.
            return true;
        });
        DialogBoxes().Show = [this](QWidget*, TBoxKind, const QString& text) {
            boxes.push_back(text.toStdString());
            return true;
        };
    }
    void TearDown() override {
        SetShellOpenHandler(before);
        ResetDialogBoxes();
        UnloadHtmlHelp();
    }
    void Page(const std::string& name) {
        fs::create_directories(dir.path / "help");
        // The temporary stream closes at the end of the statement, so the page is complete on disk
        // before LoadHtmlHelp looks for it.
        std::ofstream(dir.path / "help" / name) << "<html></html>";
    }
};

TEST_F(Help, WithoutTheHelpFolderNothingOpens) {
    LoadHtmlHelp(dir.path);
    EXPECT_TRUE(HtmlHelpFolder().empty());
    EXPECT_EQ(ShowHtmlHelp(HH_DISPLAY_TOC, 0), 0);
    EXPECT_EQ(ShowHtmlHelp(HH_HELP_CONTEXT, 1234), 0);
    ShowHelpContents(nullptr);
    EXPECT_TRUE(opened.empty());
    // A single box for three requests: ShowHtmlHelp fails silently with 0, and only
    // ShowHelpContents tells the user.
    EXPECT_EQ(boxes, (std::vector<std::string>{"No help file available"}));

    // A folder without its contents page is no help either.
    fs::create_directories(dir.path / "help");
    LoadHtmlHelp(dir.path);
    EXPECT_EQ(ShowHtmlHelp(HH_DISPLAY_TOC, 0), 0);
}

TEST_F(Help, TheHelpFolderOpensItsPages) {
    Page("index.html");
    Page("1234.html");
    LoadHtmlHelp(dir.path);
    EXPECT_EQ(HtmlHelpFolder(), dir.path / "help");
    const std::string index = (dir.path / "help" / "index.html").string();
    // Context 1500 has no page and falls back to the contents page, still with result 1. Command 7
    // is not handled: the result is 0 and nothing opens.
    const struct {
        int command;
        std::intptr_t data;
        int result;
        std::string page;
    } cases[] = {
        {HH_DISPLAY_TOC, 0, 1, index},
        {HH_HELP_CONTEXT, 1234, 1, (dir.path / "help" / "1234.html").string()},
        {HH_HELP_CONTEXT, 1500, 1, index},
        {7, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        opened.clear();
        EXPECT_EQ(ShowHtmlHelp(c.command, c.data), c.result);
        EXPECT_EQ(opened, c.page.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.page});
    }
    opened.clear();
    ShowHelpContents(nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{index}));
    EXPECT_TRUE(boxes.empty());

    // Help that went away after the start is missing again.
    fs::remove_all(dir.path / "help");
    // LoadHtmlHelp is not called again, so the missing page has to be noticed at the time of the
    // request.
    ShowHelpContents(nullptr);
    EXPECT_EQ(boxes, (std::vector<std::string>{"No help file available"}));
}

TEST_F(Help, WindowsOpenTheTopicOfTheirKindOrTheContents) {
    Page("index.html");
    Page("1015.html");  // the channels list
    LoadHtmlHelp(dir.path);
    const fs::path help = dir.path / "help";
    EXPECT_EQ(ListHelpTopic(engine::okChannels), 1015);
    EXPECT_EQ(EditorHelpTopic(engine::okChannels), 1115);
    ShowTopicHelp(nullptr, ListHelpTopic(engine::okChannels));
    ShowTopicHelp(nullptr, EditorHelpTopic(engine::okChannels));  // no page of its own yet
    // Topic 0 stands for no topic and leads to the contents page, the same page the missing
    // 1115.html falls back to.
    ShowTopicHelp(nullptr, 0);
    EXPECT_EQ(opened, (std::vector<std::string>{(help / "1015.html").string(), (help / "index.html").string(),
                                                (help / "index.html").string()}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Help, TheAboutBoxOpensItsLinksThroughTheShellFunction) {
    TDiAbout::OpenLink(QUrl("https://www.example.com"));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://www.example.com"}));
    // Without a handler of its own the desktop gets the request; an empty text is refused at once.
    SetShellOpenHandler(nullptr);
    EXPECT_FALSE(ShellExecuteInFolder(""));
}

}  // namespace
