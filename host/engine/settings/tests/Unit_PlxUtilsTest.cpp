/*
 * Runs the version texts, InitApplicationInfo and CanonicalizeUrl against fixed expectations,
 * failure paths included. The folder test steers the code through XDG_DATA_HOME and HOME and works
 * below a temporary directory that it removes at the end.
 */
#include "host/engine/settings/Unit_PlxUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace engine;

TEST(PlxUtils, VersionTexts) {
    // Each 32-bit word carries two numbers, the one printed first in its upper 16 bits. (3 << 16)
    // | 7 prints as 3.07 because the last number is padded to two digits, while 123 on the next
    // line is already wide enough.
    EXPECT_EQ(FormatAppVersion({(1u << 16) | 2u, (3u << 16) | 7u}), "1.2.3.07");
    EXPECT_EQ(FormatAppVersion({(1u << 16) | 2u, (3u << 16) | 123u}), "1.2.3.123");
    EXPECT_EQ(FormatAppVersionShort({(10u << 16) | 4u, 0}), "10.4");
    try {
        RaisePlxInternalError("GetPersonalPath");
        FAIL();
    } catch (const EPlxInternalError& e) {
        EXPECT_STREQ(e.what(), "App Error : GetPersonalPath");
    }
}

TEST(PlxUtils, InitApplicationInfoFillsFoldersFromXdg) {
    std::string t = (fs::temp_directory_path() / "plxXXXXXX").string();
    // mkdtemp overwrites the six X in place, so it needs the writable string and not a literal.
    const fs::path dir = mkdtemp(t.data());
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("HOME", (dir / "home").c_str(), 1);
    InitApplicationInfo("/opt/vantor/bin/vtrremote");
    EXPECT_EQ(AppExePath, "/opt/vantor/bin/");
    EXPECT_EQ(AppExeName, "vtrremote");
    EXPECT_EQ(AppFileDescription, kAppFileDescription);
    EXPECT_EQ(AppVersionShort, std::to_string(VTR_VERSION_MAJOR) + "." + std::to_string(VTR_VERSION_MINOR));
    EXPECT_EQ(CommonAppDataPath, (dir / "data").string() + "/" + kAppFileDescription + "/");
    EXPECT_TRUE(fs::is_directory(AppDataPath));
    EXPECT_EQ(PersonalPath, (dir / "home").string() + "/");

    unsetenv("XDG_DATA_HOME");
    // With XDG_DATA_HOME gone, the test leaves HOME as the source of the folders, and a relative
    // path there has to be refused.
    setenv("HOME", "relative", 1);
    EXPECT_THROW(InitApplicationInfo("/opt/vantor/bin/vtrremote"), EPlxInternalError);
    fs::remove_all(dir);
}

TEST(PlxUtils, CanonicalizeUrl) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://example.org/a/./b/../c.html", "http://example.org/a/c.html"},
        {"http://example.org/a%20b/?q=%41", "http://example.org/a b/?q=A"},
        {"mailto:support@example.org", "mailto:support@example.org"},
        {"http://example.org", "http://example.org"},
        {"http://example.org/../x/", "http://example.org/x/"},
        {"100%", "100%"},
    };
    for (const auto& c : cases) EXPECT_EQ(CanonicalizeUrl(c.in), c.out) << c.in;
    EXPECT_THROW(CanonicalizeUrl(""), EPlxInternalError);
}
