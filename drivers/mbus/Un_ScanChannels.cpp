/*
 * Walks the COM ports and then the addresses of one network, and reports a channel setup for each
 * place where a converter answers. Scan drives both parts in turn; each part creates its own
 * communicator, lends it to the per-port or per-address method through the members, and frees it
 * when it ends. Failures of a single port or address are caught there, so the walk goes on with
 * the next. The stop flag is polled between steps and, through OnAbortQuery, by the communicators.
 */
#include "drivers/mbus/Un_ScanChannels.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>

#include "framework/Un_MrapiExports.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Socket.h"
#include "platform/Pl_Utf.h"

namespace mbus {
namespace {

constexpr std::int32_t kDefaultNetPort = 1001;
// No network is searched unless amrmtp.rof names one.
constexpr const char* kDefaultNetAddress = "";
constexpr const char* kDefaultNetMask = "255.255.255.0";

// Ping needs an ICMP socket that an unprivileged process may open; without
// one (net.ipv4.ping_group_range) the converter's echo alone decides.
bool IcmpSocketAvailable() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::uint32_t ToNumber(const platform::TIPv4& a) {
    return static_cast<std::uint32_t>(a[0]) << 24 | static_cast<std::uint32_t>(a[1]) << 16 |
           static_cast<std::uint32_t>(a[2]) << 8 | a[3];
}

std::string ToText(std::uint32_t n) {
    return platform::IPv4ToText({static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

}  // namespace

TScanChannels::TScanChannels(TMrapiChannelFoundCallback channelFound, TMrapiScanStateCallback scanState,
                             TMrapiLogCallback log)
    : TScanChannelsAncestor(kDriverNumber, channelFound, scanState, log) {}

// Before the driver runtime is initialised there are no meter type definitions to ask, so the
// default stands.
std::int64_t TScanChannels::DriverInteger(const char* key, std::int64_t def) const {
    const auto& rt = mrapi::TDriverRuntime::Get();
    return rt.Initialised() ? rt.MeterTypes().ReadDriverInteger(key, def) : def;
}

std::string TScanChannels::DriverString(const char* key, const std::string& def) const {
    const auto& rt = mrapi::TDriverRuntime::Get();
    return rt.Initialised() ? rt.MeterTypes().ReadDriverString(key, def) : def;
}

std::vector<std::string> TScanChannels::NetworkHosts(const std::string& net, const std::string& mask) {
    const auto n = platform::ParseIPv4(net);
    const auto m = platform::ParseIPv4(mask);
    if (!n || !m) return {};
    const std::uint32_t maskBits = ToNumber(*m);
    const int hostBits = std::countr_zero(maskBits == 0 ? 0u : maskBits);
    if (maskBits != 0 && hostBits < 2) return {};
    // This must come before the shift below: a zero mask has 32 trailing zeros, and shifting a
    // 32-bit value by 32 is undefined.
    if (maskBits == 0) return {};  // the whole address space is no network to walk
    const std::uint32_t base = ToNumber(*n) & maskBits;
    const std::uint32_t count = (1u << hostBits) - 2;
    std::vector<std::string> hosts;
    hosts.reserve(count);
    for (std::uint32_t h = 1; h <= count; ++h) hosts.push_back(ToText(base | h));
    return hosts;
}

// A stopped search sends neither ssEnded nor ssEndedWithError; both are held back once the stop
// flag is set.
void TScanChannels::Scan() {
    try {
        ReportStatus(ssProgress, kDriverName);
        SearchComPorts();
        if (!IsStopRequested()) SearchNetwork();
        if (!IsStopRequested()) ReportStatus(ssEnded, "");
        Log(std::string(54, '-'));
    } catch (const std::exception& e) {
        if (!IsStopRequested()) ReportStatus(ssEndedWithError, e.what());
    }
}

void TScanChannels::SearchComPorts() {
    Log("Searching for M-bus converter...");
    serial_ = std::make_unique<TSerialCommunicator>();
    // Frees the communicator on every way out, exceptions included, so that the port is not held
    // after the search.
    struct TFree {
        std::unique_ptr<TSerialCommunicator>& c;
        ~TFree() { c.reset(); }
    } free{serial_};
    serial_->ExtraTime = 800;
    serial_->TimeoutScale = static_cast<double>(DriverInteger("scn_TimeoutScale", 3));
    serial_->OnAbortQuery = [this] { return IsStopRequested(); };
    serial_->OnLog = [this](const std::string& text) { Log(text); };
    // M-Bus runs with 8 data bits, even parity and one stop bit; only the speed changes between
    // the probes.
    serial_->SetParam("Parity", "E");
    serial_->SetParam("DataBits", "8");
    serial_->SetParam("StopBits", "1");
    std::vector<std::string> ports;
    serial_->ListPorts(ports);
    for (const std::string& port : ports) {
        if (IsStopRequested()) serial_->RaiseComError(kCommunicationTerminated, false, false);
        TryComPort(std::stoi(port));
    }
}

// The request is a short frame: start 10h, control 40h (link reset), address FEh, checksum, stop
// 16h. The checksum is the low byte of 40h + FEh = 13Eh, thus 3Eh. The same string carries the
// request out and the answer back, and an acknowledgement E5h counts wherever it stands in the
// answer. A failed exchange is the same as no answer, so the caller can still try the other speed.
bool TScanChannels::ProbeMBus() {
    try {
        TByteString data("\x10\x40\xFE\x3E\x16", 5);
        serial_->TransferFixedTime(data, serial_->ExchangeTime(5, 1));
        return !data.empty() && data.find('\xE5') != std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

void TScanChannels::TryComPort(int n) {
    Log("Trying port COM" + std::to_string(n) + "...");
    try {
        serial_->SetParam("ComNumber", std::to_string(n));
        serial_->SetParam("BaudRate", "2400");
        serial_->Connect();
        try {
            bool found = ProbeMBus();
            // An aborted probe also returns false, so the stop flag is asked before a second one
            // is started at 300 baud.
            if (!found && !IsStopRequested()) {
                serial_->SetBaudRate(300);
                found = ProbeMBus();
            }
            if (found) {
                TDrvChannelSetup setup;
                setup.Version = 1;
                setup.ChannelType = ctSerial;
                setup.ComNumber = n;
                setup.TimeoutScale = 3.0;
                ReportChannel(setup);
            }
        } catch (...) {
            // The next port uses the same communicator, so this one is closed on the error path as
            // well.
            serial_->Disconnect();
            throw;
        }
        serial_->Disconnect();
    } catch (const EComException&) {
        // The communicator has logged it.
    } catch (const std::exception& e) {
        Log(e.what());
    }
}

void TScanChannels::SearchNetwork() {
    const std::string net = DriverString("scn_NetAddress", kDefaultNetAddress);
    if (net.empty()) {
        Log(kNoNetworkText);
        return;
    }
    Log("Searching for KT780 converter...");
    tcp_ = std::make_unique<TTCPCommunicator>();
    kt780_ = std::make_unique<TKT780Protocol>(tcp_.get());
    // The protocol holds a plain pointer to the communicator and therefore has to go first.
    struct TFree {
        TScanChannels& s;
        ~TFree() {
            s.kt780_.reset();
            s.tcp_.reset();
        }
    } free{*this};
    tcp_->SetParam("Transport protocol", "1");
    tcp_->MonitorFormat = mfChars;
    tcp_->OnAbortQuery = [this] { return IsStopRequested(); };
    tcp_->OnLog = [this](const std::string& text) { Log(text); };
    // The echo is asked on the converter's control port; a reported setup gets the port of
    // scn_Port instead.
    tcp_->SetParam("Port", std::to_string(KT780ControlPort()));

    const bool ping = IcmpSocketAvailable();
    if (!ping) Log("Ping is not available to this process: every address is asked for its converter echo.");
    const auto hosts = NetworkHosts(net, DriverString("scn_NetMask", kDefaultNetMask));
    for (const std::string& host : hosts) {
        if (IsStopRequested()) tcp_->RaiseComError(kCommunicationTerminated, false, false);
        TryNetworkHost(host, ping);
    }
}

void TScanChannels::TryNetworkHost(const std::string& address, bool ping) {
    if (IsStopRequested()) return;
    Log("Trying address " + address + "...");
    try {
        tcp_->SetParam("Host", address);
        // An address that does not answer the ping is left out before the connect, which spares
        // waiting for a connection there.
        if (ping && !PingHost(address)) return;
        if (IsStopRequested()) return;
        tcp_->Connect();
        try {
            if (kt780_->Echo()) {
                TDrvChannelSetup setup;
                setup.Version = 1;
                setup.ChannelType = ctTcpIp;
                setup.ComNumber = 1;
                setup.TimeoutScale = 3.0;
                setup.Host = address.substr(0, 15);
                setup.Port = static_cast<std::int32_t>(DriverInteger("scn_Port", kDefaultNetPort));
                ReportChannel(setup);
            }
        } catch (...) {
            tcp_->Disconnect();
            throw;
        }
        tcp_->Disconnect();
    } catch (const EComException&) {
        // The communicator has logged it.
    } catch (const std::exception& e) {
        Log(e.what());
    }
}

void TScanChannels::ReportChannel(const TDrvChannelSetup& setup) {
    std::string title = ChannelSetupSummary(setup);
    // The cut is made by a UTF-8 aware length, at most 127 bytes, so that no character is split.
    title.resize(platform::Utf8CutLength(title, 127));
    ReportStatus(ssProgress, "  " + title);
    const std::string text = ChannelSetupToStr("", setup);
    ReportChannelFound(text, mrapi::GetChannelSetupDescription(text), title);
}

}  // namespace mbus
