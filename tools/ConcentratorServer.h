// A stand-in for a data concentrator's HTTP interface, for tests and demos.
//
// TConcentratorServer listens on 127.0.0.1 at a port the kernel chooses and
// answers every GET with one canned answer: the current data of a meter with
// its raw telegram in base64, or one of the faults a driver must survive. It
// keeps the exact request it received. One thread serves one connection at a
// time; the destructor stops it within a poll step.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tools {

enum class ConcentratorAnswer {
    Good,               // Envelope/Current/Meter/Datapoint/Raw with the telegram
    ErrorElement,       // Envelope/Current/Error code="5" "no data"
    MissingRaw,         // a data point without Raw
    NotXml,             // an HTML error page
    SeveralDatapoints,  // the telegram first, another telegram second
    ShortTelegram,      // a raw telegram of three bytes
    NeverAnswer,        // reads the request and stays silent
};

class TConcentratorServer {
public:
    explicit TConcentratorServer(ConcentratorAnswer answer, std::string telegram = std::string());
    ~TConcentratorServer();
    TConcentratorServer(const TConcentratorServer&) = delete;
    TConcentratorServer& operator=(const TConcentratorServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string BaseAddress() const;

    void SetAnswer(ConcentratorAnswer answer, std::string telegram = std::string());

    // The request target of the last request ("/current?METER-ADDR=..."), and
    // the whole request head as received.
    std::string LastTarget() const;
    std::string LastRequest() const;
    int RequestCount() const;
    // Waits until at least count requests arrived; false after the timeout.
    bool WaitForRequests(int count, std::chrono::milliseconds timeout) const;

    // The telegram a second data point carries.
    static std::string OtherTelegram();
    // The body of a canned answer.
    static std::string AnswerBody(ConcentratorAnswer answer, const std::string& telegram);

private:
    void Serve();
    void ServeConnection(int fd);

    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable requestArrived_;
    ConcentratorAnswer answer_;
    std::string telegram_;
    std::string lastRequest_;
    std::string lastTarget_;
    int requestCount_ = 0;
    std::thread thread_;
};

std::string EncodeBase64(const std::string& bytes);

}  // namespace tools
