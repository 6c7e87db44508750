// Loading chart and export-set definitions, their deletion and the layout
// file path, over a fixture database.
#include <gtest/gtest.h>

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/export/Un_ChrExpSetup.h"
#include "host/engine/tests/ExportFixture.h"

using namespace engine;
using namespace exporttest;

namespace {

class ChrExpSetup : public ExportDb {};

}  // namespace

TEST_F(ChrExpSetup, LoadingFollowsModeAndCounterIndexAndReadsNullsAsZero) {
    TSetDefinition d;
    d.kind = ckExportSet;
    d.mode = 0;
    d.objects = {5, 3};       // stale rows of a set that selects all points
    // The position in this list becomes the counter's index. The ids fall while the index rises,
    // so an order by id would show.
    d.counters = {64, 8, 2};  // CNDINDEX 1, 2, 3
    const auto all = AddSet(d);
    db_->Exec(
        "UPDATE AMRCHR SET DESCRIPTION=NULL, RANGE_TYPE=NULL, DT_FROM=NULL, ONLY_LAST=NULL, "
        "INCLUDE_NONREADED=NULL, SINGLELINE=NULL WHERE ID_CHR=" +
        std::to_string(all));

    TExpSetup setup;
    // A counter left from an earlier use of the setup: loading must replace the list, not add to
    // it.
    setup.CounterIds.Add(99);
    CopyChrExpRow(ReadChrExpRow(*db_, all), setup);
    LoadChrExpLists(*db_, all, setup);
    EXPECT_EQ(setup.ObjectIds, "");
    EXPECT_EQ(setup.CounterIds.Values(), (std::vector<std::int32_t>{64, 8, 2}));
    EXPECT_EQ(setup.Description, "");
    EXPECT_EQ(setup.RangeType, 0);
    // A NULL date is read as 0 and then converted from UTC like any stored date, so the result is
    // local time for day 0, not plain 0.
    EXPECT_DOUBLE_EQ(setup.DateFrom, mrapi::UTCToLocalTime(0));
    EXPECT_FALSE(setup.OnlyLast || setup.IncludeNonReaded || setup.SingleLine);

    // The same two lists under a mode that selects by objects: the rows ignored above now count.
    d.mode = 2;
    d.kind = ckChart;
    const auto chart = AddSet(d);
    TChrSetup chr;
    LoadChrSetup(*db_, chart, chr);
    EXPECT_EQ(chr.Kind, ckChart);
    EXPECT_EQ(chr.ObjectIds, "3,5");  // ordered by ID_OBJ
    EXPECT_EQ(chr.CounterIds, "64,8,2");

    // An id without a row is no error here; the caller has to look at found.
    const TChrExpRow missing = ReadChrExpRow(*db_, 4711);
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.kind, 0);
}

TEST_F(ChrExpSetup, ADefinitionIsDeletedWithItsObjectsAndCounters) {
    TSetDefinition d;
    d.mode = 1;
    d.objects = {1, 2};
    d.counters = {1};
    const auto gone = AddSet(d);
    // Has the same objects and counters as the deleted set, so a deletion that went by those ids
    // instead of ID_CHR would take its rows as well.
    const auto kept = AddSet(d);
    DeleteChrExpDefinition(*db_, gone);
    for (const char* table : {"AMRCHR", "AMRCHROBJ", "AMRCHRCND"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(
            Count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE ID_CHR=" + std::to_string(gone)), 0);
        EXPECT_GT(
            Count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE ID_CHR=" + std::to_string(kept)), 0);
    }
}

TEST(ExportSetLayoutFile, IsNamedByTheIdAndItsFolderIsMade) {
    // A writable array, because mkdtemp replaces the six X in place.
    char tmpl[] = "/tmp/vtrlayoutXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // This folder does not exist yet, so the call has to make it together with expset.
    const std::filesystem::path folder = std::filesystem::path(tmpl) / "data";
    EXPECT_EQ(GetExportSetLayoutFileName(folder, 7), folder / "expset" / "setting7.exs");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "expset"));
    // A folder that cannot be made gives the path all the same.
    const std::filesystem::path file = std::filesystem::path(tmpl) / "file";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fclose(f);
    }
    EXPECT_EQ(GetExportSetLayoutFileName(file, 12), file / "expset" / "setting12.exs");
    std::filesystem::remove_all(tmpl);
}

TEST(ExportIdList, KeepsOnlyPlainDecimalNumbers) {
    EXPECT_EQ(ParseIdList("12,15,20"), (std::vector<std::int32_t>{12, 15, 20}));
    EXPECT_EQ(ParseIdList(""), std::vector<std::int32_t>{});
    // A piece between two commas counts only when it is digits throughout. "2) OR (1=1" is dropped
    // whole, not cut down to 2, and a blank before or after a number drops that piece too.
    EXPECT_EQ(ParseIdList("1,2) OR (1=1,3"), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(ParseIdList(" 4,5 ,6"), (std::vector<std::int32_t>{6}));
}
