/*
 * Turns each converter operation into a short ASCII command, sends it through the communicator and
 * judges the first byte of the reply. Commands with a lettered reply go through Command, which
 * sets the timeout and waits for one of the given letters; Echo and Logout wait a fixed time
 * instead, because there only the presence of bytes counts. Baud rate and parity are first mapped
 * to numeric codes, then sent as a named value. The protocol object holds nothing but a
 * communicator pointer, while the control port override is shared by the whole process.
 */
#include "drivers/mbus/un_kt780.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace {

constexpr const char* kConverterName = "Converter KT780";
constexpr const char* kInternalError = "KT780 internal error.";
constexpr const char* kInvalidValue = "Incorrect param name or invalid value.";
constexpr std::int32_t kLogoutWait = 2000;

// The index of a speed is the code sent to the converter: 9600 has code 3, while 150 comes after
// 115200 with code 8. Sorting the table would change the commands.
constexpr std::int32_t kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 150, 300, 600};

// Chars while the command runs, bytes afterwards whatever it was before.
class TMonitorAsChars {
public:
    explicit TMonitorAsChars(TCommunicator& c) : c_(c) { c_.MonitorFormat = mfChars; }
    ~TMonitorAsChars() { c_.MonitorFormat = mfBytes; }
    TMonitorAsChars(const TMonitorAsChars&) = delete;
    TMonitorAsChars& operator=(const TMonitorAsChars&) = delete;

private:
    TCommunicator& c_;
};

std::atomic<std::uint16_t> controlPortOverride{0};

// A port number 1..65535 from the environment variable, else def.
std::uint16_t EnvironmentPort(const char* name, std::uint16_t def) {
    if (const char* env = std::getenv(name); env && *env) {
        const std::string_view text(env);
        unsigned value = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The number must fill the whole text: "80x", "0" and "70000" all give def.
        if (ec == std::errc() && ptr == text.data() + text.size() && value > 0 && value <= 65535)
            return static_cast<std::uint16_t>(value);
    }
    return def;
}

}  // namespace

std::uint16_t KT780ControlPort() {
    // An override wins over the environment, which is read afresh on each call without one.
    if (const std::uint16_t port = controlPortOverride.load(); port != 0) return port;
    return EnvironmentPort("VTR_KT780_PORT", kKT780ControlPort);
}

std::uint16_t KT780LocalPort() { return EnvironmentPort("VTR_KT780_LOCAL_PORT", kKT780LocalPort); }

void SetKT780ControlPort(std::uint16_t port) { controlPortOverride = port; }

TTCPCommunicator& TKT780Protocol::GetCommunicator() const {
    if (!communicator_) throw EComException("Communicator not assigned.", false);
    return *communicator_;
}

int TKT780Protocol::BaudRateCode(std::int32_t baud) {
    for (int code = 0; code < static_cast<int>(std::size(kBaudRates)); ++code)
        if (kBaudRates[code] == baud) return code;
    throw EKT780Error("Invalid baudrate.");
}

int TKT780Protocol::ParityCode(char letter) {
    switch (letter) {
        case 'N': return 0;
        case 'E': return 1;
        case 'O': return 2;
        default: throw EKT780Error("Invalid parity.");
    }
}

// The transfer replaces the request in data with the answer, so data[0] is the converter's letter;
// '\0' stands for an empty answer.
char TKT780Protocol::Command(const std::string& request, const char* endLetters) {
    TTCPCommunicator& c = GetCommunicator();
    TMonitorAsChars monitor(c);
    TByteString data = request;
    c.ReplyTimeout = c.ExchangeTime(static_cast<std::int32_t>(request.size()), 1);
    c.TransferUntilChar(data, endLetters);
    return data.empty() ? '\0' : data[0];
}

bool TKT780Protocol::Echo() {
    TTCPCommunicator& c = GetCommunicator();
    TMonitorAsChars monitor(c);
    c.WriteLog("KT780 sending echo request...");
    TByteString data = "X";
    // The wait leaves room for one byte out and 255 bytes back.
    c.TransferFixedTime(data, c.ExchangeTime(1, 255));
    return !data.empty();
}

void TKT780Protocol::Login(const std::string& password) {
    TTCPCommunicator& c = GetCommunicator();
    c.MediumName = kConverterName;
    c.WriteLog("KT780 login...");
    // Success is what remains once D and F have raised.
    const char answer = Command("L" + password, "ADF");
    if (answer == 'F') c.RaiseComError(kInternalError, true, false);
    if (answer == 'D') c.RaiseComError("Login incorrect.", true, false);
    c.WriteLog("KT780 logged in.");
}

void TKT780Protocol::Logout() {
    TTCPCommunicator& c = GetCommunicator();
    c.MediumName = kConverterName;
    TMonitorAsChars monitor(c);
    c.WriteLog("KT780 logout and restart...");
    TByteString data = "E";
    c.TransferFixedTime(data, kLogoutWait);
    // Here silence is the good outcome; a byte that arrives within the wait raises.
    if (!data.empty()) c.RaiseComError(kInternalError, true, false);
    c.WriteLog("KT780 logged out.");
}

void TKT780Protocol::SetParameter(const std::string& name, const std::string& value) {
    TTCPCommunicator& c = GetCommunicator();
    c.MediumName = kConverterName;
    c.WriteLog("KT780 setting value (" + name + " = " + value + ")...");
    // D means something else here than in SetSessionValue, so each method maps its letters itself.
    const char answer = Command("P" + name + value, "ACD");
    if (answer == 'C') c.RaiseComError(kInvalidValue, true, false);
    if (answer == 'D') c.RaiseComError("Remote control is not set.", true, false);
    c.WriteLog("KT780 command executed successfully.");
}

void TKT780Protocol::SetSessionValue(const std::string& name, const std::string& value) {
    TTCPCommunicator& c = GetCommunicator();
    c.MediumName = kConverterName;
    c.WriteLog("KT780 setting value (" + name + " = " + value + ")...");
    const char answer = Command("S" + name + value, "ACDF");
    if (answer == 'C') c.RaiseComError(kInvalidValue, true, false);
    if (answer == 'F') c.RaiseComError(kInternalError, true, false);
    if (answer == 'D') c.RaiseComError("Session is not open.", true, false);
    c.WriteLog("KT780 command executed successfully.");
}

void TKT780Protocol::SetBaudRate(std::int32_t baud) {
    // Looked up before anything is logged or sent, so an unknown speed causes no traffic. 19200
    // has code 4 and goes out as "PBR4".
    const int code = BaudRateCode(baud);
    GetCommunicator().WriteLog("KT780 setting baudrate to " + std::to_string(baud) + " bps...");
    SetParameter("BR", std::to_string(code));
}

void TKT780Protocol::SetSessionBaudRate(std::int32_t baud) {
    const int code = BaudRateCode(baud);
    GetCommunicator().WriteLog("KT780 setting baudrate to " + std::to_string(baud) + " bps...");
    SetSessionValue("BR", std::to_string(code));
}

void TKT780Protocol::SetParity(char letter) {
    const int code = ParityCode(letter);
    GetCommunicator().WriteLog("KT780 setting parity...");
    SetParameter("PR", std::to_string(code));
}

// Travels as a session value, so a session must be open. SetParameter is refused while remote
// control is not set, which gives the order Login, SetRemoteControl(true), then SetBaudRate or
// SetParity.
void TKT780Protocol::SetRemoteControl(bool on) {
    GetCommunicator().WriteLog("KT780 setting remote control...");
    SetSessionValue("RC", on ? "1" : "0");
}
