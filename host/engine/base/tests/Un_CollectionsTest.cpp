#include "host/engine/base/Un_Collections.h"

#include "framework/Un_MrapiErrors.h"

#include <gtest/gtest.h>

using namespace engine;

TEST(IntegerList, CommaTextAndEditing) {
    TIntegerList l;
    EXPECT_EQ(l.GetCommaText(), "");
    l.Add(5);
    EXPECT_EQ(l.GetCommaText(), "5");
    l.Add(7);
    l.Add(-30);
    l.Insert(0, 12);
    l.Add(7);
    EXPECT_EQ(l.GetCommaText(), "12,5,7,-30,7");
    EXPECT_EQ(l.IndexOf(7), 2);
    EXPECT_EQ(l.IndexOf(99), -1);
    l.Remove(7);
    EXPECT_EQ(l.GetCommaText(), "12,5,-30,7");
    l.Remove(99);
    EXPECT_EQ(l.Count(), 4u);
    EXPECT_EQ(l.Items(2), -30);
    EXPECT_THROW(l.Items(4), mrapi::EListError);
    EXPECT_THROW(l.Insert(6, 1), mrapi::EListError);
}

TEST(BooleanList, ReadAndWrite) {
    TBooleanList l;
    l.Add(true);
    l.Insert(0, false);
    EXPECT_FALSE(l.Items(0));
    l.SetItems(0, true);
    EXPECT_TRUE(l.Items(0));
    EXPECT_THROW(l.SetItems(2, true), mrapi::EListError);
}

TEST(VariantList, KeepsCopiesAndFindsEqualValues) {
    TVariantList l;
    std::string text = "site 1";
    l.Add(TVariant(text));
    text = "changed";
    l.Add(TVariant(TVariant::TArray{1, 2}));
    l.Add(TVariant(3));
    EXPECT_EQ(l.IndexOf(TVariant("site 1")), 0);
    EXPECT_EQ(l.IndexOf(TVariant(TVariant::TArray{1, 2})), 1);
    EXPECT_EQ(l.IndexOf(TVariant(3.0)), 2);
    EXPECT_EQ(l.IndexOf(TVariant("changed")), -1);
    l.Delete(0);
    EXPECT_EQ(l.Count(), 2u);
    EXPECT_EQ(l.IndexOf(TVariant(3)), 1);
    EXPECT_THROW(l.Items(2), mrapi::EListError);
}
