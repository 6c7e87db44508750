/*
 * Checks the parsing of counter selections from text and the bounds checks of the list that holds
 * them. The text is a flat sequence of position and flag pairs, and a text that can't be parsed
 * raises an error carrying the driver name given by the caller.
 */
#include "framework/Un_CounterList.h"

#include <gtest/gtest.h>

#include "framework/Un_MrapiErrors.h"

using namespace mrapi;

TEST(CountersSetup, ParsesPairs) {
    // Blanks around items are ignored, $2 is read as hexadecimal, and 1 counts as True, so the
    // third pair becomes position 2, selected.
    const auto list = StrToCountersSetup("0,True,1,False, $2 , 1", "Channel Driver Simulation");
    ASSERT_EQ(list->Count(), 3);
    EXPECT_EQ(list->GetItem(0).position, 0);
    EXPECT_TRUE(list->GetItem(0).selected);
    EXPECT_FALSE(list->GetItem(1).selected);
    EXPECT_EQ(list->GetItem(2).position, 2);
    EXPECT_TRUE(list->GetItem(2).selected);
    EXPECT_FALSE(list->GetItem(2).found);
    EXPECT_EQ(list->IndexOfCode(2), 2);
    EXPECT_EQ(list->IndexOfCode(7), -1);
    EXPECT_EQ(StrToCountersSetup("", "D")->Count(), 0);
}

TEST(CountersSetup, BadTextsNameTheDriver) {
    // In order: a missing flag, an odd item count, a position that is no number, an unknown flag,
    // an empty item, and a position too large for 32 bits.
    for (const char* text : {"0", "0,True,1", "x,True", "0,maybe", "0,True,,False", "99999999999,True"}) {
        SCOPED_TRACE(text);
        try {
            StrToCountersSetup(text, "Channel Driver MBus");
            FAIL();
        } catch (const EMRAPICountersSetupParamError& e) {
            EXPECT_STREQ(e.what(), "Driver: Channel Driver MBus. Parameter CountersSetup has invalid format");
        }
    }
}

TEST(CounterList, IndexOutOfRangeIsAListError) {
    TCounterList list;
    list.Add({4, true, false});
    list.SetFound(0);
    EXPECT_TRUE(list.GetItem(0).found);
    for (int index : {-1, 1}) {
        try {
            list.GetItem(index);
            FAIL();
        } catch (const EListError& e) {
            EXPECT_STREQ(e.what(), "Counter index is out of range");
        }
    }
    EXPECT_THROW(list.SetFound(5), EListError);
}
