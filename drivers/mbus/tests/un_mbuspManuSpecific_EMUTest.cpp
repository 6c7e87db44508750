// Manufacturer-specific reads against emulated slaves on a pseudo-terminal,
// and the texts of status bytes and heat meter status words.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "drivers/mbus/Unit_MBus_Status.h"
#include "drivers/mbus/un_cmm_rs232.h"
#include "drivers/mbus/un_mbuspManuSpecific_EMU.h"
#include "tools/MBusSlaves.h"

using namespace mbus;
using tools::HexToBytes;

namespace {

// The hex digits read as the printed identification: the low octet 78h travels first, so Frames()
// turns the four octets round to get 12345678.
constexpr std::uint32_t kIdent = 0x12345678;

// A 32-bit record of a VIF.
std::string Record(std::uint8_t vif, std::uint32_t value = 1) {
    std::string r{'\x04', static_cast<char>(vif)};
    // The value follows low octet first, so Record(0x13, 0x0102) gives 04 13 02 01 00 00.
    for (int i = 0; i < 4; ++i) r += static_cast<char>((value >> (8 * i)) & 0xFF);
    return r;
}

// The records share one VIF but carry the values 0 to n - 1; an n of 0 gives an empty string.
std::string Repeat(std::uint8_t vif, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += Record(vif, static_cast<std::uint32_t>(i));
    return r;
}

// Energy, volume, flow and return temperature, power, volume flow, any, operating time.
const std::string kCombimeterList = Record(0x06) + Record(0x13) + Record(0x5A) + Record(0x5E) + Record(0x2B) +
                                    Record(0x3B) + Record(0x06) + Record(0x26);

// 31 records; 28 the heating circuit status, 29 the hardware status (24-bit integers).
std::string SkalarRecords(std::uint32_t heating, std::uint32_t hardware) {
    // Three octets, low one first: 0x8401 becomes 03 13 01 84 00, and bits above the 24th are
    // dropped.
    auto status = [](std::uint32_t v) {
        return std::string{'\x03', '\x13', static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF)};
    };
    // The 27 leading records put the two status words at zero-based indexes 27 and 28, and 27 + 1
    // + 1 + 2 makes the 31 records that a Skalar read accepts without switching the telegram type.
    return Repeat(0x06, 27) + status(heating) + status(hardware) + Repeat(0x06, 2);
}

// Runs the real master and serial communicator against slaves emulated on a pseudo-terminal, so
// the tests can compare both the frames on the wire and the log lines.
class ManSpecific : public ::testing::Test {
protected:
    static constexpr int kCom = 13;

    // The order matters: the COM number must be mapped to the pseudo-terminal before Connect opens
    // it. OnLog is set after Connect, so log holds nothing written while connecting.
    ManSpecific() {
        line.ServeOn(meter);
        SetComPortDevice(kCom, meter.DevicePath());
        comm.SetParam("ComNumber", std::to_string(kCom));
        comm.SetParam("Parity", "E");
        comm.ExtraTime = 100;
        comm.MonitorFormat = mfOff;
        comm.Connect();
        comm.OnLog = [this](const std::string& l) { log.push_back(l); };
        master.SetCommunicator(&comm);
    }
    // Disconnecting in the body keeps log alive for OnLog: log is declared after comm and is
    // therefore destroyed before it.
    ~ManSpecific() override {
        comm.Disconnect();
        SetComPortDevice(kCom, "");
    }

    // Returns the slave's index, which line.Update needs to change it later. The identification,
    // manufacturer, version and medium must agree with kSecondary, or the secondary reads would
    // select nobody.
    std::size_t AddSlave(std::vector<tools::TMBusTelegram> telegrams) {
        tools::TMBusSlaveSetup s;
        s.primary = 5;
        s.ident = kIdent;
        s.manufacturer = 0x0443;
        s.version = 1;
        s.medium = 4;
        s.telegrams = std::move(telegrams);
        return line.AddSlave(std::move(s));
    }

    // The master's frames: "NKE 5", "REQ 5B 5", "UD 53 5 51 0F A0", "SEL 53 12345678".
    std::vector<std::string> Frames() const {
        std::vector<std::string> out;
        for (const auto& f : line.MasterFrames()) {
            // The cast stops a signed char from being sign-extended: 0xA0 would otherwise compare
            // and print as a negative number.
            const auto b = [&f](std::size_t i) { return static_cast<std::uint8_t>(f[i]); };
            char text[32];
            if (f.size() == 5) {
                // A five-octet frame is a short one, with control at 1 and address at 2. The mask
                // drops the frame count bits 20h and 10h, so 40h is a reset with either setting,
                // while 5Bh and 7Bh both give 4Bh and are printed as requests.
                if ((b(1) & 0xCF) == 0x40)
                    std::snprintf(text, sizeof text, "NKE %u", b(2));
                else
                    std::snprintf(text, sizeof text, "REQ %02X %u", b(1), b(2));
                out.push_back(text);
            } else if (b(6) == 0x52) {
                // In a long frame the control octet is at 4, the address at 5 and the CI at 6. CI
                // 52h selects by secondary address, with the identification in octets 7 to 10, low
                // one first.
                std::snprintf(text, sizeof text, "SEL %02X %02X%02X%02X%02X", b(4), b(10), b(9), b(8), b(7));
                out.push_back(text);
            } else {
                std::snprintf(text, sizeof text, "UD %02X %u %02X ", b(4), b(5), b(6));
                // Seven octets precede the data and two, checksum and stop, follow it: the
                // 11-octet frame of "UD 53 5 51 0F A0" leaves two data octets.
                out.push_back(text + tools::BytesToHex(f.substr(7, f.size() - 9)));
            }
        }
        return out;
    }
    // Compares whole lines, so a text that is only part of a longer line is not counted.
    long Count(const std::string& text) const { return std::count(log.begin(), log.end(), text); }
    // Gives the exception's text, or "no error" when the call returns, so a missing failure shows
    // up as an ordinary mismatch in the comparison.
    static std::string Fails(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }

    // The declaration order sets the lifetimes: members are destroyed in reverse, so the master
    // goes before its communicator and the line before the pseudo-terminal it serves.
    tools::TPtyMeter meter;
    tools::TMBusLine line;
    TSerialCommunicator comm;
    TManSpecificMBusProtocol master;
    std::vector<std::string> log;
    TMBusDataHeader header;
    TCounterList records;
};

// The closing 1Fh of the first telegram announces more records in a following one; the second
// telegram has no such mark and ends a full read.
const auto kTwoTelegrams = std::vector<tools::TMBusTelegram>{
    tools::TMBusTelegram::Records(Record(0x06) + "\x1F"), tools::TMBusTelegram::Records(Record(0x13))};
const TMBusSecondaryAddress kSecondary = MakeSecondaryAddress(kIdent, 0x0443, 1, 4);
const std::string kSel = "SEL 53 12345678";

// Each read sends exactly its frames, in order, in both variants.
TEST_F(ManSpecific, EachReadSendsItsFramesInOrder) {
    AddSlave(kTwoTelegrams);
    const std::vector<int> indexes{0, 5, 7};
    // The largest index decides how far a type 260 read goes: 7 fits the first telegram, 9 needs
    // the second.
    const std::vector<int> second{3, 9};
    const struct {
        const char* name;
        std::function<void()> read;
        std::vector<std::string> frames;
    } cases[] = {
        {"type 0",
         [&] {
             std::uint8_t a = 5;
             // The second request differs from the first only in the frame count bit 20h, whose
             // toggling asks the slave for its next telegram instead of a repeat.
             master.ReadType0(a, header, records);
         },
         {"NKE 5", "REQ 5B 5", "REQ 7B 5"}},
        {"type 0 secondary",
         [&] { master.ReadType0(kSecondary, header, records); },
         {"NKE 253", kSel, "REQ 5B 253", "REQ 7B 253"}},
        {"type 358",
         [&] {
             std::uint8_t a = 5;
             // The indexes go out as single octets, 00 05 07, in a write of their own. Unlike type
             // 0, the primary variant sends no reset first; the secondary one resets and selects
             // at address 253.
             master.ReadType358(a, indexes, header, records);
         },
         {"UD 53 5 51 0F 07 4D 00 05 07", "UD 53 5 51 0F 07 55 4D", "REQ 5B 5", "REQ 7B 5"}},
        {"type 358 secondary",
         [&] { master.ReadType358(kSecondary, indexes, header, records); },
         {"NKE 253", kSel, "UD 53 253 51 0F 07 4D 00 05 07", "UD 53 253 51 0F 07 55 4D", "REQ 5B 253",
          "REQ 7B 253"}},
        {"type 260, one telegram",
         [&] {
             std::uint8_t a = 5;
             // Stops after one request although the telegram announces another, because
             // TelegramsForRecords gives 1 for a largest index of 7.
             master.ReadType260(a, indexes, header, records);
         },
         {"NKE 5", "REQ 5B 5"}},
        {"type 260, two telegrams",
         [&] {
             std::uint8_t a = 5;
             master.ReadType260(a, second, header, records);
         },
         {"NKE 5", "REQ 5B 5", "REQ 7B 5"}},
        {"type 260 secondary",
         [&] { master.ReadType260(kSecondary, indexes, header, records); },
         {"NKE 253", kSel, "REQ 5B 253"}},
        {"type 264",
         [&] {
             std::uint8_t a = 5;
             master.ReadType264(a, header, records);
         },
         {"UD 53 5 51 0F A0", "REQ 5B 5", "REQ 7B 5"}},
        {"type 264 secondary",
         [&] { master.ReadType264(kSecondary, header, records); },
         {"NKE 253", kSel, "UD 53 253 51 0F A0", "REQ 5B 253", "REQ 7B 253"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        master.ResetSlave(5);  // every case starts at the first telegram
        // Cleared after ResetSlave, so that what the reset sends is not taken for a frame of the
        // read.
        line.ClearJournal();
        log.clear();
        records.clear();
        c.read();
        EXPECT_EQ(Frames(), c.frames);
        EXPECT_EQ(log.back(), "Command executed successfully.");
        EXPECT_EQ(comm.MediumName, "M-Bus slave");
    }
}

TEST_F(ManSpecific, LogLinesOfThePrimaryAndSecondaryVariants) {
    AddSlave(kTwoTelegrams);
    std::uint8_t a = 5;
    master.ReadType0(a, header, records);
    // Type 0 logs through its read's own logging as well.
    EXPECT_EQ(Count("Reading meter with address 5..."), 2);
    EXPECT_EQ(Count("Command executed successfully."), 2);
    EXPECT_GT(log.size(), 4u);
    log.clear();
    master.ReadType264(a, header, records);
    // The primary variant of type 264 logs exactly these two lines, whereas type 0 above logs each
    // of them twice with more lines besides.
    EXPECT_EQ(
        log, (std::vector<std::string>{"Reading meter with address 5...", "Command executed successfully."}));
    log.clear();
    master.ReadType264(kSecondary, header, records);
    EXPECT_EQ(log.front(), "Reading meter with address 12345678-0443-01-04...");
    EXPECT_GT(log.size(), 3u);  // the header and record lines
}

TEST_F(ManSpecific, RecordIndexBeyondAnOctetFailsBeforeAnythingIsSent) {
    AddSlave(kTwoTelegrams);
    // The valid 3 stands before 256, so a master that checked each index only as it was sent would
    // already have put something on the line.
    const std::vector<int> indexes{3, 256};
    std::uint8_t a = 5;
    EXPECT_THROW(master.ReadType358(a, indexes, header, records), EMBusException);
    EXPECT_THROW(master.ReadType358(kSecondary, std::vector<int>{-1}, header, records), EMBusException);
    // Covers both calls: the secondary variant must fail before its reset and selection too.
    EXPECT_TRUE(line.MasterFrames().empty());
}

TEST_F(ManSpecific, DamagedCombimeterListIsRepairedAndReadAgain) {
    // Seven records are one short of the eight in a valid list, which starts the repair.
    const auto slave = AddSlave({tools::TMBusTelegram::Records(Repeat(0x06, 7))});
    line.Update(slave, [](tools::TMBusSlaveSetup& s) {
        // The slave takes on the valid list only at the write that comes last in the repair, so
        // the second read succeeds only if the sequence runs to its end.
        s.effects.push_back(
            {0x51, HexToBytes("84 01 86 0C"), {tools::TMBusTelegram::Records(kCombimeterList)}});
    });
    std::uint8_t a = 5;
    master.ReadCombimeter(a, header, records);
    std::vector<std::string> expected{"REQ 5B 5"};
    // Eleven writes, each preceded by its own reset. The order counts and 03 A6 0C really occurs
    // twice, so the list must not be sorted or freed of duplicates.
    for (const char* data : {"7F FE 0D", "04 86 0C", "04 96 0C", "04 D9 0C", "04 DD 0C", "04 AE 0C",
                             "04 BE 0C", "C4 00 86 0C", "03 A6 0C", "03 A6 0C", "84 01 86 0C"}) {
        expected.push_back("NKE 5");
        expected.push_back(std::string("UD 73 5 51 ") + data);
    }
    expected.push_back("REQ 5B 5");
    EXPECT_EQ(Frames(), expected);
    ASSERT_EQ(records.size(), 8u);  // only the second read's records
    EXPECT_TRUE(IsCombimeterListValid(records));
    EXPECT_EQ(Count("Combimeter II readinglist is damaged, trying to restore it"), 1);
    EXPECT_EQ(Count("Combimeter II readinglist successfully restored"), 1);
    EXPECT_EQ(log.back(), "Command executed successfully.");

    // A valid list, whatever record 7 holds, is read once.
    line.ClearJournal();
    records.clear();
    master.ReadCombimeter(kSecondary, header, records);
    EXPECT_EQ(Frames(), (std::vector<std::string>{"NKE 253", kSel, "REQ 5B 253"}));
}

TEST_F(ManSpecific, UnacknowledgedRepairEndsTheReadBeforeTheSecondRead) {
    const auto slave = AddSlave({tools::TMBusTelegram::Records(Repeat(0x06, 7))});
    // Only data writes go unanswered; requests still are, so the first read succeeds and the
    // repair is what times out.
    line.Update(slave, [](tools::TMBusSlaveSetup& s) { s.ackWrites = false; });
    std::uint8_t a = 5;
    // Only the first 16 characters are compared, which leaves out whatever the message adds after
    // the timeout text.
    EXPECT_EQ(Fails([&] { master.ReadCombimeter(a, header, records); }).substr(0, 16), kTimeoutExpired);
    EXPECT_EQ(Frames(), (std::vector<std::string>{"REQ 5B 5", "NKE 5", "UD 73 5 51 7F FE 0D"}));
    EXPECT_EQ(Count("Combimeter II readinglist is damaged, trying to restore it"), 1);
    EXPECT_EQ(Count("Combimeter II readinglist successfully restored"), 0);
    line.ClearJournal();
    mrapi::TEventList events;
    // The same seven records are no valid Skalar telegram either. Its repair is one write without
    // a reset, and no second request follows the timeout.
    EXPECT_EQ(Fails([&] { master.ReadSkalar(a, header, records, events); }).substr(0, 16), kTimeoutExpired);
    EXPECT_EQ(Frames(), (std::vector<std::string>{"REQ 5B 5", "UD 73 5 50 0F"}));
    EXPECT_EQ(Count("Skalar III telegram type successfully restored"), 0);
}

TEST_F(ManSpecific, SkalarWithTheShortTelegramIsSwitchedAndItsStatusReported) {
    // Thirty records are one short of the 31 expected, enough to trigger the switch.
    const auto slave = AddSlave({tools::TMBusTelegram::Records(Repeat(0x06, 30))});
    line.Update(slave, [](tools::TMBusSlaveSetup& s) {
        s.effects.push_back(
            {0x50, HexToBytes("0F"), {tools::TMBusTelegram::Records(SkalarRecords(0x8401, 0x0800))}});
    });
    mrapi::TEventList events;
    std::uint8_t a = 5;
    master.ReadSkalar(a, header, records, events);
    EXPECT_EQ(Frames(), (std::vector<std::string>{"REQ 5B 5", "UD 73 5 50 0F", "REQ 5B 5"}));
    EXPECT_EQ(records.size(), 31u);
    EXPECT_EQ(Count("Skalar III telegram type is not valid, trying to restore it"), 1);
    EXPECT_EQ(Count("Skalar III telegram type successfully restored"), 1);
    // Three warnings come from the bits of 8401h and one from 0800h. Both words are found only in
    // the second telegram, so the status is taken after the switch.
    EXPECT_EQ(events.Count(), 4);
    line.ClearJournal();
    records.clear();
    master.ReadSkalar(a, header, records, events);
    EXPECT_EQ(Frames(), (std::vector<std::string>{"REQ 5B 5"}));
}

TEST(TelegramsForRecords, CountsTheTelegramsTheLargestIndexNeeds) {
    // The limits lie between 8 and 9, 21 and 22, and 40 and 41. An empty list or a negative index
    // still needs one telegram, and {60, 2} shows that the largest index counts, not the last.
    const struct {
        std::vector<int> indexes;
        int telegrams;
    } cases[] = {{{}, 1},   {{3, 8}, 1}, {{9}, 2},  {{21}, 2},   {{22}, 3},
                 {{40}, 3}, {{41}, 4},   {{-5}, 1}, {{60, 2}, 5}};
    for (const auto& c : cases) {
        // The -1 stands for the empty list, which has no first element to show.
        SCOPED_TRACE(c.indexes.empty() ? -1 : c.indexes[0]);
        EXPECT_EQ(TelegramsForRecords(c.indexes), c.telegrams);
    }
}

TEST(StatusByte, JoinsTheReportedBits) {
    // Texts run from the low bit up: 1Ch is 04h, 08h and 10h. The bits 20h, 40h and 80h have texts
    // of their own for type 419; for types 0 and 1193 they share a single "Error", however many
    // are set. The two lowest bits add nothing.
    const struct {
        std::uint8_t status;
        int type;
        const char* text;
    } cases[] = {
        {0x1C, 0, "Power low | Permanent error | Temporary error"},
        {0x60, 0, "Error"},
        {0x60, 419, "negative heat power | negative flowrate"},
        {0x84, 419, "Power low | negative temperature difference"},
        {0xE8, 1193, "Permanent error | Error"},
        {0x03, 0, ""},
        {0x00, 419, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(TMBusStatusByte::StatusByteToStr(c.status, c.type), c.text);
    }
}

TEST(HeatMeterStatus, EachFindingIsOneWarning) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Bits without a text of their own share one bare line with the word in hex, as 3000h does.
    // Fractions are cut, so 4.9 is 0004h, and values that are not finite or do not fit 16 bits
    // give no warning.
    const struct {
        const char* name;
        double heating, hardware;
        std::vector<std::string> messages;
    } cases[] = {
        {"8401h",
         0x8401,
         0,
         {"Heating circuit status (8401) Energy calculation stopped",
          "Heating circuit status (8401) Temperature difference less then 3 K",
          "Heating circuit status (8401) Inlet water short circuit or temperature is less then 0 °C"}},
        {"hardware 0800h", 0, 0x0800, {"Hardware status (0800)"}},
        {"both, in table order",
         0x3000,
         0x0412,
         {"Heating circuit status (3000)", "Hardware status (0412) Programming modus on",
          "Hardware status (0412) RTC value is invalid, reset device date and time",
          "Hardware status (0412) Pressure on sensor 1 is greater then specified maximum"}},
        {"cut to an integer",
         4.9,
         0,
         {"Heating circuit status (0004) Outlet water short circuit or temperature is less then 0 °C"}},
        {"not a number", nan, std::numeric_limits<double>::infinity(), {}},
        {"out of range", -1, 65536, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list needs all 31 records, even though only indexes 27 and 28 are filled.
        TCounterList records(31);
        records[27].Value = c.heating;
        records[28].Value = c.hardware;
        mrapi::TEventList events;
        AddHeatMeterStatusOccurrences(records, events);
        std::vector<std::string> messages;
        for (int i = 0; i < events.Count(); ++i) {
            TMrapiEvent e;
            events.GetEvent(i, e);
            EXPECT_EQ(e.origin, ooMeter);
            EXPECT_EQ(e.type, otWarning);
            EXPECT_EQ(e.code, 3);
            // Built from the stored length, so the comparison does not depend on a terminating
            // zero.
            messages.emplace_back(e.message.chars, e.message.length);
        }
        EXPECT_EQ(messages, c.messages);
    }
    TCounterList thirty(30);
    // The word has a bit set, yet nothing is reported: with 30 records, index 27 is not taken for
    // the heating circuit status.
    thirty[27].Value = 0x8000;
    mrapi::TEventList none;
    AddHeatMeterStatusOccurrences(thirty, none);
    EXPECT_EQ(none.Count(), 0);
}

}  // namespace
