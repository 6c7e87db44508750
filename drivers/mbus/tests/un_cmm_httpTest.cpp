/*
 * Checks reading a meter through an HTTP concentrator, first in pieces and then as a whole. Query
 * building, URL joining, base64 and the XML answer are tested as plain functions. HttpGet and then
 * the communicator of the ConcentratorChannel fixture talk to a local server. There a request goes
 * out as a path, the XML body comes back, and the caller receives the decoded telegram or an
 * EComException. The server's canned answer can change in mid-test, so one connected communicator
 * meets good and damaged answers in turn.
 */
#include "drivers/mbus/un_cmm_http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/ConcentratorServer.h"

namespace {

// A real long frame from the fixture folder.
std::string LoadFrame(const std::string& name) {
    // Reads hex numbers separated by white space and stops at the first token that is none. A
    // missing file gives an empty string, which the size check in SetUp turns into a failure.
    std::ifstream in(std::string(VTR_TEST_DATA_DIR) + "/mbus/frames/" + name);
    std::string bytes;
    unsigned v = 0;
    while (in >> std::hex >> v) bytes += static_cast<char>(v);
    return bytes;
}

// The text goes in as markup, unescaped, so callers pass whole elements.
std::string Envelope(const std::string& current) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Envelope><Current>" + current + "</Current></Envelope>";
}

}  // namespace

TEST(HttpQuery, CurrentDataQueryEncodesEveryValue) {
    EXPECT_EQ(BuildCurrentDataQuery("12345678", "ABB", "H"),
              "current?METER-ADDR=12345678&MFCT=ABB&MEDIUM=H&RAW=base64&MODE=Last");
    // A value cannot smuggle a parameter, a fragment or a path into the query.
    EXPECT_EQ(BuildCurrentDataQuery("1&MODE=All", "A B", "w#/"),
              "current?METER-ADDR=1%26MODE%3DAll&MFCT=A%20B&MEDIUM=w%23%2F&RAW=base64&MODE=Last");
    // Letters, digits and "-_.~" pass unchanged. The rest is encoded byte by byte, so the two-byte
    // UTF-8 character C3 A4 gives %C3%A4. A "+" must become %2B, since form decoding would read it
    // as a blank.
    EXPECT_EQ(UrlEncode("a-_.~Z9\xC3\xA4+%"), "a-_.~Z9%C3%A4%2B%25");
}

// The two joins differ in the third row alone: Transfer merges the slash of the address with that
// of the path, Get keeps both. A path that is just "/" is not doubled by either, and of two
// slashes at the end of the address both stay.
TEST(HttpQuery, UrlsJoinAddressAndPath) {
    const struct {
        const char* address;
        const char* path;
        const char* get;
        const char* transfer;
    } cases[] = {
        {"http://h:8080", "current?x", "http://h:8080/current?x", "http://h:8080/current?x"},
        {"http://h:8080/", "current?x", "http://h:8080/current?x", "http://h:8080/current?x"},
        {"http://h/", "/current", "http://h//current", "http://h/current"},
        {"http://h", "/", "http://h/", "http://h/"},
        {"http://h//", "x", "http://h//x", "http://h//x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " + " + c.path);
        EXPECT_EQ(JoinGetUrl(c.address, c.path), c.get);
        EXPECT_EQ(JoinTransferUrl(c.address, c.path), c.transfer);
    }
}

TEST(Base64, DecodesAndRejectsDamagedText) {
    EXPECT_EQ(DecodeBase64("aGVsbG8="), "hello");
    // Line breaks and blanks are skipped and the final "=" may be missing: the closing group "bG8"
    // has 18 bits, of which 16 give "lo".
    EXPECT_EQ(DecodeBase64("aGVs\r\n bG8"), "hello");
    EXPECT_EQ(DecodeBase64("EED+PhY="), std::string("\x10\x40\xFE\x3E\x16", 5));
    EXPECT_EQ(DecodeBase64(""), "");
    // In order: a foreign character, data after padding, a lone closing character whose 6 bits
    // make no whole byte, one "=" where two are due, and three where two are due. The result is an
    // empty optional, not the bytes decoded so far.
    for (const char* bad : {"aGVsbG8*", "aG=Vs", "aGVsb", "aGVsbG=", "aGVsbA==="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DecodeBase64(bad).has_value());
    }
}

TEST(TBVNAnswer, RawTelegramOfTheFirstDatapoint) {
    EXPECT_EQ(DecodeTBVNAnswer(Envelope("<Meter><Datapoint><Raw>EED+PhY=</Raw></Datapoint></Meter>")),
              std::string("\x10\x40\xFE\x3E\x16", 5));
    // Elements ahead of the datapoint are skipped and the second datapoint is ignored. "5Q=="
    // holds the values 57 and 16, so the byte is 57 * 4 + 1 = 229, or E5.
    EXPECT_EQ(DecodeTBVNAnswer(Envelope("<Meter><Other/><Datapoint><Raw>5Q==</Raw></Datapoint>"
                                        "<Datapoint><Raw>EED+PhY=</Raw></Datapoint></Meter>")),
              "\xE5");
    // An empty Raw element is a telegram of no bytes, while an absent one is an error, as the next
    // test shows.
    EXPECT_EQ(DecodeTBVNAnswer(Envelope("<Meter><Datapoint><Raw></Raw></Datapoint></Meter>")), "");
    EXPECT_EQ(DecodeTBVNAnswer(Envelope("<Meter><Datapoint><Raw><![CDATA[5Q==]]></Raw></Datapoint></Meter>")),
              "\xE5");
}

TEST(TBVNAnswer, FailuresGiveTheirTexts) {
    const std::string invalid = "Invalid or not supported tBVN response";
    // An Error element wins over the meter data: the first row also has an empty Meter, which by
    // itself would give the "Invalid or not supported" text. A missing code attribute leaves its
    // place in the message blank.
    const struct {
        const char* name;
        std::string answer;
        std::string message;
    } cases[] = {
        {"error element", Envelope("<Error code=\"5\">no data</Error><Meter/>"),
         "Readout failedno data\r\n(Error code: 5)"},
        {"error without code", Envelope("<Error>busy</Error>"), "Readout failedbusy\r\n(Error code: )"},
        {"no envelope", "<Answer><Current/></Answer>", invalid},
        {"no current", "<Envelope><Past/></Envelope>", invalid},
        {"no meter", Envelope(""), invalid},
        {"no datapoint", Envelope("<Meter/>"), invalid},
        {"no raw", Envelope("<Meter><Datapoint><Value>1</Value></Datapoint></Meter>"), invalid},
        {"names are case-sensitive", Envelope("<meter><Datapoint><Raw>5Q==</Raw></Datapoint></meter>"),
         invalid},
        {"raw not base64", Envelope("<Meter><Datapoint><Raw>5Q=*</Raw></Datapoint></Meter>"),
         "Invalid base64 raw data in tBVN response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DecodeTBVNAnswer(c.answer);
            // This records a failure without throwing, so the loop goes on to the next row. An
            // exception of another type would leave the loop and fail the test.
            ADD_FAILURE() << "no error";
        } catch (const ETBVNAnswerError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(TBVNAnswer, TextThatIsNoXmlSaysSo) {
    for (const char* text : {"", "<html><body>502 Bad Gateway", "not xml at all"}) {
        SCOPED_TRACE(text);
        try {
            DecodeTBVNAnswer(text);
            ADD_FAILURE() << "no error";
        } catch (const ETBVNAnswerError& e) {
            // rfind with position 0 is a starts-with test. What follows the prefix is left open,
            // so the parser's own wording is not pinned.
            EXPECT_EQ(std::string(e.what()).rfind("Invalid XML answer: ", 0), 0u) << e.what();
        }
    }
}

TEST(HttpGet, ConcentratorReceivesTheExactRequest) {
    tools::TConcentratorServer server(tools::ConcentratorAnswer::Good, "\xE5");
    // The extra "/" on the base address must not be doubled by the join. The blank in the meter
    // address has to arrive as %20, because a raw one would end the target in the request line.
    const THttpGetResult r = HttpGet(JoinGetUrl(server.BaseAddress() + "/", BuildCurrentDataQuery("0042 1", "ABB", "w")),
                                     std::chrono::milliseconds(5000), nullptr);
    ASSERT_EQ(r.outcome, THttpGetResult::Outcome::Done) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(server.LastTarget(), "/current?METER-ADDR=0042%201&MFCT=ABB&MEDIUM=w&RAW=base64&MODE=Last");
    // Compares from the first byte through the Host line, which has to follow the request line
    // directly and carry the port. Later headers are not pinned.
    EXPECT_EQ(server.LastRequest().rfind("GET /current?METER-ADDR=0042%201&MFCT=ABB&MEDIUM=w&RAW=base64&MODE=Last "
                                         "HTTP/1.1\r\nHost: 127.0.0.1:" +
                                             std::to_string(server.Port()) + "\r\n",
                                         0),
              0u)
        << server.LastRequest();
    EXPECT_EQ(DecodeTBVNAnswer(r.body), "\xE5");
}

TEST(HttpGet, SpeaksOnlyHttp) {
    // General-purpose client libraries often support this scheme as well. It has to end as Failed
    // with an empty body, so that a local file never comes back as an answer.
    const THttpGetResult r = HttpGet("file:///etc/hostname", std::chrono::milliseconds(3000), nullptr);
    EXPECT_EQ(r.outcome, THttpGetResult::Outcome::Failed);
    EXPECT_TRUE(r.body.empty());
}

namespace {

// Gives each test its own server and a communicator already connected to it. GoogleTest builds a
// new fixture object per test, so canned answers, timeouts and log lines do not carry over.
class ConcentratorChannel : public ::testing::Test {
protected:
    void SetUp() override {
        telegram_ = LoadFrame("EDC.hex");
        // Fatal checks, because the tests compare against this frame and one of them reads its
        // second byte.
        ASSERT_GT(telegram_.size(), 20u);
        ASSERT_EQ(static_cast<unsigned char>(telegram_.front()), 0x68);
        server_ = std::make_unique<tools::TConcentratorServer>(tools::ConcentratorAnswer::Good, telegram_);
        // The server has to exist by now, since its port is part of the address. The trailing "/"
        // matters later: GetAddress returns the address without it, while the timeout text keeps
        // it.
        cmm_.SetParam("Address", server_->BaseAddress() + "/");
        cmm_.OnLog = [this](const std::string& line) {
            std::lock_guard lock(logLock_);
            log_.push_back(line);
        };
        cmm_.Connect();
    }
    std::string Exchange(const std::string& request) {
        // Transfer uses one string both ways: the request on entry, the decoded answer on return.
        std::string data = request;
        cmm_.Transfer(data, nullptr);
        return data;
    }
    std::vector<std::string> Log() {
        std::lock_guard lock(logLock_);
        return log_;
    }

    std::string telegram_;
    std::unique_ptr<tools::TConcentratorServer> server_;
    TtBVNHTTPCommunicator cmm_;
    std::mutex logLock_;
    std::vector<std::string> log_;
};

}  // namespace

TEST_F(ConcentratorChannel, MeterQueryReachesTheConcentratorAndYieldsTheTelegram) {
    EXPECT_TRUE(cmm_.IsConnected());
    EXPECT_EQ(cmm_.GetAddress(), server_->BaseAddress());
    EXPECT_EQ(Exchange(BuildCurrentDataQuery("12345678", "EDC", "H")), telegram_);
    EXPECT_EQ(server_->LastTarget(), "/current?METER-ADDR=12345678&MFCT=EDC&MEDIUM=H&RAW=base64&MODE=Last");
    // The decoded telegram shows in the monitor as received bytes, 16 to a line.
    const auto log = Log();
    const std::string first = "<< 68|" + ByteToHex(static_cast<std::uint8_t>(telegram_[1])) + "|";
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(first, 0) == 0; }));

    // Get puts its own "/" before a path, even one that begins with "/".
    EXPECT_EQ(cmm_.Get("/current?x=1"), telegram_);
    EXPECT_EQ(server_->LastTarget(), "//current?x=1");
    // A bare "/" is the exception: it is not doubled.
    EXPECT_EQ(cmm_.Get("/"), telegram_);
    EXPECT_EQ(server_->LastTarget(), "/");
}

// Faults found in the answer must reach the caller as EComException. The bytes 68 03 03 come back
// as they are, so a telegram cut short is not noticed at this level.
TEST_F(ConcentratorChannel, EachCannedAnswerGivesItsResultOrError) {
    using tools::ConcentratorAnswer;
    const std::string invalid = "Invalid or not supported tBVN response";
    const struct {
        const char* name;
        ConcentratorAnswer answer;
        std::string bytes;    // the result, when no error
        std::string message;  // the error text (a prefix of it for the XML parser's)
    } cases[] = {
        {"good", ConcentratorAnswer::Good, telegram_, ""},
        {"several data points", ConcentratorAnswer::SeveralDatapoints, telegram_, ""},
        {"short telegram", ConcentratorAnswer::ShortTelegram, std::string("\x68\x03\x03", 3), ""},
        {"error element", ConcentratorAnswer::ErrorElement, "", "Readout failedno data\r\n(Error code: 5)"},
        {"missing raw", ConcentratorAnswer::MissingRaw, "", invalid},
        {"not xml", ConcentratorAnswer::NotXml, "", "Invalid XML answer: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->SetAnswer(c.answer, telegram_);
        try {
            EXPECT_EQ(Exchange(BuildCurrentDataQuery("1", "EDC", "w")), c.bytes);
            // Reached only when Exchange returned, so a row with an error text fails here if
            // nothing was thrown.
            EXPECT_TRUE(c.message.empty()) << "no error";
        } catch (const EComException& e) {
            // For a good row the message is empty and this prefix comparison passes by itself. The
            // next check is the one that catches an unexpected exception.
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
            EXPECT_FALSE(c.message.empty()) << e.what();
            // The concentrator did answer, so the error must not count as silence.
            EXPECT_FALSE(e.NoAnswer());
            const auto log = Log();
            EXPECT_EQ(log.back(), e.what());
        }
    }
    // The base medium hands the response over as it came.
    THTTPCommunicator plain;
    plain.SetParam("Address", server_->BaseAddress());
    // Depends on the order of the rows above: the last one left the server on NotXml, a body that
    // the decoding communicator refuses.
    EXPECT_EQ(plain.Get("current"), tools::TConcentratorServer::AnswerBody(ConcentratorAnswer::NotXml, telegram_));
}

TEST_F(ConcentratorChannel, SilentConcentratorTimesOutAndAbortEndsTheWait) {
    server_->SetAnswer(tools::ConcentratorAnswer::NeverAnswer);
    cmm_.ReplyTimeout = 500;
    auto start = std::chrono::steady_clock::now();
    try {
        Exchange("current");
        ADD_FAILURE() << "no error";
    } catch (const EComException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Timeout expired. Source: Ethernet, Current setup: Address=" + server_->BaseAddress() + "/");
        EXPECT_TRUE(e.NoAnswer());
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::milliseconds(2000));

    // Far above the 5000 ms limit checked at the end, so the wait can only end in time through the
    // abort.
    cmm_.ReplyTimeout = 30000;
    std::atomic<bool> abort{false};
    cmm_.OnAbortQuery = [&] { return abort.load(); };
    std::thread aborter([&] {
        // The first request is the one that timed out, so this waits for the second. The abort
        // then falls into the wait for the answer, not ahead of the send. The limit of 5 s lets
        // join() return even if no request arrives.
        server_->WaitForRequests(2, std::chrono::seconds(5));
        abort = true;
    });
    start = std::chrono::steady_clock::now();
    try {
        cmm_.Get("current");
        ADD_FAILURE() << "no error";
    } catch (const EComException& e) {
        EXPECT_EQ(std::string(e.what()), "Communication terminated.");
        EXPECT_FALSE(e.NoAnswer());
    }
    aborter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
}

TEST(HttpCommunicator, UnreachableConcentratorFailsWithTheClientsText) {
    THTTPCommunicator cmm;
    // Relies on nothing listening on loopback port 1. Connect is not called here; Get makes the
    // attempt itself and reports its failure.
    cmm.SetParam("Address", "http://127.0.0.1:1/");
    cmm.ReplyTimeout = 3000;
    try {
        cmm.Get("current");
        ADD_FAILURE() << "no error";
    } catch (const EComException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("HTTP request failed: ", 0), 0u) << e.what();
    }
}
