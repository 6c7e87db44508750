/*
 * Keeps the converter's control link beside the meter dialogue. Configure has to come before Open,
 * which uses its password and link parameters; Open records in active_ whether the converter
 * answered, and SetLineSpeed sends a command only while that holds.
 */
#include "drivers/mbus/Un_ConverterLink.h"

#include <utility>

namespace {

constexpr std::int32_t kActiveSpeed = 2400;
constexpr std::int32_t kSilentSpeed = 300;

// The search goes on behind the asterisks, so a secret that itself holds an asterisk is not found
// again in its own mask. An empty secret would match everywhere without moving on and loop
// forever, hence the early return.
std::string Masked(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + secret.size()))
        text.replace(at, secret.size(), std::string(secret.size(), '*'));
    return text;
}

// Also runs in a destructor, from which an exception would end the program.
void LogoutQuietly(TKT780Protocol& protocol) {
    try {
        protocol.Logout();
    } catch (const std::exception&) {
        // The converter restarts in any case.
    }
}

}  // namespace

void TConverterLink::Configure(const std::string& host, double timeoutScale, const std::string& password,
                               std::function<void(const std::string&)> log, std::function<bool()> abortQuery) {
    password_ = password;
    link_.SetParam("Transport protocol", "1");
    link_.SetParam("Host", host);
    link_.SetParam("Port", std::to_string(KT780ControlPort()));
    link_.SetParam("Local port", std::to_string(KT780LocalPort()));
    link_.MonitorFormat = mfChars;
    // The login's monitor line carries the password.
    link_.OnLog = [log = std::move(log), password](const std::string& text) {
        if (log) log(Masked(text, password));
    };
    link_.ExtraTime = 200;
    link_.TimeoutScale = timeoutScale;
    link_.EchoRemoval = true;
    link_.OnAbortQuery = std::move(abortQuery);
}

void TConverterLink::Open(bool useConverter, TTCPCommunicator& data) {
    // Cleared first, so that a Connect that throws does not leave the answer of an earlier run.
    active_ = false;
    if (!useConverter) {
        data.ConverterBaudRate = kSilentSpeed;
        return;
    }
    link_.Connect();
    try {
        active_ = protocol_.Echo();
        data.ConverterBaudRate = active_ ? kActiveSpeed : kSilentSpeed;
        // An unset abort query counts as no abort. When the login is skipped, the link stays
        // connected until Close.
        if (active_ && !(link_.OnAbortQuery && link_.OnAbortQuery())) Login();
    } catch (const std::exception&) {
        // The meters are read without converter commands.
        try {
            link_.Disconnect();
        } catch (const std::exception&) {
            // Closing a link that has failed already.
        }
    }
}

void TConverterLink::Login() {
    try {
        protocol_.Login(password_);
    } catch (const EComException& e) {
        // Without an answer the converter may have opened the session.
        if (e.NoAnswer()) LogoutQuietly(protocol_);
        throw;
    }
    // Constructed only after a successful login, so its destructor logs out both on return and
    // when SetRemoteControl throws.
    struct TLogout {
        TKT780Protocol& protocol;
        ~TLogout() { LogoutQuietly(protocol); }
    } logout{protocol_};
    protocol_.SetRemoteControl(true);
}

bool TConverterLink::SetLineSpeed(std::int32_t baud, TTCPCommunicator& data) {
    if (!active_) return false;
    // The converter comes first: if the command throws, the data link keeps timing by the old
    // speed.
    protocol_.SetBaudRate(baud);
    data.ConverterBaudRate = baud;
    return true;
}

void TConverterLink::Close() {
    // Open may have closed the link already after a failure.
    if (link_.IsConnected()) link_.Disconnect();
}

void TConverterLink::Release() { link_.OnLog = nullptr; }
