/*
 * Checks that an exception passed to TExceptionHandling is logged with the stack of the place that
 * raised it. The test throws from an exported function, hands the caught object to the handler and
 * then searches the decoded log for the function's name. An exception that was never thrown must
 * get no address.
 */
#include "host/engine/logs/Un_ExceptionUtils.h"

#include "platform/Pl_Utf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace engine;

namespace {

std::string LogText(const fs::path& p) {
    // The log is UTF-16 with the low byte first, so bytes 41 00 join to 'A'. An odd last byte is
    // ignored.
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string b = s.str();
    std::u16string u;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        u += static_cast<char16_t>(static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8));
    return platform::Utf16ToUtf8(u);
}

}  // namespace

// Exported and not inlined, so that the log can name it.
__attribute__((noinline, visibility("default"))) void RaiseFromHookedCode() {
    throw std::logic_error("caught by the catch-all");
}

TEST(ExceptionHook, TheCatchAllLogsTheStackOfTheRaise) {
    std::string t = (fs::temp_directory_path() / "hookXXXXXX").string();
    // mkdtemp replaces the X characters inside t itself, which is why it needs the writable
    // buffer.
    const fs::path dir = mkdtemp(t.data());
    {
        TExceptionHandling h(dir / "vtrremote");
        try {
            RaiseFromHookedCode();
        } catch (const std::exception& e) {
            h.HandleException(e);
        }
        // Another exception object has no capture of the first.
        h.HandleException(std::runtime_error("never raised"));
    }
    const std::string log = LogText(dir / "vtrremote.err");
    EXPECT_NE(log.find(": logic_error - caught by the catch-all\r\n"), std::string::npos) << log;
    const auto address = log.find("   Address: ");
    ASSERT_NE(address, std::string::npos) << log;
    // The search starts at the address line, so a match earlier in the log does not count.
    EXPECT_NE(log.find("RaiseFromHookedCode() + ", address), std::string::npos) << log;
    EXPECT_NE(log.find("     Stack: ", address), std::string::npos) << log;
    const auto second = log.find("runtime_error - never raised\r\n");
    ASSERT_NE(second, std::string::npos);
    // Searching from the second entry onwards leaves out the address that belongs to the first.
    EXPECT_EQ(log.find("Address:", second), std::string::npos) << log;
    fs::remove_all(dir);
}
