/*
 * Tests how readout results are created from definition files, filtered by a counter selection,
 * and kept in a list. NewResult takes the counters of a meter type, applies the selection and adds
 * the result; ApplyCountersSetup filters a result that already exists. Both report differences
 * between selection and counters as events, so the tests compare the remaining counter codes and
 * the events together. The fixture writes small definition files to a temporary directory, and
 * they must exist before the objects reading them are built.
 */
#include "framework/Un_ResultList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "framework/Un_CounterIniFile.h"
#include "framework/Un_CounterList.h"
#include "framework/Un_EventList.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MediumIniFile.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_TimeZoneYearList.h"

using namespace mrapi;

namespace {

// The part of an event that differs between cases; the defaulted comparison lets whole vectors be
// compared at once.
struct TOccurrence {
    int code;
    std::string message;
    bool operator==(const TOccurrence&) const = default;
};

// Reduces the events to code and message, in list order, and checks on the way that each one is a
// warning with meter origin.
std::vector<TOccurrence> Occurrences(const TEventList& events) {
    std::vector<TOccurrence> out;
    for (std::int32_t i = 0; i < events.Count(); ++i) {
        TMrapiEvent e;
        events.GetEvent(i, e);
        EXPECT_EQ(e.origin, ooMeter);
        EXPECT_EQ(e.type, otWarning);
        out.push_back({e.code, ReadShortString(e.message)});
    }
    return out;
}

std::vector<std::int32_t> Codes(const TMrapiResult& r) {
    std::vector<std::int32_t> out;
    for (std::int32_t i = 0; i < r.count; ++i) out.push_back(r.counters[i].info.counterType);
    return out;
}

// Meter type 1 lists the counter types 8, 64, 65; type 2 only 8 and 64.
class Results : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the path has to be a writable string, and the
        // final name is known only after the call.
        std::string t = (std::filesystem::temp_directory_path() / "vtr_results_XXXXXX").string();
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        dir_ = t;
        // Each stream is a temporary that closes at the end of its statement, so the text is on
        // disk before the next step. Type 3 lists "x", which is no number, to provoke the
        // corruption error.
        std::ofstream(dir_ / "amrmtp.rof") << "[Meter_$0001]\nCounters=8;64;65\n[Meter_$0002]\nCounters=8;64\n"
                                              "[Meter_$0003]\nCounters=8;x\n";
        // $001A is 26, the medium number given to the three counters below.
        std::ofstream(dir_ / "amrmdm.rof") << "[ValueType]\n$001A=0\n";
        std::ofstream(dir_ / "amrcnd.rof") << "[Counter_8]\nName=Active Energy Total\nMedium=26\n"
                                              "[Counter_64]\nName=Active Energy Tariff 1\nMedium=26\n"
                                              "[Counter_65]\nName=Active Energy Tariff 2\nMedium=26\n";
        types_ = std::make_unique<TIniFileTypes>(dir_ / "amrmtp.rof", 2);
        mediums_ = std::make_unique<TMediumIniFile>(dir_ / "amrmdm.rof");
        counters_ = std::make_unique<TCounterIniFile>(dir_ / "amrcnd.rof");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Dereferences the three pointers, so it may be called only after SetUp has filled them.
    TDefinitionFiles Files() const { return {*types_, *mediums_, *counters_}; }

    std::filesystem::path dir_;
    std::unique_ptr<TIniFileTypes> types_;
    std::unique_ptr<TMediumIniFile> mediums_;
    std::unique_ptr<TCounterIniFile> counters_;
};

}  // namespace

TEST_F(Results, NewResultHonoursTheSelection) {
    const struct {
        const char* name;
        std::int32_t meterType;
        const char* selection;
        std::vector<std::int32_t> codes;
        std::vector<TOccurrence> occurrences;
    } cases[] = {
        {"two selected, one not", 1, "0,True,1,True,2,False", {8, 64}, {}},
        {"selected counter missing from the type", 2, "0,True,1,True,2,False", {8, 64},
         {{7, "Missing counter. Counter order: 3"}}},
        {"position not in the selection is delivered", 1, "0,True,2,True", {8, 64, 65},
         {{6, "New counter was added. Name: Active Energy Tariff 1, counter order: 2"}}},
        {"empty selection delivers all", 1, "", {8, 64, 65}, {}},
        {"nothing selected", 1, "0,False,1,False,2,False", {}, {}},
        {"only a position beyond the list", 2, "9,True", {8, 64},
         {{6, "New counter was added. Name: Active Energy Total, counter order: 1"},
          {6, "New counter was added. Name: Active Energy Tariff 1, counter order: 2"},
          {7, "Missing counter. Counter order: 10"}}},
        {"type without counters raises no missing counter", 7, "0,True", {}, {}},
    };
    // Positions count from 0, the order in a message from 1. A counter whose position is not in
    // the selection is delivered with event 6. A position in the selection without a counter gives
    // event 7, even when marked False: type 2 has two counters, so "2,False" reports order 3. An
    // empty selection reports nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto selection = StrToCountersSetup(c.selection, "D");
        TEventList events;
        TResultList results;
        // Taken before the call, so the result's time may be equal or later but not earlier.
        const TDateTime before = UTCNow();
        const std::int32_t index = NewResult(Files(), c.meterType, *selection, events, results);
        const TMrapiResult& r = results.GetResult(index);
        EXPECT_EQ(Codes(r), c.codes);
        EXPECT_EQ(Occurrences(events), c.occurrences);
        EXPECT_EQ(r.failed, 0);
        EXPECT_GE(r.time, before);
        EXPECT_TRUE(r.meterId.empty());
        for (std::int32_t i = 0; i < r.count; ++i) EXPECT_EQ(r.counters[i].info.medium, 26);
    }
}

TEST_F(Results, CorruptTypeRaisesWithoutOccurrences) {
    // Position 5 has no counter in type 3. Applying the selection would give a missing-counter
    // event, so an empty event list shows that the error came first.
    const auto selection = StrToCountersSetup("5,True", "D");
    TEventList events;
    TResultList results;
    try {
        NewResult(Files(), 3, *selection, events, results);
        FAIL();
    } catch (const EMrapiError& e) {
        EXPECT_STREQ(e.what(), "File amrmtp.rof is corrupted.");
    }
    EXPECT_EQ(events.Count(), 0);
    EXPECT_EQ(results.Count(), 0);
}

TEST_F(Results, ApplyCountersSetupRemovesUnselectedAndUnread) {
    TEventList none;
    TResultList results;
    auto all = StrToCountersSetup("", "D");
    // r refers to the entry inside the list, so the calls below change the stored result directly.
    TMrapiResult& r = results.GetResult(NewResult(Files(), 1, *all, none, results));
    r.counters[1].info.notRead = 1;

    // An empty selection keeps everything, unread slots too.
    ApplyCountersSetup(*all, none, r);
    EXPECT_EQ(Codes(r), (std::vector<std::int32_t>{8, 64, 65}));

    const auto selection = StrToCountersSetup("0,True,1,True,4,False", "D");
    TEventList events;
    ApplyCountersSetup(*selection, events, r);
    // Position 1 is selected but was not read, so 64 is dropped without an event. 65 at position 2
    // is not in the selection; it stays and is reported as new.
    EXPECT_EQ(Codes(r), (std::vector<std::int32_t>{8, 65}));
    EXPECT_EQ(Occurrences(events),
              (std::vector<TOccurrence>{{6, "New counter was added. Name: Active Energy Tariff 2, counter order: 3"},
                                        {7, "Missing counter. Counter order: 5"}}));
}

TEST(ResultList, RemovingTheLastSlotOfAFullResultStaysInsideTheSlots) {
    TResultList results;
    TMrapiCounter slots[kMrapiMaxCounters];
    std::memset(slots, 0, sizeof slots);
    // Numbering the slots makes it visible which ones are left after the removal.
    for (std::int32_t i = 0; i < 256; ++i) slots[i].info.position = i;
    // Texts are cut to 20 bytes; a count beyond the slot area is clamped.
    const std::int32_t index = results.Add(slots, 1000, "123456789012345678901234", "FN", 2.5, true);
    TMrapiResult& r = results.GetResult(index);
    EXPECT_EQ(r.count, 256);
    EXPECT_EQ(r.meterId, "12345678901234567890");
    EXPECT_EQ(r.failed, 1);

    TCounterList selection;
    // Every position is selected except 255, the last slot. Closing the gap there must move
    // nothing, because no slot follows it.
    for (std::int32_t i = 0; i < 256; ++i) selection.Add({i, i != 255, false});
    TEventList events;
    ApplyCountersSetup(selection, events, r);
    EXPECT_EQ(r.count, 255);
    EXPECT_EQ(r.counters[254].info.position, 254);
    EXPECT_EQ(r.fabricationNumber, "FN");
    EXPECT_EQ(events.Count(), 0);

    r.count = -3;  // a corrupt count walks nothing
    ApplyCountersSetup(selection, events, r);
    EXPECT_EQ(r.count, 0);
}

TEST(ResultList, IndexesAreCheckedAndCopiesGoIntoTheReadout) {
    TResultList results;
    // The list is still empty, so 0 is as invalid as -1.
    for (int index : {-1, 0}) {
        try {
            results.GetResult(index);
            FAIL();
        } catch (const EListError& e) {
            EXPECT_STREQ(e.what(), "Result index is out of range");
        }
    }
    TMrapiCounter slot{};
    slot.info.counterType = 8;
    results.Add(&slot, 1, "M1", "F1", 1.0, false);
    // A null slot pointer is accepted together with a count of 0.
    results.Add(nullptr, 0, "M2", "F2", 2.0, true);
    // The order changes from M1, M2 to M2, M1, which is why M1 is read from index 1 below.
    results.MoveFirstToEnd();
    EXPECT_EQ(results.GetResult(0).meterId, "M2");
    auto readout = std::make_unique<TMrapiMeterReadout>();
    // Filling the target with 0xFF shows what CopyTo writes. The slot after the last used one must
    // come out as 0, while the pending flag must keep 0xFF.
    std::memset(readout.get(), 0xFF, sizeof *readout);
    results.GetResult(1).CopyTo(*readout);
    EXPECT_EQ(ReadShortString(readout->meterId), "M1");
    EXPECT_EQ(ReadShortString(readout->fabricationNumber), "F1");
    EXPECT_EQ(readout->readingTime, 1.0);
    EXPECT_EQ(readout->count, 1);
    EXPECT_EQ(readout->counters[0].info.counterType, 8);
    EXPECT_EQ(readout->counters[1].info.counterType, 0);
    EXPECT_EQ(readout->meterEventsPending, 0xFF);  // the caller sets the pending flags
    results.Delete(0);
    EXPECT_EQ(results.Count(), 1);
    // One result is left after the deletion, so index 1 is now out of range.
    EXPECT_THROW(results.Delete(1), EListError);
}
