/*
 * Opens the program's help pages from one remembered folder. LoadHtmlHelp keeps that folder only
 * when it holds the contents page, so an empty path stands for "no help" in every later request.
 * Window commands go through ShowTopicHelp, which turns a topic number into a command for
 * ShowHtmlHelp.
 */
#include "host/ui/common/HTMLHelpAPI.h"

#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_ShellExecute.h"

namespace fs = std::filesystem;

namespace ui {

namespace {

constexpr const char* kHelpFolder = "help";
constexpr const char* kIndexPage = "index.html";

fs::path& Folder() {
    static fs::path folder;
    return folder;
}

bool IsFile(const fs::path& p) {
    std::error_code ec;
    // The error_code form makes an unreadable path count as no file instead of throwing.
    return fs::is_regular_file(p, ec);
}

}  // namespace

void LoadHtmlHelp(const fs::path& programFolder) {
    Folder().clear();
    const fs::path folder = programFolder / kHelpFolder;
    if (IsFile(folder / kIndexPage)) Folder() = folder;
}

void UnloadHtmlHelp() { Folder().clear(); }

fs::path HtmlHelpFolder() { return Folder(); }

int ShowHtmlHelp(int command, std::intptr_t data, const std::string& helpFile) {
    if (Folder().empty()) return 0;
    fs::path page = Folder() / (helpFile.empty() ? std::string(kIndexPage) : helpFile);
    if (command == HH_HELP_CONTEXT) {
        const fs::path topic = Folder() / (std::to_string(data) + ".html");
        // Topic 1103 looks for 1103.html; when that is missing, page keeps the value set above.
        if (IsFile(topic)) page = topic;
    } else if (command != HH_DISPLAY_TOC) {
        return 0;
    }
    if (!IsFile(page)) return 0;
    return ShellExecuteInFolder(page.string()) ? 1 : 0;
}

void ShowHelpContents(QWidget* parent) { ShowTopicHelp(parent, 0); }

// Kind -3 gives list topic 1003 and editor topic 1103; the two ranges stay apart while no kind is
// below -100.
int ListHelpTopic(int objectKind) { return 1000 - objectKind; }

int EditorHelpTopic(int objectKind) { return 1100 - objectKind; }

void ShowTopicHelp(QWidget* parent, int topic) {
    // The folder may have gone since the start.
    if (Folder().empty() || !IsFile(Folder() / kIndexPage)) {
        ShowBox(parent, TBoxKind::Information, kNoHelpText);
        return;
    }
    if (topic > 1000)
        ShowHtmlHelp(HH_HELP_CONTEXT, topic);
    else
        ShowHtmlHelp(HH_DISPLAY_TOC, 0);
}

}  // namespace ui
