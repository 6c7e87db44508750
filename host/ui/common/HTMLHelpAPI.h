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

// The contents page; "No help file available" without help.
void ShowHelpContents(QWidget* parent);

// Help topics, one page per kind of window: the list frames of an object kind
// (the folders of a view) take 1000 - kind, the record editors of a kind
// 1100 - kind (kinds are negative, so every topic lies above 1000).
int ListHelpTopic(int objectKind);
int EditorHelpTopic(int objectKind);
// The "Content" (F1) command of the views and editors: the topic's page (the
// contents when it has none; topics up to 1000 mean the contents);
// "No help file available" without help.
void ShowTopicHelp(QWidget* parent, int topic);

}  // namespace ui
