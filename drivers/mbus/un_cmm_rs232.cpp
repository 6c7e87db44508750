/*
 * Runs a request and answer exchange over a local serial port and decides which device a COM
 * number means. Connecting turns the text parameters into a line format, resolves the number to a
 * device path, opens the port and then sets the modem lines. A transfer writes the request and
 * waits; each wait step polls the port on the calling thread and hands what it read to
 * ReceiveChunk. The number overrides and folder roots are shared by the whole process behind one
 * mutex, while the port and its last applied format belong to one communicator.
 */
#include "drivers/mbus/un_cmm_rs232.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

struct TDefault {
    const char* name;
    const char* value;
};
// GetParam falls back on these when a parameter is empty, so an unconfigured line opens COM1 at
// 2400 bps, 8N1. The values are texts and pass through the same parsers as configured ones.
constexpr TDefault kDefaults[] = {{"ComNumber", "1"}, {"BaudRate", "2400"},   {"Parity", "N"},
                                  {"DataBits", "8"},  {"StopBits", "1"},      {"DTREnable", "False"},
                                  {"RTSEnable", "False"}, {"InitDelay", "0"}};

// ParseBaudRate accepts just these speeds; 2401 is refused although it is a number.
constexpr std::uint32_t kBaudRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                        19200, 38400, 56000, 57600, 115200, 128000, 256000};

constexpr int kListedPorts = 50;

bool SameName(std::string_view a, std::string_view b) {
    // The size check comes first because std::equal takes its length from a alone. The cast
    // matters because tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// from_chars stops at the first character it cannot use, so the end pointer is checked to refuse
// "12x". An empty text, a leading space or plus sign and a value too large for long also give
// nullopt.
std::optional<long> ParseInteger(std::string_view text) {
    long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

long IntegerOrRaise(std::string_view text) {
    const auto v = ParseInteger(text);
    if (!v) throw std::runtime_error("'" + std::string(text) + "' is not a valid integer value");
    return *v;
}

// The lock guards the other three fields. The accessors copy values out while holding it and never
// hand out a reference.
struct TPortMap {
    std::mutex lock;
    std::map<int, std::string> devices;
    std::string pattern;
    TComPortRoots roots;
};

TPortMap& PortMap() {
    static TPortMap map;
    return map;
}

// Puts the index in place of the first "%d" and copies all else as it stands; without a "%d" the
// index goes at the end. Index 2 turns "/dev/ttyUSB%d" into "/dev/ttyUSB2", and index 0 turns
// "/dev/ttyS" into "/dev/ttyS0".
std::string ApplyPattern(const std::string& pattern, int index) {
    std::string out;
    bool replaced = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (!replaced && pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
            out += std::to_string(index);
            replaced = true;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return replaced ? out : out + std::to_string(index);
}

char ParityLetter(platform::TSerialParity p) {
    switch (p) {
        case platform::TSerialParity::Odd: return 'O';
        case platform::TSerialParity::Even: return 'E';
        case platform::TSerialParity::Mark: return 'M';
        case platform::TSerialParity::Space: return 'S';
        default: return 'N';
    }
}

}  // namespace

std::optional<std::string> ComPortOverride(int n) {
    auto& map = PortMap();
    std::lock_guard guard(map.lock);
    if (auto it = map.devices.find(n); it != map.devices.end()) return it->second;
    const std::string variable = "VTR_COM" + std::to_string(n);
    // A variable that is set but empty counts as unset, so the search goes on to the pattern.
    if (const char* device = std::getenv(variable.c_str()); device && *device) return device;
    std::string pattern = map.pattern;
    // A pattern set in code wins over the one from the environment.
    if (pattern.empty()) {
        const char* env = std::getenv("VTR_COM_PATTERN");
        if (env && *env) pattern = env;
    }
    if (pattern.empty()) return std::nullopt;
    return ApplyPattern(pattern, n - 1);
}

void SetComPortRoots(const TComPortRoots& roots) {
    auto& map = PortMap();
    std::lock_guard guard(map.lock);
    map.roots = roots;
}

TComPortRoots ComPortRoots() {
    auto& map = PortMap();
    std::lock_guard guard(map.lock);
    TComPortRoots roots = map.roots;
    // The default is filled into the copy, so the stored path stays empty and the default is asked
    // for again on each call.
    if (roots.mapFile.empty()) roots.mapFile = platform::DefaultComPortMapFile();
    return roots;
}

std::map<int, platform::TSerialDevice> NumberedSerialDevices() {
    // Working on a copy keeps the lock free while the devices are scanned.
    const TComPortRoots roots = ComPortRoots();
    return platform::TComPortMap(roots.mapFile).Assign(platform::ListSerialDevices(roots.devices));
}

std::string ComPortDevice(int n) {
    // ComPortOverride and ComPortRoots each take and release the map lock themselves. The mutex is
    // not recursive, so holding it across these calls would deadlock.
    if (auto device = ComPortOverride(n)) return *device;
    const TComPortRoots roots = ComPortRoots();
    if (auto device = platform::MappedComPort(n, roots.devices, roots.mapFile)) return device->string();
    return (roots.devices.dev / ("ttyS" + std::to_string(n - 1))).string();
}

void SetComPortDevice(int n, const std::string& device) {
    auto& map = PortMap();
    std::lock_guard guard(map.lock);
    if (device.empty())
        map.devices.erase(n);
    else
        map.devices[n] = device;
}

void SetComPortPattern(const std::string& pattern) {
    auto& map = PortMap();
    std::lock_guard guard(map.lock);
    map.pattern = pattern;
}

TSerialCommunicator::TSerialCommunicator() = default;
TSerialCommunicator::~TSerialCommunicator() = default;

bool TSerialCommunicator::IsConnected() const { return port_.IsOpen(); }

std::string TSerialCommunicator::GetParam(std::string_view name) const {
    std::string value = TCommunicator::GetParam(name);
    if (!value.empty()) return value;
    for (const auto& d : kDefaults)
        if (SameName(d.name, name)) return d.value;
    return value;
}

std::string TSerialCommunicator::GetDescription() const {
    // DataBits goes through its parser, so a bad text raises here, while the other parameters are
    // shown as they stand.
    return "COM" + GetParam("ComNumber") + ", " + GetParam("BaudRate") + " bps, " +
           std::to_string(ParseDataBits(GetParam("DataBits"))) + GetParam("Parity") + GetParam("StopBits");
}

std::string TSerialCommunicator::GetDebugInfo() {
    std::string out = "COM DEBUG INFO : \r\n";
    if (!port_.IsOpen()) return out + "Port is not open\r\n";
    // The format comes from the port, not from the parameters, so a parameter changed but not yet
    // applied does not show.
    const auto f = port_.LineFormat();
    out += "Device: " + port_.Device() + "\r\n";
    out += "Format: " + std::to_string(f.dataBits) + ParityLetter(f.parity) +
           (f.stopBits == platform::TSerialStopBits::Two ? "2" : "1") + "\r\n";
    out += "Baud rate: " + std::to_string(f.baudRate) + "\r\n";
    bool dsr = false, cts = false;
    if (port_.GetModemInputs(dsr, cts))
        out += std::string("DSR: ") + (dsr ? "True" : "False") + "\r\nCTS: " + (cts ? "True" : "False") + "\r\n";
    else
        out += "DSR, CTS: no modem lines\r\n";
    return out;
}

std::uint32_t TSerialCommunicator::ParseBaudRate(std::string_view text) {
    const auto v = ParseInteger(text);
    // A text that is no number and a number outside the table end in the same exception.
    if (v)
        for (auto b : kBaudRates)
            if (static_cast<long>(b) == *v) return b;
    throw std::runtime_error("Invalid baudrate (" + std::string(text) + ").");
}

platform::TSerialParity TSerialCommunicator::ParseParity(std::string_view text) {
    // Letters are matched exactly; a lower-case "n" raises.
    if (text == "N") return platform::TSerialParity::None;
    if (text == "O") return platform::TSerialParity::Odd;
    if (text == "E") return platform::TSerialParity::Even;
    if (text == "M") return platform::TSerialParity::Mark;
    if (text == "S") return platform::TSerialParity::Space;
    throw std::runtime_error("Invalid parity (" + std::string(text) + ").");
}

std::uint8_t TSerialCommunicator::ParseDataBits(std::string_view text) {
    if (text == "8" || text == "7" || text == "6" || text == "5") return static_cast<std::uint8_t>(text[0] - '0');
    throw std::runtime_error("Invalid databits (" + std::string(text) + ").");
}

platform::TSerialStopBits TSerialCommunicator::ParseStopBits(std::string_view text) {
    if (text == "1") return platform::TSerialStopBits::One;
    if (text == "1.5") return platform::TSerialStopBits::OneAndHalf;
    if (text == "2") return platform::TSerialStopBits::Two;
    throw std::runtime_error("Invalid stopbits (" + std::string(text) + ").");
}

// The first bad parameter raises. Callers build the whole format before they hand it to the port,
// so a wrong text never leaves a line half configured.
platform::TSerialLineFormat TSerialCommunicator::BuildDCB() const {
    platform::TSerialLineFormat f;
    f.baudRate = ParseBaudRate(GetParam("BaudRate"));
    f.dataBits = ParseDataBits(GetParam("DataBits"));
    f.parity = ParseParity(GetParam("Parity"));
    f.stopBits = ParseStopBits(GetParam("StopBits"));
    return f;
}

void TSerialCommunicator::OpenPort(int number, const platform::TSerialLineFormat& format) {
    if (number < 1) throw std::runtime_error("Invalid port number (COM" + std::to_string(number) + ")");
    port_.Open(ComPortDevice(number), format);
    // Recorded after the port call, because ReceiveData masks by this format and must follow what
    // the port was really given.
    applied_ = format;
}

void TSerialCommunicator::ApplyFormat(const platform::TSerialLineFormat& format) {
    if (!port_.IsOpen()) return;
    port_.SetLineFormat(format);
    applied_ = format;
}

void TSerialCommunicator::DoConnect() {
    MediumName = "COM port";
    try {
        const auto format = BuildDCB();
        // A ComNumber that is no integer becomes 0, which OpenPort refuses as an invalid port
        // number.
        const int number = static_cast<int>(ParseInteger(GetParam("ComNumber")).value_or(0));
        OpenPort(number, format);
        const bool dtr = TextToBool(GetParam("DTREnable")).value_or(false);
        const bool rts = TextToBool(GetParam("RTSEnable")).value_or(false);
        // Pseudo-terminals and some adapters have no modem lines; the line works without them.
        port_.SetDTR(dtr);
        port_.SetRTS(rts);
        // Unlike DTREnable and RTSEnable, whose unreadable texts count as off, an unreadable
        // InitDelay fails the connect.
        const long delay = IntegerOrRaise(GetParam("InitDelay"));
        if (delay != 0) Delay(static_cast<std::int32_t>(delay));
    } catch (const std::exception& e) {
        RaiseComError(e.what(), true, false);
    }
}

void TSerialCommunicator::DoDisconnect() {
    MediumName = "COM port";
    try {
        port_.Close();
    } catch (const std::exception& e) {
        RaiseComError(e.what(), true, false);
    }
}

void TSerialCommunicator::DoWrite(const TByteString& bytes) {
    if (bytes.empty()) return;
    try {
        port_.Write(bytes);
    } catch (const platform::ESerialError& e) {
        RaiseComError(e.what(), true, false);
    }
}

void TSerialCommunicator::DoTransfer(const TByteString& request) {
    HeaderPending = true;
    // Signals left over from the previous exchange are cleared before the request goes out, so
    // they cannot end the new wait early.
    ResetWaitEvents();
    DoWrite(request);
    WaitForAnswer();
}

// Spends up to ms on the port. Arriving bytes do not end the step by themselves: the loop goes on
// with the time left until DoneEvent wakes it, the time runs out or the line hangs up. The time
// left is cut to whole milliseconds, so less than one counts as none.
bool TSerialCommunicator::WaitStep(std::int32_t ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return DoneEvent.Reset();
        switch (port_.WaitReadable(left, DoneEvent.Handle())) {
            case platform::TLineWait::Readable: ReceiveData(port_.InputCount()); break;
            case platform::TLineWait::Woken: return DoneEvent.Reset();
            // Polling a hung-up line again would return at once, so the rest of the step is spent
            // on the event instead of in a busy loop.
            case platform::TLineWait::Hangup: return DoneEvent.Wait(left);  // nothing more can come
            case platform::TLineWait::Timeout: return DoneEvent.Reset();
        }
    }
}

void TSerialCommunicator::ReceiveData(std::size_t count) {
    // Outside a transfer the bytes are not read here and stay with the port.
    if (count == 0 || !InTransfer()) return;
    TByteString chunk(count, '\0');
    // Read may deliver fewer bytes than were announced; the chunk shrinks to what really came.
    chunk.resize(port_.Read(chunk.data(), chunk.size()));
    if (chunk.empty()) return;
    // With seven data bits the top bit carries no data and is cleared, so 0xB1 becomes 0x31.
    if (applied_.dataBits == 7)
        for (auto& c : chunk) c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
    ReceiveChunk(chunk, true);
}

void TSerialCommunicator::SetBaudRate(std::int32_t baud) {
    if (std::to_string(baud) == GetParam("BaudRate")) return;
    WriteLog("Changing baudrate to " + std::to_string(baud) + " bps...");
    SetParam("BaudRate", std::to_string(baud));
    // On a closed port BuildDCB still checks the new value, but ApplyFormat then does nothing.
    ApplyFormat(BuildDCB());
    WriteLog("Connected to " + GetDescription());
}

void TSerialCommunicator::ApplyLinkSettings() {
    WriteLog("Changing serial link settings...");
    ApplyFormat(BuildDCB());
    WriteLog("Connected to " + GetDescription());
}

void TSerialCommunicator::SetDTR(bool on) {
    if (!port_.IsOpen()) return;
    WriteLog(on ? "Setting DTR..." : "Clearing DTR...");
    port_.SetDTR(on);
}

void TSerialCommunicator::SetRTS(bool on) {
    if (!port_.IsOpen()) return;
    WriteLog(on ? "Setting RTS..." : "Clearing RTS...");
    port_.SetRTS(on);
}

std::int32_t TSerialCommunicator::CharTime(std::int32_t n) const {
    const std::string stop = GetParam("StopBits");
    // Counts one start bit plus one stop bit for "1", or two for any other setting; parity adds
    // one more. Adding 0.5 before rounding lifts fractions to the next millisecond: one 8N1
    // character at 2400 bps is 10 bits or 4.17 ms, which becomes 4.67 and rounds to 5. An exact
    // time ends on a half and goes to the even neighbour, so 12 characters, 50 ms, stay 50.
    long bits = IntegerOrRaise(GetParam("DataBits")) + (stop == "1" ? 2 : 3);
    if (GetParam("Parity") != "N") bits += 1;
    const long baud = IntegerOrRaise(GetParam("BaudRate"));
    if (baud <= 0) throw std::runtime_error("Invalid baudrate (" + GetParam("BaudRate") + ").");
    return static_cast<std::int32_t>(RoundHalfEven(static_cast<double>(n) * bits / baud * 1000.0 + 0.5));
}

std::int32_t TSerialCommunicator::SendTime(std::int32_t requestBytes, std::int32_t) const {
    // The answer length plays no part here. TimeoutScale stretches the line time alone; ExtraTime
    // is added unscaled.
    return static_cast<std::int32_t>(RoundHalfEven(CharTime(requestBytes) * TimeoutScale)) + ExtraTime;
}

std::int32_t TSerialCommunicator::ExchangeTime(std::int32_t requestBytes, std::int32_t answerBytes) const {
    // Both lengths are summed before rounding: 10 and 20 bytes at 2400 bps 8N1 take 125 ms, which
    // CharTime rounds to 126 before scaling.
    return static_cast<std::int32_t>(RoundHalfEven(CharTime(requestBytes + answerBytes) * TimeoutScale)) + ExtraTime;
}

bool TSerialCommunicator::CanOpenPort(int n) {
    try {
        platform::TSerialPort probe;
        if (n < 1) return false;
        // BuildDCB runs inside the try as well, so one wrong line parameter makes every port count
        // as not openable.
        probe.Open(ComPortDevice(n), BuildDCB());
        return true;
    } catch (const std::exception&) {
        return false;  // a port that cannot be opened is simply not offered
    }
}

void TSerialCommunicator::ListPorts(std::vector<std::string>& list) {
    list.clear();
    // Each number is tried by really opening its device, so the call touches up to fifty devices
    // in turn.
    for (int n = 1; n <= kListedPorts; ++n)
        if (CanOpenPort(n)) list.push_back(std::to_string(n));
}
