// A started program for the window tests: per-test settings and data
// folders through the XDG variables, the welcome dialog switched off, the
// definition files and drivers of the build's output folder, and seams
// that record the questions and messages instead of showing boxes.
#pragma once

#include "host/engine/settings/Un_Registry.h"
#include "host/engine/settings/Unit_PlxUtils.h"
#include "host/ui/common/Di_Welcome.h"
#include "host/ui/program/Fo_Program.h"
#include "host/ui/program/Fo_View.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/tests/UiTestSupport.h"
#include "platform/Pl_Library.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

struct TOccurrence {
    int origin, code;
    std::string text;
};

inline std::vector<TOccurrence> Occurrences(const std::filesystem::path& folder) {
    SQLite::Database db((folder / "AMR.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT ID_OBJ_TYPE, CODE, COALESCE(DESCRIPTION, '') FROM AMREVN ORDER BY ID_EVN");
    std::vector<TOccurrence> out;
    while (q.executeStep()) out.push_back({q.getColumn(0).getInt(), q.getColumn(1).getInt(), q.getColumn(2).getString()});
    return out;
}

// Threads of this process (the kernel's list of tasks), without the idle
// workers of Qt's global thread pool, which end on their own after a while.
inline int ThreadCount() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         it != std::filesystem::directory_iterator(); ++it) {
        std::ifstream in(it->path() / "comm");
        std::string name;
        std::getline(in, name);
        if (name != "Thread (pooled)") ++n;
    }
    return n;
}

class TProgramFixture {
public:
    TempDir dir;
    std::filesystem::path config = dir.path / "config";
    std::filesystem::path data = dir.path / "data";
    std::vector<QString> questions;
    std::vector<QString> errors;
    bool answer = true;
    std::unique_ptr<ui::TFoProgram> program;

    TProgramFixture() {
        App();
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(data);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        engine::InitApplicationInfo(platform::ExecutablePath());
        engine::TRovRegCurrentUser settings;
        settings.WriteBool("", ui::kDontShowWelcome, true);
    }
    ~TProgramFixture() {
        if (program && !program->Closed()) {
            answer = true;
            if (ui::CurrentView) ui::CurrentView->close();
        }
        program.reset();
        Drain();
    }

    std::filesystem::path DefaultFolder() const { return data / "Vantor 1" / "data"; }

    ui::TFoProgram& Make() {
        program = std::make_unique<ui::TFoProgram>();
        program->ProgramFolder = VTR_TEST_BIN_DIR;
        program->Confirm = [this](const QString& q) {
            questions.push_back(q);
            return answer;
        };
        program->ShowError = [this](const QString& e) { errors.push_back(e); };
        program->OnClosed = nullptr;
        // No modal wizard chain after the start unless a test asks for it.
        program->RunFirstRunChain = [](ui::TFoView*) {};
        return *program;
    }

    // Starts and waits for the start step (the scheduler runs afterwards).
    bool StartAndWait() {
        if (!Make().StartApplication()) return false;
        return ProcessUntil([] { return engine::SchedulerThread != nullptr; }, 10000);
    }
};

// Every row of a readout's counters shows its value, and some show a unit.
inline void ExpectCounterValuesAndUnits(const ui::TDbGridModel& counters) {
    const int unit = counters.ColumnByName("cxDetailGridDBTableViewUNT");
    const int value = counters.ColumnByName("cxDetailGridDBTableViewRE_VALF_CALC");
    bool someUnit = false;
    for (int r = 0; r < counters.rowCount(); ++r) {
        someUnit = someUnit || !counters.DisplayText(r, unit).isEmpty();
        EXPECT_FALSE(counters.DisplayText(r, value).isEmpty()) << r;
    }
    EXPECT_TRUE(someUnit);
}

}  // namespace uitest
