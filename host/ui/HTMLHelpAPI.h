// The program's help: a folder "help" beside the programs holding HTML
// pages, "index.html" being the contents. LoadHtmlHelp finds it when the
// program starts; without it every help request answers 0 and shows
// nothing, and the help commands say "No help file available". The pages
// open in the desktop's browser (ShellExecuteInFolder). Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class QWidget;

namespace ui {

inline constexpr int HH_DISPLAY_TOC = 1;
inline constexpr int HH_HELP_CONTEXT = 15;
inline constexpr const char* kNoHelpText = "No help file available";

// Looks for the help folder in programFolder.
void LoadHtmlHelp(const std::filesystem::path& programFolder);
void UnloadHtmlHelp();
// The help folder found by LoadHtmlHelp; empty without help.
std::filesystem::path HtmlHelpFolder();

// HH_DISPLAY_TOC opens the contents page; HH_HELP_CONTEXT the page
// "<data>.html" of that topic, or the contents when the topic has no page.
// helpFile names a page of the help folder instead of "index.html" (empty:
// the contents). 0 when help is unavailable or nothing was opened, else 1.
int ShowHtmlHelp(int command, std::intptr_t data, const std::string& helpFile = {});

// The "Content" (F1) command of the views and editors.
void ShowHelpContents(QWidget* parent);

}  // namespace ui
