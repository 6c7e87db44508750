// The medium of meters behind a data concentrator: an HTTP GET under the
// concentrator's base address, and the concentrator's XML answer decoded down
// to the raw meter telegram it carries in base64.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "drivers/mbus/un_cmm.h"

// A concentrator answer that cannot be used; the message is the user-visible text.
class ETBVNAnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Percent-encodes every byte except letters, digits and "-_.~", so a meter
// address or code can never add or change a parameter of the query.
std::string UrlEncode(std::string_view text);

// The query for the latest current data of one meter, its values URL-encoded.
std::string BuildCurrentDataQuery(std::string_view meterAddress, std::string_view manufacturer,
                                  std::string_view medium);

// The base address without one trailing "/".
std::string StripTrailingSlash(std::string_view address);
// URL of a Get: address, "/" unless the path is exactly "/", then the path.
std::string JoinGetUrl(std::string_view address, std::string_view path);
// URL of a transfer: address, "/" unless the request begins with one, then the request.
std::string JoinTransferUrl(std::string_view address, std::string_view request);

// Standard base64; blanks and line breaks are skipped. Nothing for a text that
// is not base64 (foreign characters, padding inside or of the wrong length).
std::optional<std::string> DecodeBase64(std::string_view text);

// The raw telegram of the first data point of the answer. Throws
// ETBVNAnswerError for an answer that is no XML, lacks an element on the way
// to the raw data, reports an error, or whose raw data is not base64.
std::string DecodeTBVNAnswer(std::string_view answer);

// One HTTP GET, bounded by the timeout (connection included) and ended within
// 100 ms when abortRequested answers true. Speaks only http and https, follows
// no redirects and takes answers of at most 16 MiB.
struct THttpGetResult {
    enum class Outcome { Done, TimedOut, Aborted, Failed };
    Outcome outcome = Outcome::Failed;
    long status = 0;
    std::string body;   // the answer of a 2xx status
    std::string error;  // what failed, for Failed
};
THttpGetResult HttpGet(const std::string& url, std::chrono::milliseconds timeout,
                       const std::function<bool()>& abortRequested);

// The medium of a concentrator channel. A request is the path and query of a
// GET under the "Address" parameter; the answer is the decoded response. Each
// GET is bounded by ReplyTimeout and ends within 100 ms of an abort request.
// Failures are EComException: "Timeout expired." (with setup, no answer),
// "Communication terminated.", or the HTTP client's error text.
class THTTPCommunicator : public TCommunicator {
public:
    THTTPCommunicator();

    // "Address" comes back without one trailing "/".
    std::string GetParam(std::string_view name) const override;
    // The answer of the base form: the response bytes as they came.
    virtual TByteString DecodeResponse(const std::string& answer);

    // GET of the path under the address, outside Transfer: no busy state, no
    // status texts, no sent-bytes monitor.
    TByteString Get(std::string_view path);
    std::string GetAddress() const;

protected:
    void DoDisconnect() override {}
    void DoConnect() override {}
    void DoWrite(const TByteString&) override {}
    void DoTransfer(const TByteString& request) override;

private:
    std::string Fetch(const std::string& url);
};

// The concentrator's current-data answer: the raw telegram of the first data
// point, also written to the monitor as received bytes.
class TtBVNHTTPCommunicator : public THTTPCommunicator {
public:
    TByteString DecodeResponse(const std::string& answer) override;
};
