/*
 * Covers loading, saving and concurrent reading of the colour pairs kept in a settings file.
 * Constructing TAMRColors already loads, hands the pairs to ApplyColorsToStyles when it is set,
 * and posts a change message to the main form notifier, which the fixture replaces with a
 * recorder. Each test has its own temporary folder, so stored values do not leak from one test to
 * the next.
 */
#include "host/ui/common/Un_AMRColors.h"

#include "host/engine/base/Un_Messages.h"
#include "host/engine/settings/Un_Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace ui;

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "vtrcolXXXXXX").string();
        // mkdtemp overwrites the trailing X characters in place, so it needs the writable buffer
        // of t rather than a constant string.
        path = mkdtemp(t.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

class TFakeNotifier : public engine::IMainFormNotifier {
public:
    std::mutex lock;
    std::vector<std::uint32_t> posted;
    void PostMessage(std::uint32_t msg, std::intptr_t, std::intptr_t) override {
        std::lock_guard g(lock);
        posted.push_back(msg);
    }
    void RemovePendingMessages(engine::TWindowHandle, std::uint32_t) override {}
};

class Colors : public ::testing::Test {
protected:
    void SetUp() override { engine::SetMainFormNotifier(&notifier); }
    // The notifier is a fixture member, so the global pointer to it is cleared before the fixture
    // is destroyed.
    void TearDown() override { engine::SetMainFormNotifier(nullptr); }
    // Declared before reg, so the folder is removed only after the settings object on it is gone.
    TempDir tmp;
    TFakeNotifier notifier;
    engine::TRovRegIniFile reg{tmp.path / "user.ini", "\\Software\\Vantor\\1.0"};
};

}  // namespace

TEST_F(Colors, WithoutStoredColorsEveryPairTakesItsDefault) {
    TAMRColors colors(&reg);
    const struct {
        int index;
        TColor fore;
    } cases[] = {{0, clWindowText}, {2, clGray}, {3, clRed}, {4, clFuchsia}, {9, clPurple}, {12, clMaroon},
                 {28, clBlack},     {30, clLime}, {31, clBlue}, {32, clAqua}, {35, clBlue}, {37, clWindowText}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(colors.GetColorPair(c.index), (TColorPair{c.fore, clWindow}));
    }
    // Valid indexes run from 0 to 37; both neighbours of that range must throw.
    EXPECT_THROW(colors.GetColorPair(38), EAMRColorsError);
    EXPECT_THROW(colors.GetColorPair(-1), EAMRColorsError);
    // One load, done by the constructor, posts exactly one message; reading pairs posts none.
    EXPECT_EQ(notifier.posted, (std::vector<std::uint32_t>{engine::WM_AMR_COLORSCHANGED}));
}

TEST_F(Colors, StoredValuesWinAndSavingWritesAllPairs) {
    reg.WriteInteger(kColorsKey, "ForeColor34", 0x123456);
    reg.WriteInteger(kColorsKey, "BackColor5", static_cast<std::int32_t>(clInfoBk));
    TAMRColors colors(&reg);
    // Each half of a pair falls back on its own: pair 34 has only a stored fore colour, pair 5
    // only a stored back colour.
    EXPECT_EQ(colors.GetColorPair(34), (TColorPair{0x123456, clWindow}));
    EXPECT_EQ(colors.GetColorPair(5), (TColorPair{clWindowText, clInfoBk}));

    std::array<TColorPair, kColorElementCount> pairs{};
    // Gives every pair distinct values, such as 37/137 for the last one, so a swapped index or
    // half would show.
    for (int i = 0; i < kColorElementCount; ++i) pairs[i] = {static_cast<TColor>(i), static_cast<TColor>(100 + i)};
    engine::TRovRegIniFile fresh(tmp.path / "fresh.ini", "\\Software\\Vantor\\1.0");
    TAMRColors saved(&fresh);
    saved.Save(pairs);
    int written = 0;
    for (int i = 0; i < kColorElementCount; ++i) {
        written += fresh.ValueExists(kColorsKey, ForeColorValueName(i)) + fresh.ValueExists(kColorsKey, BackColorValueName(i));
        EXPECT_EQ(fresh.ReadInteger(kColorsKey, "BackColor" + std::to_string(i), -1), 100 + i);
    }
    // 38 pairs with two values each.
    EXPECT_EQ(written, 76);
    saved.Load();
    EXPECT_EQ(saved.GetColorPair(37), (TColorPair{37, 137}));
}

TEST_F(Colors, LoadHandsThePairsToTheStylesAndReadersOnOtherThreadsSeeWholePairs) {
    int applied = 0;
    ApplyColorsToStyles = [&](const std::array<TColorPair, kColorElementCount>&) { ++applied; };
    TAMRColors colors(&reg);
    EXPECT_EQ(applied, 1);

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            // Pair 18 has no stored value at first, so the check below skips the default fore
            // colour, where the sum rule does not hold.
            const TColorPair p = colors.GetColorPair(18);
            // Fore and back are written together: 1/101 or 2/102, never mixed.
            if (p.fore != clWindowText && p.back != p.fore + 100) ++torn;
        }
    });
    for (int round = 0; round < 200; ++round) {
        const TColor v = 1 + static_cast<TColor>(round % 2);
        // The store holds a mixed pair between these two writes. That is harmless to the reader,
        // which sees only what Load publishes afterwards.
        reg.WriteInteger(kColorsKey, "ForeColor18", static_cast<std::int32_t>(v));
        reg.WriteInteger(kColorsKey, "BackColor18", static_cast<std::int32_t>(v + 100));
        colors.Load();
    }
    // The reader loops until this is set, so it must come before join.
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    // One call from the constructor plus 200 from the rounds.
    EXPECT_EQ(applied, 201);
    // The hook captures the local applied by reference and must not outlive this test.
    ApplyColorsToStyles = nullptr;
}
