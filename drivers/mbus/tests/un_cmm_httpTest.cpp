#include "drivers/mbus/un_cmm_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tools/ConcentratorServer.h"

namespace {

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
    EXPECT_EQ(UrlEncode("a-_.~Z9\xC3\xA4+%"), "a-_.~Z9%C3%A4%2B%25");
}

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
    EXPECT_EQ(DecodeBase64("aGVs\r\n bG8"), "hello");
    EXPECT_EQ(DecodeBase64("EED+PhY="), std::string("\x10\x40\xFE\x3E\x16", 5));
    EXPECT_EQ(DecodeBase64(""), "");
    for (const char* bad : {"aGVsbG8*", "aG=Vs", "aGVsb", "aGVsbG=", "aGVsbA==="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DecodeBase64(bad).has_value());
    }
}

TEST(TBVNAnswer, RawTelegramOfTheFirstDatapoint) {
    EXPECT_EQ(DecodeTBVNAnswer(Envelope("<Meter><Datapoint><Raw>EED+PhY=</Raw></Datapoint></Meter>")),
              std::string("\x10\x40\xFE\x3E\x16", 5));
    EXPECT_EQ(DecodeTBVNAnswer(Envelope("<Meter><Other/><Datapoint><Raw>5Q==</Raw></Datapoint>"
                                        "<Datapoint><Raw>EED+PhY=</Raw></Datapoint></Meter>")),
              "\xE5");
    EXPECT_EQ(DecodeTBVNAnswer(Envelope("<Meter><Datapoint><Raw></Raw></Datapoint></Meter>")), "");
    EXPECT_EQ(DecodeTBVNAnswer(Envelope("<Meter><Datapoint><Raw><![CDATA[5Q==]]></Raw></Datapoint></Meter>")),
              "\xE5");
}

TEST(TBVNAnswer, FailuresGiveTheirTexts) {
    const std::string invalid = "Invalid or not suported tBVN response";
    const struct {
        const char* name;
        std::string answer;
        std::string message;
    } cases[] = {
        {"error element", Envelope("<Error code=\"5\">no data</Error><Meter/>"),
         "Redout failedno data\r\n(Error code: 5)"},
        {"error without code", Envelope("<Error>busy</Error>"), "Redout failedbusy\r\n(Error code: )"},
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
            EXPECT_EQ(std::string(e.what()).rfind("Invalid XML answer: ", 0), 0u) << e.what();
        }
    }
}

TEST(HttpGet, ConcentratorReceivesTheExactRequest) {
    tools::TConcentratorServer server(tools::ConcentratorAnswer::Good, "\xE5");
    const THttpGetResult r = HttpGet(JoinGetUrl(server.BaseAddress() + "/", BuildCurrentDataQuery("0042 1", "ABB", "w")),
                                     std::chrono::milliseconds(5000), nullptr);
    ASSERT_EQ(r.outcome, THttpGetResult::Outcome::Done) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(server.LastTarget(), "/current?METER-ADDR=0042%201&MFCT=ABB&MEDIUM=w&RAW=base64&MODE=Last");
    EXPECT_EQ(server.LastRequest().rfind("GET /current?METER-ADDR=0042%201&MFCT=ABB&MEDIUM=w&RAW=base64&MODE=Last "
                                         "HTTP/1.1\r\nHost: 127.0.0.1:" +
                                             std::to_string(server.Port()) + "\r\n",
                                         0),
              0u)
        << server.LastRequest();
    EXPECT_EQ(DecodeTBVNAnswer(r.body), "\xE5");
}

TEST(HttpGet, SilentConcentratorEndsAtTheTimeoutAndAbortEndsTheWait) {
    tools::TConcentratorServer server(tools::ConcentratorAnswer::NeverAnswer);
    auto start = std::chrono::steady_clock::now();
    THttpGetResult r = HttpGet(server.BaseAddress() + "/current", std::chrono::milliseconds(600), nullptr);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.outcome, THttpGetResult::Outcome::TimedOut);
    EXPECT_GE(took, std::chrono::milliseconds(550));
    EXPECT_LT(took, std::chrono::milliseconds(2000));

    std::atomic<bool> abort{false};
    std::thread aborter([&] {
        server.WaitForRequests(2, std::chrono::seconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abort = true;
    });
    start = std::chrono::steady_clock::now();
    r = HttpGet(server.BaseAddress() + "/current", std::chrono::milliseconds(20000), [&] { return abort.load(); });
    took = std::chrono::steady_clock::now() - start;
    aborter.join();
    EXPECT_EQ(r.outcome, THttpGetResult::Outcome::Aborted);
    EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST(HttpGet, RefusedAndForeignSchemesFail) {
    int port = 0;
    {
        tools::TConcentratorServer gone(tools::ConcentratorAnswer::Good);
        port = gone.Port();
    }
    THttpGetResult r =
        HttpGet("http://127.0.0.1:" + std::to_string(port) + "/current", std::chrono::milliseconds(3000), nullptr);
    EXPECT_EQ(r.outcome, THttpGetResult::Outcome::Failed);
    EXPECT_NE(r.error.find("HTTP request failed: "), std::string::npos) << r.error;
    r = HttpGet("file:///etc/passwd", std::chrono::milliseconds(3000), nullptr);
    EXPECT_EQ(r.outcome, THttpGetResult::Outcome::Failed);
    EXPECT_TRUE(r.body.empty());
}
