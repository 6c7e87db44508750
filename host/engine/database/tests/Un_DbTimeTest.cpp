/*
 * Checks that times survive the trip into a TIMESTAMP column and back. The tests cover the fixed
 * text form in both directions, the texts the parser refuses, and an in-memory SQLite table in
 * which sorting by the text must give the order in time and NULL must stay apart from a stored
 * time.
 */
#include "host/engine/database/Un_DbTime.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

using namespace engine;
using mrapi::EncodeDateTime;

TEST(DbTime, TextForm) {
    const struct {
        mrapi::TDateTimeParts parts;
        const char* text;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, "1899-12-30 00:00:00.000"},
        {{2026, 12, 21, 11, 5, 9, 7}, "2026-12-21 11:05:09.007"},
        {{2024, 2, 29, 23, 59, 59, 999}, "2024-02-29 23:59:59.999"},
        {{1899, 12, 29, 6, 0, 0, 0}, "1899-12-29 06:00:00.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const mrapi::TDateTime t = EncodeDateTime(c.parts);
        EXPECT_EQ(TimeToDbText(t), c.text);
        // Compared in whole milliseconds, the finest unit of the text, so a difference in the last
        // bits of the floating point value does not matter.
        EXPECT_EQ(mrapi::DateTimeToMilliseconds(DbTextToTime(c.text)), mrapi::DateTimeToMilliseconds(t));
    }
    EXPECT_EQ(TimeToDbText(0.0), kNeverTimeText);
    EXPECT_EQ(DbTextToTime(kNeverTimeText), 0.0);
}

TEST(DbTime, RejectsTextsNotInTheStoredForm) {
    // The texts range from a missing time or fraction to month 13, 30 February and hour 24.
    for (const char* bad : {"", "2026-12-21", "2026-12-21 11:05:09", "2026-13-01 00:00:00.000",
                            "2026-02-30 00:00:00.000", "2026-12-21T11:05:09.007", "2026-12-21 24:00:00.000",
                            "2026-12-21 11:05:09.0x7"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(DbTextToTime(bad), EDbTimeError);
    }
}

TEST(DbTime, TextOrderIsTimeOrderAndNullStaysNull) {
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
    db.exec("CREATE TABLE T (N INTEGER, DT TIMESTAMP)");
    SQLite::Statement ins(db, "INSERT INTO T VALUES (:N, :DT)");
    // Year 999 sorts first only when it is padded to 0999; as 999 it would follow 2026.
    const mrapi::TDateTime times[] = {EncodeDateTime({2026, 1, 2, 0, 0, 0, 1}), EncodeDateTime({999, 5, 5, 0, 0, 0, 0}),
                                      EncodeDateTime({2026, 1, 1, 23, 59, 59, 999})};
    for (int i = 0; i < 3; ++i) {
        ins.bind(":N", i);
        BindTime(ins, ":DT", times[i]);
        ins.exec();
        ins.reset();
    }
    ins.bind(":N", 3);
    BindTime(ins, ":DT", std::optional<mrapi::TDateTime>{});
    ins.exec();

    SQLite::Statement q(db, "SELECT N, DT FROM T WHERE DT IS NOT NULL ORDER BY DT");
    std::vector<int> order;
    while (q.executeStep()) order.push_back(q.getColumn(0).getInt());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));

    SQLite::Statement n(db, "SELECT DT FROM T WHERE N=3");
    ASSERT_TRUE(n.executeStep());
    EXPECT_FALSE(ColumnTime(n.getColumn(0)).has_value());
    EXPECT_EQ(ColumnTimeOrNever(n.getColumn(0)), 0.0);
}
