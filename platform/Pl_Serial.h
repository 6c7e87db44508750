// Serial lines on POSIX terminals (termios).
//
// TSerialPort owns one open terminal device in raw mode and closes it in its
// destructor. Any line speed the driver accepts is set, also those without a
// standard termios constant. Reads never block; WaitReadable polls the line
// together with a wake descriptor (an event), so a wait ends as soon as the
// event is set. Used by one thread at a time. Failures raise ESerialError
// naming the device and the OS error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class ESerialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TSerialParity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class TSerialStopBits : std::uint8_t { One, OneAndHalf, Two };

struct TSerialLineFormat {
    std::uint32_t baudRate = 2400;
    std::uint8_t dataBits = 8;  // 5..8
    TSerialParity parity = TSerialParity::None;
    TSerialStopBits stopBits = TSerialStopBits::One;
    bool operator==(const TSerialLineFormat&) const = default;
};

enum class TLineWait { Readable, Woken, Timeout, Hangup };

class TSerialPort {
public:
    TSerialPort() = default;
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;
    TSerialPort(TSerialPort&& other) noexcept;
    TSerialPort& operator=(TSerialPort&& other) noexcept;

    // Opens the device exclusively in raw mode with the line format.
    void Open(const std::string& device, const TSerialLineFormat& format);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Device() const { return device_; }
    int Handle() const { return fd_; }

    // Applies at once; 1.5 stop bits cannot be had on Linux and raise.
    void SetLineFormat(const TSerialLineFormat& format);
    // What the device is set to now.
    TSerialLineFormat LineFormat() const;

    // Writes every byte (waiting for room up to 5 s).
    void Write(std::string_view bytes);
    // Bytes waiting in the input queue.
    std::size_t InputCount() const;
    // Reads what is waiting, up to max bytes; 0 when nothing is.
    std::size_t Read(char* buffer, std::size_t max);
    // Waits until bytes are waiting or wakeFd (-1: none) becomes readable.
    TLineWait WaitReadable(std::chrono::milliseconds timeout, int wakeFd) const;

    // Modem control lines; false when the device has none (a pseudo-terminal).
    bool SetDTR(bool on);
    bool SetRTS(bool on);
    // DSR and CTS states; false when the device has no modem lines.
    bool GetModemInputs(bool& dsr, bool& cts) const;

private:
    bool SetModemLine(int line, bool on);
    int fd_ = -1;
    std::string device_;
};

// Line format of an open terminal descriptor (also the master of a
// pseudo-terminal, which reports its slave's settings).
TSerialLineFormat ReadSerialLineFormat(int fd);

// Waits until fd or wakeFd (-1: none) is readable.
TLineWait WaitDescriptorReadable(int fd, std::chrono::milliseconds timeout, int wakeFd);

}  // namespace platform
