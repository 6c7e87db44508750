/*
 * Fetches a meter's answer over HTTP with libcurl and unwraps it to telegram bytes with pugixml. A
 * transfer or a Get joins address and path into a URL, Fetch runs HttpGet and turns its outcome
 * into a body or a communication error, and the virtual DecodeResponse makes bytes of that body.
 * ReceivedData and MonitorBuffer are written under dataLock_. DecodeResponse may take that lock
 * itself, so its callers must not already hold it.
 */
#include "drivers/mbus/un_cmm_http.h"

#include <curl/curl.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>

namespace {

constexpr const char* kInvalidAnswer = "Invalid or not supported tBVN response";

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// All character data below a node, like the text of an element in a DOM.
std::string InnerText(const pugi::xml_node& node) {
    // Text and CDATA pieces are joined in document order through all child elements, so base64
    // split over several nodes comes back whole. Comments add nothing, and a null node yields an
    // empty string.
    std::string text;
    for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            text += n.value();
        } else if (n.type() == pugi::node_element) {
            text += InnerText(n);
        }
    }
    return text;
}

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;
constexpr long kPollStepMs = 100;

struct TCurlEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct TCurlMultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};

struct TBody {
    std::string data;
    bool tooLong = false;
};

// libcurl may call this many times for one answer. Taking fewer bytes than offered makes it end
// the transfer with a write error, and tooLong keeps the real reason for HttpGet. The limit is
// tested before appending, so data stays within 16777216 bytes.
std::size_t CollectBody(char* ptr, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<TBody*>(user);
    const std::size_t n = size * count;
    if (body->data.size() + n > kMaxAnswerBytes) {
        body->tooLong = true;
        return 0;
    }
    body->data.append(ptr, n);
    return n;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// curl_global_init must come before other libcurl use and is not thread-safe in every build, so
// concurrent first requests wait here until it has finished.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

THttpGetResult HttpGet(const std::string& url, std::chrono::milliseconds timeout,
                       const std::function<bool()>& abortRequested) {
    InitCurlOnce();
    THttpGetResult result;
    std::unique_ptr<CURL, TCurlEasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, TCurlMultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        result.outcome = THttpGetResult::Outcome::Failed;
        result.error = "Cannot create an HTTP client";
        return result;
    }
    TBody body;
    char errorText[CURL_ERROR_SIZE] = {};
    // libcurl reads a timeout of 0 as no limit, so zero and negative values are raised to 1 ms.
    const long timeoutMs = std::max<long>(1, static_cast<long>(timeout.count()));
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The address comes from a setup: only HTTP may be spoken, never files or other schemes.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // With redirects off, a 302 comes back as a plain status and ends below as a failure, since it
    // lies outside 200 to 299.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_multi_add_handle(multi.get(), h);

    // The transfer runs in steps of 100 ms so an abort ends it within one step.
    int running = 1;
    CURLcode code = CURLE_OK;
    bool aborted = false;
    while (running > 0) {
        // Asked before the first step too, so a request that is already aborted sends nothing. An
        // empty function means no abort check.
        if (abortRequested && abortRequested()) {
            aborted = true;
            break;
        }
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, kPollStepMs, nullptr);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        // The transfer's result arrives through this queue. If the loop was left early there may
        // be no entry and code keeps CURLE_OK, which is why running is tested again below.
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi.get(), h);

    result.status = status;
    // The order decides which cause is reported. An oversized answer also leaves a write error in
    // code, so tooLong is tested before the general failure. The status comes last because it
    // counts only after a complete transfer.
    if (aborted) {
        result.outcome = THttpGetResult::Outcome::Aborted;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        result.outcome = THttpGetResult::Outcome::TimedOut;
    } else if (body.tooLong) {
        result.outcome = THttpGetResult::Outcome::Failed;
        result.error = "HTTP answer is longer than " + std::to_string(kMaxAnswerBytes) + " bytes (" + url + ")";
    } else if (code != CURLE_OK || running > 0) {
        result.outcome = THttpGetResult::Outcome::Failed;
        result.error = "HTTP request failed: " + std::string(errorText[0] ? errorText : curl_easy_strerror(code)) +
                       " (" + url + ")";
    } else if (status < 200 || status > 299) {
        result.outcome = THttpGetResult::Outcome::Failed;
        result.error = "HTTP request failed with status " + std::to_string(status) + " (" + url + ")";
    } else {
        result.outcome = THttpGetResult::Outcome::Done;
        result.body = std::move(body.data);
    }
    return result;
}

std::string UrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // The cast keeps c >> 4 within 0 to 15, where a negative char would index outside kHex. A
        // '/' is 0x2F and becomes "%2F".
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string BuildCurrentDataQuery(std::string_view meterAddress, std::string_view manufacturer,
                                  std::string_view medium) {
    return "current?METER-ADDR=" + UrlEncode(meterAddress) + "&MFCT=" + UrlEncode(manufacturer) +
           "&MEDIUM=" + UrlEncode(medium) + "&RAW=base64&MODE=Last";
}

std::string StripTrailingSlash(std::string_view address) {
    if (!address.empty() && address.back() == '/') address.remove_suffix(1);
    return std::string(address);
}

std::string JoinGetUrl(std::string_view address, std::string_view path) {
    std::string url = StripTrailingSlash(address);
    // With the address "host/", the path "/" gives "host/" and the path "a" gives "host/a".
    if (path != "/") url += '/';
    url += path;
    return url;
}

std::string JoinTransferUrl(std::string_view address, std::string_view request) {
    std::string url = StripTrailingSlash(address);
    if (request.empty() || request.front() != '/') url += '/';
    url += request;
    return url;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    int digits = 0;
    int padding = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = Base64Value(c);
        // A digit after padding means the padding was not at the end.
        if (v < 0 || padding > 0) return std::nullopt;
        // bits counts the collected bits not yet written, at most 12. For "TWE=" the digits are
        // 19, 22 and 4: after the second, 1238 >> 4 gives 77 ('M'), and after the third, 79236 >>
        // 2 masked to 8 bits gives 97 ('a'). Bits that overflow out of acc were written long
        // before.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        ++digits;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    const int rest = digits % 4;
    // One digit alone cannot carry a byte; padding must fill the last group exactly.
    if (rest == 1) return std::nullopt;
    // Missing padding is accepted, so "TWE" decodes like "TWE=". The test for rest == 0 is needed
    // because "====" would otherwise pass as 0 + 4. Blank text gives an empty string, not a
    // failure.
    if (padding > 0 && (rest == 0 || rest + padding != 4)) return std::nullopt;
    return out;
}

std::string DecodeTBVNAnswer(std::string_view answer) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(answer.data(), answer.size());
    if (!parsed) {
        throw ETBVNAnswerError("Invalid XML answer: " + std::string(parsed.description()) + " (offset " +
                               std::to_string(parsed.offset) + ")");
    }
    const pugi::xml_node envelope = doc.child("Envelope");
    if (!envelope) throw ETBVNAnswerError(kInvalidAnswer);
    const pugi::xml_node current = envelope.child("Current");
    if (!current) throw ETBVNAnswerError(kInvalidAnswer);
    // Looked for before the raw data, so that the concentrator's own error is thrown rather than
    // the general message. A missing code attribute reads as an empty string.
    if (const pugi::xml_node error = current.child("Error")) {
        throw ETBVNAnswerError("Readout failed" + InnerText(error) + "\r\n" + "(Error code: " +
                               error.attribute("code").value() + ")");
    }
    // In pugixml child() on a null node returns a null node, so one test covers all three levels.
    // Where names repeat, the first element is taken.
    const pugi::xml_node raw = current.child("Meter").child("Datapoint").child("Raw");
    if (!raw) throw ETBVNAnswerError(kInvalidAnswer);
    std::optional<std::string> bytes = DecodeBase64(InnerText(raw));
    if (!bytes) throw ETBVNAnswerError("Invalid base64 raw data in tBVN response");
    return std::move(*bytes);
}

// --- THTTPCommunicator ---

THTTPCommunicator::THTTPCommunicator() { MediumName = "Ethernet"; }

std::string THTTPCommunicator::GetParam(std::string_view name) const {
    std::string value = TCommunicator::GetParam(name);
    if (EqualNoCase(name, "Address")) value = StripTrailingSlash(value);
    return value;
}

std::string THTTPCommunicator::GetAddress() const { return GetParam("Address"); }

TByteString THTTPCommunicator::DecodeResponse(const std::string& answer) { return answer; }

std::string THTTPCommunicator::Fetch(const std::string& url) {
    // While Disconnecting is set, an abort request is ignored and the GET runs on until it
    // finishes or ReplyTimeout, in milliseconds, expires.
    THttpGetResult r = HttpGet(url, std::chrono::milliseconds(ReplyTimeout),
                               [this] { return !Disconnecting && IsAbortRequested(); });
    switch (r.outcome) {
        case THttpGetResult::Outcome::Done:
            return std::move(r.body);
        case THttpGetResult::Outcome::TimedOut:
            // These cases have no break, and the function ends without a return value, so
            // RaiseComError must leave by an exception.
            RaiseComError(kTimeoutExpired, true, true);
        case THttpGetResult::Outcome::Aborted:
            RaiseComError(kCommunicationTerminated, false, false);
        case THttpGetResult::Outcome::Failed:
            break;
    }
    RaiseComError(r.error, false, false);
}

TByteString THTTPCommunicator::Get(std::string_view path) {
    return DecodeResponse(Fetch(JoinGetUrl(GetAddress(), path)));
}

void THTTPCommunicator::DoTransfer(const TByteString& request) {
    // Fetching and decoding come before the lock, because a slow request would block other users
    // of dataLock_ and the tBVN DecodeResponse takes it itself. If either throws, ReceivedData
    // keeps its old value.
    TByteString bytes = DecodeResponse(Fetch(JoinTransferUrl(GetAddress(), request)));
    std::lock_guard lock(dataLock_);
    ReceivedData = std::move(bytes);
}

// --- TtBVNHTTPCommunicator ---

TByteString TtBVNHTTPCommunicator::DecodeResponse(const std::string& answer) {
    TByteString bytes;
    try {
        bytes = DecodeTBVNAnswer(answer);
    } catch (const ETBVNAnswerError& e) {
        // Turns the decoder's exception into the communication error that other failures use. The
        // monitor has received nothing of this answer yet.
        RaiseComError(e.what(), false, false);
    }
    std::lock_guard lock(dataLock_);
    MonitorBuffer += bytes;
    FlushMonitor(TMonitorDirection::Received, true);
    return bytes;
}
