// The converter link of the TCP/IP channels against the converter emulator on
// loopback (its control port and the link's local port chosen by the kernel),
// and the order in which a channel opens and closes its medium.
#include "drivers/mbus/Un_ConverterLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "drivers/mbus/Un_ChannelMedium.h"
#include "platform/Pl_Socket.h"
#include "tools/CommPeers.h"

namespace {

using TJournal = std::vector<std::string>;

class ConverterLink : public ::testing::Test {
protected:
    void SetUp() override {
        SetKT780ControlPort(converter.ControlPort());
        setenv("VTR_KT780_LOCAL_PORT", std::to_string(localPort).c_str(), 1);
        link.Configure("127.0.0.1", 1.0, "PW780", [this](const std::string& line) { log.push_back(line); },
                       [this] { return aborted; });
    }
    void TearDown() override {
        SetKT780ControlPort(0);
        unsetenv("VTR_KT780_LOCAL_PORT");
    }

    tools::TKT780Emulator converter{"127.0.0.1", "PW780"};
    const std::uint16_t localPort = tools::UnusedUdpPort();
    TConverterLink link;
    TTCPCommunicator data;
    std::vector<std::string> log;
    bool aborted = false;
};

}  // namespace

// A session the converter may have opened is closed again; a refused login
// opened none, and a logout would only restart the converter.
TEST_F(ConverterLink, LoginLogsOutWhereASessionMayBeOpen) {
    struct Case {
        const char* password;
        bool silent;
        TJournal journal;
        const char* error;  // start of the failure, nullptr for none
    } cases[] = {
        {"PW780", false, {"LPW780", "SRC1", "E"}, nullptr},
        {"wrong", false, {"Lwrong"}, "Login incorrect."},
        {"PW780", true, {"LPW780", "E"}, "Timeout expired."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.password) + (c.silent ? " silent" : ""));
        TConverterLink one;
        one.Configure("127.0.0.1", 1.0, c.password, {}, {});
        one.Link().Connect();
        converter.SetSilent(c.silent);
        converter.ClearJournal();
        std::string error;
        try {
            one.Login();
        } catch (const EComException& e) {
            error = e.what();
        }
        if (c.error == nullptr)
            EXPECT_EQ(error, "");
        else
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(converter.Journal(), c.journal);
        EXPECT_FALSE(converter.SessionOpen());
        one.Close();
    }
}

TEST_F(ConverterLink, OpenAsksTheConverterAndSetsTheDataLinksSpeed) {
    struct Case {
        const char* name;
        bool useConverter, silent, abort;
        TJournal journal;
        bool active;
        std::int32_t converterSpeed;
    } cases[] = {
        {"answering", true, false, false, {"X", "LPW780", "SRC1", "E"}, true, 2400},
        // The abort query ends the echo's wait too: no login, speed as it was.
        {"every meter terminated", true, false, true, {"X"}, false, 0},
        {"silent", true, true, false, {"X"}, false, 300},
        {"not used", false, false, false, {}, false, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        converter.SetSilent(c.silent);
        converter.ClearJournal();
        aborted = c.abort;
        data.ConverterBaudRate = 0;
        link.Open(c.useConverter, data);
        // An open that does not wait for the answer can return before the
        // converter has taken the command in.
        for (int i = 0; i < 200 && converter.Journal().size() < c.journal.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(converter.Journal(), c.journal);
        EXPECT_EQ(link.Active(), c.active);
        EXPECT_EQ(data.ConverterBaudRate, c.converterSpeed);
        EXPECT_EQ(link.SetLineSpeed(9600, data), c.active);
        link.Close();
        EXPECT_FALSE(link.Link().IsConnected());
    }
    bool sawLogin = false;
    for (const auto& line : log) {
        EXPECT_EQ(line.find("PW780"), std::string::npos) << line;
        sawLogin = sawLogin || line.find("L*****") != std::string::npos;
    }
    EXPECT_TRUE(sawLogin);
}

// A link that cannot be opened fails the run that needed it, with the
// reason, and leaves nothing behind: the next run opens it.
TEST_F(ConverterLink, ALinkThatCannotConnectFailsThisOpenAndNotTheNext) {
    {
        platform::TUdpSocket taken;
        taken.Bind("", localPort);
        std::string error;
        try {
            link.Open(true, data);
        } catch (const EComException& e) {
            error = e.what();
        }
        EXPECT_NE(error.find("port " + std::to_string(localPort)), std::string::npos) << error;
        EXPECT_FALSE(link.Active());
        EXPECT_FALSE(link.Link().IsConnected());
        EXPECT_TRUE(converter.Journal().empty());
    }
    link.Open(true, data);
    EXPECT_TRUE(link.Active());
    EXPECT_EQ(converter.Journal(), (TJournal{"X", "LPW780", "SRC1", "E"}));
    link.Close();
}

TEST(ChannelMedium, AFailureClosesWhatWasOpenedAndPassesOn) {
    struct Case {
        std::set<std::string> failing;
        const char* ran;
        const char* error;  // nullptr: no failure
    } cases[] = {
        {{}, "open connect body disconnect close ", nullptr},
        {{"open"}, "open ", "open"},
        {{"connect"}, "open connect close ", "connect"},
        {{"body"}, "open connect body disconnect close ", "body"},
        {{"body", "disconnect", "close"}, "open connect body disconnect close ", "body"},
        {{"disconnect"}, "open connect body disconnect close ", "disconnect"},
        {{"close"}, "open connect body disconnect close ", "close"},
    };
    for (const auto& c : cases) {
        std::string ran;
        auto step = [&](const std::string& name) {
            return [&, name] {
                ran += name + " ";
                if (c.failing.count(name) != 0) throw std::runtime_error(name);
            };
        };
        std::string error;
        try {
            RunOnChannelMedium({step("open"), step("connect"), step("disconnect"), step("close")}, step("body"));
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(ran, c.ran) << c.ran;
        EXPECT_EQ(error, c.error ? c.error : "") << c.ran;
    }
    EXPECT_EQ(ChannelFailureCode(EComException("Timeout expired.", true)), 202);
    EXPECT_EQ(ChannelFailureCode(EComException("Login incorrect.", false)), 200);
    EXPECT_EQ(ChannelFailureCode(std::runtime_error("Communicator not assigned.")), 200);
}
