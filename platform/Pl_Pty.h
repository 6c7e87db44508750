// Pseudo-terminal pairs: a serial line without hardware, for tests and tools.
//
// TPtyPair owns both ends. The slave end is what a serial communicator opens
// by its path; the master end is the far side of the line (a meter, a modem).
// The slave stays open for the pair's life so that the line survives the
// communicator opening and closing it; it starts in raw mode. The master can
// read the line format the slave was last given. Not thread-safe: one thread
// serves the master.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Pl_Serial.h"

namespace platform {

class EPtyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TPtyPair {
public:
    TPtyPair();  // throws EPtyError
    ~TPtyPair();
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;
    TPtyPair(TPtyPair&& other) noexcept;
    TPtyPair& operator=(TPtyPair&& other) noexcept;

    const std::string& SlavePath() const { return slavePath_; }
    int MasterHandle() const { return master_; }

    // Master side: non-blocking read of what the slave's user wrote (0: nothing).
    std::size_t Read(char* buffer, std::size_t max);
    // Master side: bytes for the slave's user to read.
    void Write(std::string_view bytes);
    TLineWait WaitReadable(std::chrono::milliseconds timeout, int wakeFd) const;
    // The line format the slave side is set to.
    TSerialLineFormat SlaveLineFormat() const;

private:
    void CloseAll();
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace platform
