// Fixture of the task wizard tests: a fresh database in a temporary folder,
// its main data module, and the texts of the message boxes shown.
#pragma once

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/tests/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tasktest {

struct TaskDbFixture : ::testing::Test {
    std::filesystem::path dir;
    std::unique_ptr<engine::TDmMain> dm;
    std::vector<QString> boxes;

    void SetUp() override {
        uitest::App();
        std::string t = (std::filesystem::temp_directory_path() / "taskwzrXXXXXX").string();
        dir = mkdtemp(t.data());
        ASSERT_TRUE(engine::CreateDatabaseStructure(dir / "db"));
        dm = std::make_unique<engine::TDmMain>(dir / "db");
        uitest::CollectBoxTexts(boxes);
    }
    void TearDown() override {
        ui::ResetDialogBoxes();
        dm.reset();
        std::filesystem::remove_all(dir);
    }
    engine::TDbConnection& Db() { return dm->DbMain(); }
};

}  // namespace tasktest
