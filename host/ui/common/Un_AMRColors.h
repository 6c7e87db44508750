// The user's colour scheme: 38 fore/back colour pairs of the list rows and
// log lines, kept per user under the settings key "Colors".
//
// A colour is a 32-bit value 0x00BBGGRR, or a system colour with the top
// byte 0xFF and the system colour's index below (window, window text).
// GetColorPair may be called from any thread (log writers of the scheduler,
// tasks and wizards take their line colours here); Load runs on the main
// thread under the write lock. This unit holds no window code, so the core
// can read the colours too; the styles module installs itself as the
// listener that re-applies the pairs after every Load.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <stdexcept>
#include <string>

namespace engine {
class TRovRegIniFile;
}

namespace ui {

using TColor = std::uint32_t;

inline constexpr TColor kSystemColorFlag = 0xFF000000u;
inline constexpr TColor clWindow = kSystemColorFlag | 5;
inline constexpr TColor clWindowText = kSystemColorFlag | 8;
inline constexpr TColor clInfoBk = kSystemColorFlag | 24;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;

inline constexpr int kColorElementCount = 38;

struct TColorElement {
    const char* caption;
    int parent;  // index of the parent element, -1 at the top
    bool editable;
    TColor defaultFore;
    TColor defaultBack;
};

// The elements in the order of their indexes.
extern const std::array<TColorElement, kColorElementCount> ColorElements;

struct TColorPair {
    TColor fore = clWindowText;
    TColor back = clWindow;
    bool operator==(const TColorPair&) const = default;
};

class EAMRColorsError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// The settings key and value names of element i.
inline constexpr const char* kColorsKey = "Colors";
std::string ForeColorValueName(int index);
std::string BackColorValueName(int index);

class TAMRColors {
public:
    // Reads the pairs at once (from AppRegistry when it exists, else defaults).
    TAMRColors();
    explicit TAMRColors(engine::TRovRegIniFile* settings);
    TAMRColors(const TAMRColors&) = delete;
    TAMRColors& operator=(const TAMRColors&) = delete;

    // Throws EAMRColorsError for an index outside 0..37.
    void GetColorPair(int index, TColor& fore, TColor& back) const;
    TColorPair GetColorPair(int index) const;

    // Reads every pair (missing values take the element's default), hands the
    // pairs to the listener under the write lock, then posts
    // WM_AMR_COLORSCHANGED to the main form.
    void Load();

    // Writes every pair to the settings; Load applies them afterwards.
    void Save(const std::array<TColorPair, kColorElementCount>& pairs);

private:
    engine::TRovRegIniFile* Settings() const;

    engine::TRovRegIniFile* settings_;
    bool useAppRegistry_;
    mutable std::shared_mutex lock_;
    std::array<TColorPair, kColorElementCount> pairs_{};
};

// Called inside every Load with the new pairs; the styles module installs it
// when it is created, before any TAMRColors exists.
using TColorsListener = std::function<void(const std::array<TColorPair, kColorElementCount>&)>;
extern TColorsListener ApplyColorsToStyles;

// The one instance while the main form lives; nullptr otherwise.
extern TAMRColors* AMRColors;

}  // namespace ui
