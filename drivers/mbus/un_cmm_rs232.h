// The serial communicator: a meter (or an M-Bus level converter, an optical
// head, a modem) on a local serial port.
//
// COM port numbers map to devices: COM n is the device set for n with
// SetComPortDevice or the environment variable VTR_COM<n> (VTR_COM3=/dev/ttyUSB0),
// otherwise, when one is set with SetComPortPattern or VTR_COM_PATTERN, the
// pattern whose "%d" stands for n - 1. Without these overrides COM n is the
// serial device that the COM port map (platform/Pl_ComPortMap.h) numbers n,
// else /dev/ttyS<n - 1> as before any map existed.
//
// Received bytes are fetched by the waiting thread itself at each poll step
// of the wait, so the port needs no thread of its own. Owned by one working
// thread. Failures: EComException; parameter texts that are wrong raise
// std::runtime_error with the texts below outside a connect.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/mbus/un_cmm.h"
#include "platform/Pl_ComPortMap.h"
#include "platform/Pl_Serial.h"

// The device path of COM port n (n >= 1).
std::string ComPortDevice(int n);
// Points COM n at a device; an empty device removes the override.
void SetComPortDevice(int n, const std::string& device);
// Device pattern of the ports without an override; empty restores the default.
void SetComPortPattern(const std::string& pattern);
// The override of COM n (SetComPortDevice, VTR_COM<n>, the pattern), if any.
std::optional<std::string> ComPortOverride(int n);
// The device and sysfs folders the serial devices are found in and the file
// of their COM numbers; defaults: /dev, /sys, platform::DefaultComPortMapFile().
struct TComPortRoots {
    platform::TSerialDeviceRoots devices;
    std::filesystem::path mapFile;  // empty: the default
};
void SetComPortRoots(const TComPortRoots& roots);
TComPortRoots ComPortRoots();
// Every present serial device under its COM number (the map updated).
std::map<int, platform::TSerialDevice> NumberedSerialDevices();

class TSerialCommunicator : public TCommunicator {
public:
    TSerialCommunicator();
    ~TSerialCommunicator() override;

    bool IsConnected() const override;
    // The value, or the default of the name when the value is empty.
    std::string GetParam(std::string_view name) const override;
    // "COM1, 2400 bps, 8N1".
    std::string GetDescription() const override;
    std::string GetDebugInfo() override;
    std::int32_t ExchangeTime(std::int32_t requestBytes, std::int32_t answerBytes) const override;
    std::int32_t SendTime(std::int32_t requestBytes, std::int32_t answerBytes) const override;

    // Switches the speed of the open port (only the parameter while closed).
    void SetBaudRate(std::int32_t baud);
    // Reapplies BaudRate, Parity, DataBits and StopBits to the open port.
    void ApplyLinkSettings();
    void SetDTR(bool on);
    void SetRTS(bool on);
    // Milliseconds for n characters on the configured line.
    std::int32_t CharTime(std::int32_t n) const;
    // The numbers 1..50, as text, of the ports that can be opened.
    void ListPorts(std::vector<std::string>& list);
    bool CanOpenPort(int n);

    // The checks of the parameter texts.
    static std::uint32_t ParseBaudRate(std::string_view text);
    static platform::TSerialParity ParseParity(std::string_view text);
    static std::uint8_t ParseDataBits(std::string_view text);
    static platform::TSerialStopBits ParseStopBits(std::string_view text);
    // The line format handed to the port, from the parameters.
    platform::TSerialLineFormat BuildDCB() const;

protected:
    void DoDisconnect() override;
    void DoConnect() override;
    void DoWrite(const TByteString& bytes) override;
    void DoTransfer(const TByteString& request) override;
    bool WaitStep(std::int32_t ms) override;

    // Takes count waiting bytes into the running transfer.
    void ReceiveData(std::size_t count);
    platform::TSerialPort& Port() { return port_; }

private:
    void OpenPort(int number, const platform::TSerialLineFormat& format);
    void ApplyFormat(const platform::TSerialLineFormat& format);
    platform::TSerialPort port_;
    platform::TSerialLineFormat applied_;  // what the port was last given
};
