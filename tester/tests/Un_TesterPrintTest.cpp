/*
 * Pins the exact text and colours of the printed records, the number of waits for a duration and
 * the line cap of the pane. The printers write into a sink, which the tests point at a collecting
 * list so that lines can be compared in order. Records are filled by hand around one fixed time.
 * The last test runs the pane under several threads and checks only limits, since their order is
 * not fixed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "framework/Un_MrapiDateTime.h"
#include "tester/Un_LineList.h"
#include "tester/Un_ReadoutTestThread.h"
#include "tester/Un_TesterPrint.h"

using namespace tester;

namespace {

struct TLines {
    std::vector<std::pair<std::string, TLineColor>> lines;
    TLineSink Sink() {
        // The sink holds a pointer to this object, so the object must stay in place for as long as
        // the sink is used.
        return [this](const std::string& t, TLineColor c) { lines.emplace_back(t, c); };
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l.first);
        return out;
    }
};

// Writes the length byte and the characters without a terminator. Capacity is not checked, so the
// text must fit in the target.
template <std::size_t N>
void SetShort(TMrapiShortString<N>& s, const char* text) {
    s.length = static_cast<std::uint8_t>(std::strlen(text));
    std::memcpy(s.chars, text, s.length);
}

double When() {
    mrapi::TDateTimeParts p;
    p.year = 2026;
    p.month = 3;
    p.day = 7;
    p.hour = 14;
    p.minute = 5;
    p.second = 9;
    return mrapi::EncodeDateTime(p);
}

class TesterPrint : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // tzset makes the C library take up the new TZ value, so local times no longer depend on
        // the zone of the machine.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}  // namespace

TEST_F(TesterPrint, ReadoutRecordSkipsNotReadSlotsAndNeverReadsPastTheRecord) {
    auto record = std::make_unique<TMrapiMeterReadout>();
    *record = {};
    SetShort(record->meterId, "  M-17 ");
    SetShort(record->fabricationNumber, "F9");
    record->readingTime = When();
    record->count = 300;  // more than the record holds
    // Every slot starts as not read; clearing info in slots 0 and 255 takes the mark off those
    // two. With the five heading lines that makes the seven lines expected.
    for (auto& slot : record->counters) slot.info.notRead = 1;
    auto& a = record->counters[0];
    a.info = {};
    a.info.counterType = 8;
    a.info.position = 0;
    a.info.valueType = 1;
    a.info.device = 1;
    a.info.tariff = 2;
    a.info.storage = 3;
    SetShort(a.unit, "kWh");
    a.value.number = -2.7;
    auto& last = record->counters[255];
    last.info = {};
    // The printed number comes from position plus one, not from the slot index: slot 255 with
    // position 11 appears as counter 12.
    last.info.position = 11;
    last.info.valueType = 0x82;  // top bit kept: shown as text
    SetShort(last.value.text, "raw");
    TLines out;
    PrintReadoutRecord(*record, clWindowText, out.Sink());
    const auto t = out.Texts();
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0].rfind("Current time: ", 0), 0u);
    EXPECT_EQ(t[1], "Reading time: 03/07/26, 14:05:09");
    EXPECT_EQ(t[2], "Meter ID: M-17");
    EXPECT_EQ(t[3], "Fabrication number: F9");
    EXPECT_EQ(t[4], "Number of counters: 300");
    EXPECT_EQ(t[5], "Counter  1: Active Energy Total = -2 kWh, Device #: 1, Tariff #: 2, Storage #: 3");
    EXPECT_EQ(t[6].substr(0, 12), "Counter 12: ");
    EXPECT_NE(t[6].find("= raw , Device #: 0"), std::string::npos) << t[6];

    // A scan prints every slot with a full stop, up to the 256 the record holds.
    TLines scan;
    PrintScannedMeter(
        nullptr, 1, 1,
        [&] {
            auto r = *record;
            r.channelEventState = 2;  // no occurrences to fetch
            return r;
        }(),
        scan.Sink());
    const auto s = scan.Texts();
    // Five lines come first, the closing dashes last, and between them 256 counters although count
    // says 300: 262 lines. Slots not read are included here, and the meter ID keeps its blanks,
    // unlike in the readout print.
    ASSERT_EQ(s.size(), 5u + 256u + 1u);
    EXPECT_EQ(s[0], "");
    EXPECT_EQ(s[1], "Reading time: 03/07/26 14:05:09");
    EXPECT_EQ(s[2], "Meter ID:   M-17 ");
    EXPECT_EQ(s[5], "Counter  1: Active Energy Total = -2 kWh, Device #: 1, Tariff #: 2, Storage #: 3.");
    EXPECT_EQ(s.back(), std::string(36, '-'));
}

TEST_F(TesterPrint, OccurrenceColoursAndNamesOutsideTheirTables) {
    // The colour depends on origin and type together: origins 1 and 2 have their own colours for
    // types 0 and 1, while origin 0 stays in window text even for an error. Numbers without a name
    // are printed as digits.
    const struct {
        std::uint8_t origin, type;
        TLineColor colour;
        const char* originName;
        const char* typeName;
    } cases[] = {{1, 0, clRed, "Meter", "Error"},        {1, 1, clMaroon, "Meter", "Warning"},
                 {1, 2, clWindowText, "Meter", "Info"},  {2, 0, clFuchsia, "Channel", "Error"},
                 {2, 1, clPurple, "Channel", "Warning"}, {0, 0, clWindowText, "System", "Error"},
                 {7, 5, clWindowText, "7", "5"},         {2, 9, clWindowText, "Channel", "9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.origin) + "/" + std::to_string(c.type));
        TMrapiEvent e{};
        e.origin = c.origin;
        e.type = c.type;
        e.code = 202;
        SetShort(e.message, "no answer");
        e.time = When();
        TLines out;
        PrintEventRecord(e, out.Sink());
        ASSERT_EQ(out.lines.size(), 5u);
        for (const auto& l : out.lines) EXPECT_EQ(l.second, c.colour);
        EXPECT_EQ(out.Texts(), (std::vector<std::string>{std::string("Occurrence origin: ") + c.originName,
                                                         std::string("Type of occurrence: ") + c.typeName,
                                                         "Occurrence: Timeout exceeded", "Message: no answer",
                                                         "Time of occurrence: 03/07/26, 14:05:09"}));
    }
}

TEST_F(TesterPrint, ValueTextsCounterListLinesAndWaitCounts) {
    // For type 3 the sign decides: 0.5 is true but -1 is false. Type 1 drops the fraction towards
    // zero, so -2.7 gives -2, not -3.
    const struct {
        std::uint8_t type;
        double number;
        const char* expected;
    } values[] = {{3, 0.5, "True"}, {3, 0, "False"}, {3, -1, "False"}, {1, -2.7, "-2"}, {1, 2.9, "2"}};
    for (const auto& v : values) EXPECT_EQ(ValueToText(v.type, "", v.number), v.expected);
    EXPECT_EQ(BoolToText(true), "True");

    TMrapiCounterInfo item{};
    SetShort(item.name, "Heat");
    SetShort(item.code, "Q1");
    item.valueType = 0;
    item.medium = 3;
    EXPECT_EQ(CounterListLine(0, item),
              "  Counter  1:                           Heat,    Q1, Type:      Float, Medium:  3");
    item.valueType = 12;
    EXPECT_EQ(CounterListLine(99, item),
              "  Counter100:                           Heat,    Q1, Type:         12, Medium:  3");

    // One wait per started 100 ms and at least one: 101 needs two, 3600000 needs 36000, and zero
    // or a negative duration still gives one.
    const struct {
        std::int32_t duration;
        int waits;
    } waits[] = {{1, 1}, {100, 1}, {101, 2}, {3600000, 36000}, {0, 1}, {-500, 1}};
    for (const auto& w : waits) EXPECT_EQ(TReadoutTestThread::WaitCount(w.duration), w.waits) << w.duration;
}

TEST_F(TesterPrint, PaneKeepsAtMost4097LinesAndAProgressLineReplacesTheLast) {
    TLineList list;
    list.AddProgress("first progress", clBlack, true);  // into an empty pane: appended
    EXPECT_EQ(list.Count(), 1u);
    list.Clear();
    for (int i = 1; i <= 4098; ++i) list.Add("line " + std::to_string(i), clWindowText);
    EXPECT_EQ(list.Count(), 4097u);
    EXPECT_EQ(list.Line(0).text, "line 2");
    EXPECT_EQ(list.Line(4096).text, "line 4098");
    for (int i = 0; i < 3000; ++i) list.Add("more", clRed);
    EXPECT_EQ(list.Count(), 4097u);
    EXPECT_EQ(list.Line(0).text, "line 3002");
    list.AddProgress("step 1", clBlack, false);
    list.AddProgress("step 2", clBlack, true);
    EXPECT_EQ(list.Count(), 4097u);  // progress lines keep the cap too
    EXPECT_EQ(list.Line(list.Count() - 1).text, "step 2");
    EXPECT_EQ(list.Line(list.Count() - 2).text, "more");
    EXPECT_EQ(list.Copy().size(), list.Count());
}

TEST(TesterPane, DriverThreadsAppendWhileTheWindowReadsAndEmpties) {
    TLineList list;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&list, t] {
            for (int i = 0; i < 3000; ++i) list.Add("thread " + std::to_string(t), clWindowText);
        });
    std::thread reader([&] {
        for (int i = 0; i < 2000 && !stop; ++i) {
            // Only this thread empties the pane, so the count cannot shrink before the next call.
            // With an empty pane the index is 0, so Line may also be asked for a line that is not
            // there.
            EXPECT_LE(list.Count(), TLineList::kMaxLines);
            (void)list.Line(list.Count() / 2);
            if (i % 500 == 0) list.Clear();
        }
    });
    for (auto& w : writers) w.join();
    stop = true;
    reader.join();
    // The final count depends on where the last Clear fell among the 12000 additions, so only the
    // cap is checked. Comparing Copy with Count needs all threads joined first.
    EXPECT_LE(list.Count(), TLineList::kMaxLines);
    EXPECT_EQ(list.Copy().size(), list.Count());
}
