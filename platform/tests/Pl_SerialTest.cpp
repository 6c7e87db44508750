// Serial ports over real pseudo-terminals.
#include "platform/Pl_Event.h"
#include "platform/Pl_Pty.h"
#include "platform/Pl_Serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Polls in waits of 20 ms and gives up after 50 of them, so a line that stays silent ends the loop
// after about a second with a short string rather than hanging the test. The caller's comparison
// then reports what is missing.
std::string ReadFromMaster(TPtyPair& pty, std::size_t want) {
    std::string got;
    for (int i = 0; i < 50 && got.size() < want; ++i) {
        if (pty.WaitReadable(20ms, -1) != TLineWait::Readable) continue;
        char buf[256];
        got.append(buf, pty.Read(buf, sizeof buf));
    }
    return got;
}

TEST(SerialPort, CarriesBytesBothWaysOnAPseudoTerminal) {
    TPtyPair pty;
    TSerialPort port;
    port.Open(pty.SlavePath(), {});
    // The CR and LF at the end are the bytes a terminal in cooked mode would rewrite, so they show
    // that the port sets raw mode.
    port.Write(std::string("\x10\x40\xFE\x3E\x16\r\n", 7));
    EXPECT_EQ(ReadFromMaster(pty, 7), std::string("\x10\x40\xFE\x3E\x16\r\n", 7));  // raw: no translation
    pty.Write("\xE5\x0D");
    ASSERT_EQ(port.WaitReadable(1000ms, -1), TLineWait::Readable);
    char buf[8];
    std::string got;
    // The two bytes may arrive in separate reads, so the loop collects them until both are there.
    for (int i = 0; i < 20 && got.size() < 2; ++i) {
        port.WaitReadable(20ms, -1);
        got.append(buf, port.Read(buf, sizeof buf));
    }
    EXPECT_EQ(got, "\xE5\x0D");
    EXPECT_EQ(port.InputCount(), 0u);
    EXPECT_EQ(port.Read(buf, sizeof buf), 0u);  // never blocks
}

TEST(SerialPort, FarSideSeesTheSpeedAndStopBitsItWasGiven) {
    TPtyPair pty;
    TSerialPort port;
    const TSerialLineFormat formats[] = {
        {2400, 8, TSerialParity::Even, TSerialStopBits::One},
        {9600, 7, TSerialParity::Odd, TSerialStopBits::Two},
        {14400, 8, TSerialParity::Mark, TSerialStopBits::One},  // no termios constant of its own
        {256000, 5, TSerialParity::Space, TSerialStopBits::One},
        {300, 6, TSerialParity::None, TSerialStopBits::Two},
    };
    port.Open(pty.SlavePath(), formats[0]);
    for (const auto& f : formats) {
        SCOPED_TRACE(f.baudRate);
        // The port stays open throughout; each pass changes the format of the live line.
        port.SetLineFormat(f);
        // A pseudo-terminal keeps 8 data bits without parity whatever it is told.
        const auto seen = pty.SlaveLineFormat();
        EXPECT_EQ(seen.baudRate, f.baudRate);
        EXPECT_EQ(seen.stopBits, f.stopBits);
        // Compared with what the far side reports and not with f: for 9600 baud, 7 bits and odd
        // parity the line itself holds 8 bits without parity.
        EXPECT_EQ(port.LineFormat(), seen);
    }
}

TEST(SerialPort, RefusesWhatLinuxCannotGiveAndNamesTheDevice) {
    TPtyPair pty;
    TSerialPort port;
    try {
        // termios can express one or two stop bits and nothing between, hence the refusal.
        port.Open(pty.SlavePath(), {2400, 8, TSerialParity::None, TSerialStopBits::OneAndHalf});
        ADD_FAILURE() << "no error";
    } catch (const ESerialError& e) {
        EXPECT_NE(std::string(e.what()).find("1.5 stop bits"), std::string::npos) << e.what();
    }
    // A refused format must not leave the device half open.
    EXPECT_FALSE(port.IsOpen());
    try {
        port.Open("/nonexistent/ttyS9", {});
        ADD_FAILURE() << "no error";
    } catch (const ESerialError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open serial port /nonexistent/ttyS9: No such file or directory");
    }
}

TEST(SerialPort, WaitEndsWhenTheWakeEventIsSetAndWithoutModemLines) {
    TPtyPair pty;
    TSerialPort port;
    port.Open(pty.SlavePath(), {});
    EXPECT_EQ(port.WaitReadable(50ms, -1), TLineWait::Timeout);
    TEvent wake;
    // Set before the wait begins, so the wait has to notice an event that is already signalled.
    wake.Set();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.WaitReadable(5000ms, wake.Handle()), TLineWait::Woken);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_FALSE(port.SetDTR(true));  // a pseudo-terminal has no modem lines; no failure
    port.Close();
    port.Open(pty.SlavePath(), {});  // the line survives a close and reopen
    EXPECT_TRUE(port.IsOpen());
}

}  // namespace
