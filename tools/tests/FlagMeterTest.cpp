// The FLAG meter emulator's own dialogue and faults, driven through its
// handler with the output captured (no line format: every byte is taken).
#include "tools/FlagMeter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Builds 01h, the name, 02h and the data, 03h and the block check. Empty data leaves out the 02h
// too, as B0 needs. The check skips only the leading 01h, so it covers 02h and 03h; goodBcc =
// false flips its lowest bit, which is sure to make it wrong.
std::string Command(const std::string& name, const std::string& data, bool goodBcc = true) {
    std::string t = "\x01" + name + (data.empty() ? "" : "\x02" + data) + "\x03";
    std::uint8_t bcc = tools::TFlagMeter::Bcc(t.substr(1));
    if (!goodBcc) bcc ^= 0x01;
    return t + static_cast<char>(bcc);
}

class Dialogue {
public:
    explicit Dialogue(tools::TFlagMeterSetup setup) : meter(std::move(setup)), handler(meter.Handler()) {
        meter.SetOutput([this](const std::string& bytes) {
            std::lock_guard g(lock);
            late += bytes;
        });
    }
    // Gives back only the immediate answer; what the meter sends through SetOutput gathers in
    // late. Whatever the handler leaves in pending is dropped on return, so bytes must hold a
    // whole message.
    std::string Send(const std::string& bytes) {
        std::string pending = bytes;
        return handler(pending);
    }
    // What the meter sent later, once it has sent something.
    std::string Late() {
        // Polls for about three seconds, then gives an empty string. The inner scope frees the
        // lock before the sleep, so the output callback can get in, and the exchange empties late
        // so that the next call sees only newer bytes.
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard g(lock);
                if (!late.empty()) return std::exchange(late, std::string());
            }
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }
    // Takes a fresh meter from sign-on to an accepted password. A failed ASSERT here leaves this
    // method only, not the calling test.
    void Programming() {
        ASSERT_EQ(Send("/?!\r\n"), "/EMU5FLAG100\r\n");
        // The literal is split because a hex escape takes in every hex digit after it, here 051.
        EXPECT_EQ(Send("\x06" "051\r\n"), "");
        EXPECT_EQ(Late().substr(0, 4), "\x01P0\x02");
        ASSERT_EQ(Send(Command("P1", "(00000000)")), "\x06");
    }

    // lock and late stand before meter because members are destroyed in reverse order: the
    // callback's targets outlive the meter. handler comes last since it is made from meter.
    std::mutex lock;
    std::string late;
    tools::TFlagMeter meter;
    tools::TMeterHandler handler;
};

// yymmddhhmm of the R3 records, in order.
std::vector<std::string> RecordTimes(const std::string& answer) {
    std::vector<std::string> times;
    // Records are 20 characters wide from offset 5, with the time right after the bracket:
    // characters 6 to 15, then 26 to 35. The first incomplete or unbracketed record ends the list.
    for (std::size_t p = 5; p + 20 <= answer.size() && answer[p] == '('; p += 20) times.push_back(answer.substr(p + 1, 10));
    return times;
}

std::string LocalDate(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%y-%m-%d", &tm);
    return buf;
}

TEST(FlagMeter, ProgrammingDialogue) {
    Dialogue d({});
    d.Programming();
    EXPECT_EQ(d.Send(Command("P1", "(00000000)", false)), "\x15");  // a bad block check
    EXPECT_EQ(d.Send(Command("P1", "(11111111)")), "\x15");
    const std::string r3 = d.Send(Command("R3", "9000(260101261231)"));
    const auto times = RecordTimes(r3);
    ASSERT_EQ(times.size(), 8u);
    // Fixed-width yymmddhhmm strings sort as text in time order.
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i - 1], times[i]);
    // The last octet is the block check, so the ending is compared just before it. The eight
    // records asserted above ensure the answer is long enough for the subtraction.
    EXPECT_EQ(r3.substr(r3.size() - 5, 4), "!\r\n\x03");

    const std::string first = d.Send(Command("R6", "P.01(02601010000;;96)"));
    const std::string header = "\x02P.01(02601010000)(00)(15)(2)(1.5.0)(kW)(2.5.0)(kW)\r\n";
    EXPECT_EQ(first.substr(0, header.size()), header);
    // 04h instead of 03h before the block check marks a block with more to follow.
    EXPECT_EQ(first[first.size() - 2], '\x04');
    EXPECT_EQ(d.Send("\x15"), first);  // NAK: the same block again
    // This block is skipped; the next acknowledgement must still bring one, so the answer spans at
    // least three blocks.
    d.Send("\x06");
    EXPECT_EQ(d.Send("\x06")[0], '\x02');
    EXPECT_EQ(d.Send(Command("B0", "")), "");
    EXPECT_EQ(d.Send("/?!\r\n"), "/EMU5FLAG100\r\n");  // back at the sign-on
}

TEST(FlagMeter, LoggerFaults) {
    tools::TFlagMeterSetup backwards;
    backwards.fault = tools::TFlagFault::RecordsBackwards;
    Dialogue b(backwards);
    b.Programming();
    const auto times = RecordTimes(b.Send(Command("R3", "9000(260101261231)")));
    ASSERT_GE(times.size(), 3u);
    // The fault shows only from the third record on: the first step still goes forward, the second
    // goes back.
    EXPECT_LT(times[0], times[1]);
    EXPECT_GT(times[1], times[2]);

    tools::TFlagMeterSetup old;
    old.fault = tools::TFlagFault::RecordsBeforeBilling;
    Dialogue o(old);
    o.Programming();
    const auto oldTimes = RecordTimes(o.Send(Command("R3", "9000(260101261231)")));
    ASSERT_FALSE(oldTimes.empty());
    const std::string limit = LocalDate(std::chrono::system_clock::now() - 24h * 39);
    // Turns yy-mm-dd into yymmdd to match the record times, for example 26-01-09 into 260109.
    EXPECT_LT(oldTimes.back().substr(0, 6), limit.substr(0, 2) + limit.substr(3, 2) + limit.substr(6, 2));

    tools::TFlagMeterSetup obis;
    obis.fault = tools::TFlagFault::UnknownObis;
    Dialogue u(obis);
    u.Programming();
    EXPECT_NE(u.Send(Command("R6", "P.01(02601010000;;96)")).find("(99.99.99)(kW)"), std::string::npos);
}

TEST(FlagMeter, ClockSkewAndReadoutForms) {
    tools::TFlagMeterSetup s;
    s.clockSkew = std::chrono::hours(48);
    s.registers = {{"C.1.0", "1"}, {"1.8.0", "5#kWh"}, {"2.8.0", "6*kWh"}};
    s.setsPerLine = 2;
    // The date is taken before and after the readout, so a midnight passing in between cannot fail
    // the test.
    const auto before = LocalDate(std::chrono::system_clock::now() + 48h);
    tools::TFlagMeter meter(s);
    const std::string readout = meter.DataReadout();
    const auto after = LocalDate(std::chrono::system_clock::now() + 48h);
    const bool skewed = readout.find("0.9.2(" + before + ")") != std::string::npos ||
                        readout.find("0.9.2(" + after + ")") != std::string::npos;
    EXPECT_TRUE(skewed) << readout;
    const std::string firstLine = "\x02" "C.1.0(1)1.8.0(5#kWh)\r\n";
    EXPECT_EQ(readout.substr(0, firstLine.size()), firstLine);
    const auto etx = readout.find('\x03');
    ASSERT_EQ(etx, readout.size() - 2);
    // etx serves as a length here: starting at 1, it takes in everything after the 02h up to and
    // including the 03h.
    EXPECT_EQ(static_cast<std::uint8_t>(readout.back()), tools::TFlagMeter::Bcc(readout.substr(1, etx)));

    meter.Update([](tools::TFlagMeterSetup& m) { m.fault = tools::TFlagFault::GarbageBeforeStx; });
    EXPECT_EQ(meter.DataReadout().substr(0, 4), tools::kFlagNoise + "\x02");
}

TEST(FlagMeter, FramedSignOnIsCheckedAndAddressed) {
    tools::TFlagMeterSetup s;
    s.address = "42";
    s.clockRegisters = false;  // the readout compared must not change with the second
    Dialogue d(s);
    const auto framed = [](const std::string& address, bool goodBcc) {
        std::string t = "/#\x02" + address + "!\r\n\x03";
        // Skips three octets, the 02h included, where Command skips one.
        std::uint8_t bcc = tools::TFlagMeter::Bcc(t.substr(3));
        if (!goodBcc) bcc ^= 0x01;
        return t + static_cast<char>(bcc);
    };
    EXPECT_EQ(d.Send(framed("42", false)), "");
    EXPECT_EQ(d.Send(framed("43", true)), "");
    EXPECT_EQ(d.Send(framed("42", true)), d.meter.DataReadout());
    // The two are the sign-on for 43, counted though unanswered, and the good one for 42.
    EXPECT_EQ(d.meter.SignOnsSeen(), 2);  // the damaged one never counted
}

TEST(FlagMeter, EchoAndParity) {
    tools::TFlagMeterSetup s;
    s.echo = true;
    Dialogue d(s);
    EXPECT_EQ(d.Send("/?!\r\n"), "/?!\r\n/EMU5FLAG100\r\n");
    // 2Fh is 0010 1111, so bit 7 is set and gives AFh; 3Fh is 0011 1111 and already even. The cast
    // matters where char is signed.
    EXPECT_EQ(tools::TFlagMeter::WithParity('/'), static_cast<char>(0xAF));  // five ones get the parity bit
    EXPECT_EQ(tools::TFlagMeter::WithParity('?'), '?');                       // six ones stay
}

}  // namespace
