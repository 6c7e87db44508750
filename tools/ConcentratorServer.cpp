/*
 * Answers HTTP requests on a loopback port with one canned reply, chosen by the last SetAnswer.
 * The constructor opens the listening socket and learns its port before it starts the thread,
 * which accepts and serves connections in turn. For each complete request head the thread records
 * the request and copies the answer under the mutex, then wakes waiters and sends without holding
 * it. The getters and WaitForRequests read that shared state from other threads. Every wait in the
 * thread is a short poll, so the destructor can set the stop flag and join.
 */
#include "tools/ConcentratorServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tools {

namespace {

// Bounds how long the thread takes to notice stop_, as it rechecks the flag after each poll.
constexpr int kPollMs = 50;
// Checked before each read, and one read adds at most 4096 bytes, so the buffer can end slightly
// above this size.
constexpr std::size_t kMaxRequestBytes = 65536;
// Limits the whole head, not a single read, so a client that trickles bytes cannot hold the only
// serving thread for longer.
constexpr auto kRequestReadLimit = std::chrono::seconds(5);

std::string Xml(const std::string& current) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Envelope><Current>" + current +
           "</Current></Envelope>\r\n";
}

std::string Datapoint(const std::string& telegram) {
    return "<Datapoint><Time>2026-12-21T10:00:00</Time><Raw>" + EncodeBase64(telegram) + "</Raw></Datapoint>";
}

// Loops because send may take only part of the data. An interrupted call is repeated; any other
// failure drops the rest silently.
void WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would by default end the whole process.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

// Turns each three bytes into four digits of six bits: 10 40 FE gives the values 4, 4, 3, 62 and
// so "EED+". Empty input gives an empty string.
std::string EncodeBase64(const std::string& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size() because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One byte left: its 8 bits are filled with zeros to 12, so E5 gives 57 and 16, "5Q==".
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes left: 16 bits are filled to 18, so 68 03 gives 26, 0 and 12, "aAM=".
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The fourth byte is the sum of the two before it, 0x40 + 0x01 = 0x41, so the checksum fits an
// M-Bus short frame.
std::string TConcentratorServer::OtherTelegram() { return std::string("\x10\x40\x01\x41\x16", 5); }

// The telegram matters only for Good and SeveralDatapoints; the other answers ignore it.
// NeverAnswer yields an empty string.
std::string TConcentratorServer::AnswerBody(ConcentratorAnswer answer, const std::string& telegram) {
    switch (answer) {
        case ConcentratorAnswer::Good:
            return Xml("<Meter><Address>1</Address>" + Datapoint(telegram) + "</Meter>");
        case ConcentratorAnswer::ErrorElement:
            return Xml("<Error code=\"5\">no data</Error>");
        case ConcentratorAnswer::MissingRaw:
            return Xml("<Meter><Datapoint><Time>2026-12-21T10:00:00</Time></Datapoint></Meter>");
        case ConcentratorAnswer::NotXml:
            // The unclosed br keeps this from being well-formed XML, so an XML parser has to
            // reject it.
            return "<html><body><h1>502 Bad Gateway</h1><br></body></html>\r\n";
        case ConcentratorAnswer::SeveralDatapoints:
            return Xml("<Meter>" + Datapoint(telegram) + Datapoint(OtherTelegram()) + "</Meter>");
        case ConcentratorAnswer::ShortTelegram:
            // Three bytes encode to "aAMD" without padding, so base64 decoding succeeds and only
            // the telegram length is wrong.
            return Xml("<Meter>" + Datapoint(std::string("\x68\x03\x03", 3)) + "</Meter>");
        case ConcentratorAnswer::NeverAnswer:
            break;
    }
    return std::string();
}

TConcentratorServer::TConcentratorServer(ConcentratorAnswer answer, std::string telegram)
    : answer_(answer), telegram_(std::move(telegram)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error(std::string("Cannot create socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listenFd_, 8) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Taken before close, which may overwrite errno.
        const std::string err = std::strerror(errno);
        ::close(listenFd_);
        throw std::runtime_error("Cannot listen on loopback: " + err);
    }
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket and port are set. Clients may connect even before the first
    // accept, as the socket is already listening.
    thread_ = std::thread([this] { Serve(); });
}

TConcentratorServer::~TConcentratorServer() {
    // The socket is closed only after the join; closed earlier, its number could be reused while
    // Serve still polls it.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
}

std::string TConcentratorServer::BaseAddress() const { return "http://127.0.0.1:" + std::to_string(port_); }

// A request whose head was already recorded keeps the answer it copied; the new one applies from
// the next request on.
void TConcentratorServer::SetAnswer(ConcentratorAnswer answer, std::string telegram) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
    telegram_ = std::move(telegram);
}

std::string TConcentratorServer::LastTarget() const {
    std::lock_guard lock(mutex_);
    return lastTarget_;
}

std::string TConcentratorServer::LastRequest() const {
    std::lock_guard lock(mutex_);
    return lastRequest_;
}

int TConcentratorServer::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requestCount_;
}

// The count is the total since construction, not the number of new requests, so a test that waits
// for one more must add to RequestCount().
bool TConcentratorServer::WaitForRequests(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return requestArrived_.wait_for(lock, timeout, [&] { return requestCount_ >= count; });
}

void TConcentratorServer::Serve() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ServeConnection(fd);
        ::close(fd);
    }
}

void TConcentratorServer::ServeConnection(int fd) {
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + kRequestReadLimit;
    // The loop ends on a full head, the size limit, the time limit or a stop; only the full head
    // leads to an answer.
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) return;
        request.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t headEnd = request.find("\r\n\r\n");
    if (headEnd == std::string::npos) return;
    // Whatever followed the blank line is cut off, so LastRequest holds the head alone.
    request.resize(headEnd + 4);

    // Request line: method, target, version.
    std::string target;
    const std::size_t sp1 = request.find(' ');
    // For "GET /current?a=1 HTTP/1.1" the spaces are at 3 and 16, which gives the 12 characters
    // between them. With fewer than two spaces the target stays empty.
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) target = request.substr(sp1 + 1, sp2 - sp1 - 1);

    ConcentratorAnswer answer;
    std::string telegram;
    {
        // Request, target and count change together, so a woken waiter sees values that belong to
        // one request.
        std::lock_guard lock(mutex_);
        lastRequest_ = request;
        lastTarget_ = target;
        ++requestCount_;
        answer = answer_;
        telegram = telegram_;
    }
    requestArrived_.notify_all();

    if (answer == ConcentratorAnswer::NeverAnswer) {
        // Hold the connection until the client gives up or the server stops.
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) <= 0) continue;
            char buf[256];
            // Input is read and discarded; a result of 0 or less means the client has closed or
            // the connection failed.
            if (::recv(fd, buf, sizeof(buf), 0) <= 0) return;
        }
        return;
    }
    const std::string body = AnswerBody(answer, telegram);
    const char* type = answer == ConcentratorAnswer::NotXml ? "text/html" : "text/xml";
    // Each connection carries a single answer, as Serve closes it afterwards; the Connection
    // header tells the client so.
    WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace tools
