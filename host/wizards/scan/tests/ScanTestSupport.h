// Shared pieces of the scanning wizards' tests: a harness database with the
// drivers of the output folder, and reading a wizard's lines and entries.
#pragma once

#include <QHeaderView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"
#include "host/ui/tests/UiTestSupport.h"
#include "host/wizards/scan/Di_ChnCnfWzr.h"

namespace scantest {

// A picture of the window when VTR_UI_PICTURES names a folder.
inline void Picture(QWidget* w, const char* name) {
    if (const char* folder = std::getenv("VTR_UI_PICTURES"))
        w->grab().save(QString("%1/%2.png").arg(folder, name));
}

inline std::vector<std::string> Lines(wizards::TScanWizard& w) {
    std::vector<std::string> out;
    for (int i = 0; i < w.Progress().Count(); ++i) out.push_back(w.Progress().Line(i).text);
    return out;
}

inline int CountOf(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

inline bool HasRed(wizards::TScanWizard& w, const std::string& text) {
    for (int i = 0; i < w.Progress().Count(); ++i) {
        const wizards::TProgressLine l = w.Progress().Line(i);
        if (l.text == text && l.colour == wizards::kProgressRed) return true;
    }
    return false;
}

// The lines of one section of the wizard's log.
inline std::vector<std::string> LogLines(wizards::TScanWizard& w, engine::TLogSection section) {
    std::vector<std::string> out;
    auto logs = engine::GetLogFileManager();
    if (!logs || w.LogHandle() < 0) return out;
    for (int i = 0; i < logs->GetViewLineCount(w.LogHandle(), section); ++i)
        out.push_back(logs->ReadViewLine(w.LogHandle(), section, i).text);
    return out;
}

inline std::vector<wizards::TEntryState> States(wizards::TScanWizard& w) {
    std::vector<wizards::TEntryState> out;
    for (int i = 0; i < w.Entries->topLevelItemCount(); ++i) out.push_back(wizards::TScanWizard::EntryState(w.Entries, i));
    return out;
}

// Starts the scan and waits until it is finished (bounded).
inline bool ScanToEnd(wizards::TScanWizard& w, int timeoutMs = 60000) {
    w.BtnNext->click();
    return uitest::ProcessUntil([&] { return w.Finished(); }, timeoutMs);
}

struct TScanFixture {
    uitest::TApp app;
    uitest::TempDir tmp;
    std::unique_ptr<engine::TEngineHarness> h =
        std::make_unique<engine::TEngineHarness>(tmp.path, VTR_TEST_BIN_DIR);
    ~TScanFixture() { h.reset(); }
};

}  // namespace scantest
