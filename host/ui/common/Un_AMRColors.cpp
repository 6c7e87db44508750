/*
 * Holds the colour pairs in memory and moves them to and from the settings. Load fills pairs_ from
 * the settings or the table's defaults, hands them to the listener and tells the main form.
 * GetColorPair reads them under a shared lock, so other threads may ask while Load waits its turn.
 * Save writes only to the settings and leaves pairs_ alone, so new colours show after the next
 * Load.
 */
#include "host/ui/common/Un_AMRColors.h"

#include "host/engine/base/Un_Messages.h"
#include "host/engine/settings/Un_Registry.h"

#include <mutex>

namespace ui {

TAMRColors* AMRColors = nullptr;
TColorsListener ApplyColorsToStyles;

// A row's position is its index: GetColorPair, the parent numbers and the stored value names all
// rely on it. Inserting or moving a row would shift the parents and attach colours users have
// saved to other elements. Rows with parent 21 belong to "Channels", those with 26 to "Tasks".
const std::array<TColorElement, kColorElementCount> ColorElements = {{
    {"Meters", -1, false, clWindowText, clWindow},
    {"Active", 0, true, clWindowText, clWindow},
    {"Inactive", 0, true, clGray, clWindow},
    {"Meter error", 0, true, clRed, clWindow},
    {"Channel error", 0, true, clFuchsia, clWindow},
    {"Meter readings", -1, true, clWindowText, clWindow},
    {"Events", -1, false, clWindowText, clWindow},
    {"Channel error", 6, true, clFuchsia, clWindow},
    {"Channel info", 6, true, clWindowText, clWindow},
    {"Channel warning", 6, true, clPurple, clWindow},
    {"Meter error", 6, true, clRed, clWindow},
    {"Meter info", 6, true, clWindowText, clWindow},
    {"Meter warning", 6, true, clMaroon, clWindow},
    {"Mrapi error", 6, true, clRed, clWindow},
    {"System error", 6, true, clWindowText, clWindow},
    {"System info", 6, true, clWindowText, clWindow},
    {"System warning", 6, true, clWindowText, clWindow},
    {"Task error", 6, true, clWindowText, clWindow},
    {"Task info", 6, true, clWindowText, clWindow},
    {"Task warning", 6, true, clWindowText, clWindow},
    {"Receiver info", 6, true, clWindowText, clWindow},
    {"Channels", -1, false, clWindowText, clWindow},
    {"Active", 21, true, clWindowText, clWindow},
    {"Inactive", 21, true, clGray, clWindow},
    {"Error", 21, true, clFuchsia, clWindow},
    {"Groups", -1, true, clWindowText, clWindow},
    {"Tasks", -1, false, clWindowText, clWindow},
    {"Disabled", 26, true, clGray, clWindow},
    {"Idle", 26, true, clBlack, clWindow},
    {"Want run", 26, true, clFuchsia, clWindow},
    {"Running", 26, true, clLime, clWindow},
    {"Suspended", 26, true, clBlue, clWindow},
    {"Suspending", 26, true, clAqua, clWindow},
    {"Receivers", -1, false, clWindowText, clWindow},
    {"Running", 33, true, clLime, clWindow},
    {"Suspended", 33, true, clBlue, clWindow},
    {"Charts", -1, true, clWindowText, clWindow},
    {"Export sets", -1, true, clWindowText, clWindow},
}};

// Element 3 is stored as "ForeColor3" and "BackColor3"; another naming would leave colours already
// saved unread.
std::string ForeColorValueName(int index) { return "ForeColor" + std::to_string(index); }
std::string BackColorValueName(int index) { return "BackColor" + std::to_string(index); }

TAMRColors::TAMRColors() : settings_(nullptr), useAppRegistry_(true) {
    for (int i = 0; i < kColorElementCount; ++i)
        pairs_[i] = {ColorElements[i].defaultFore, ColorElements[i].defaultBack};
    Load();
}

// A null pointer here means defaults and no saving, not a fall back to AppRegistry. The object
// keeps the bare pointer, so the settings must outlive every Load and Save.
TAMRColors::TAMRColors(engine::TRovRegIniFile* settings) : settings_(settings), useAppRegistry_(false) {
    for (int i = 0; i < kColorElementCount; ++i)
        pairs_[i] = {ColorElements[i].defaultFore, ColorElements[i].defaultBack};
    Load();
}

engine::TRovRegIniFile* TAMRColors::Settings() const {
    // AppRegistry is looked up on each call, so one created or replaced after construction serves
    // the next Load or Save.
    return useAppRegistry_ ? engine::AppRegistry.get() : settings_;
}

void TAMRColors::GetColorPair(int index, TColor& fore, TColor& back) const {
    const TColorPair p = GetColorPair(index);
    fore = p.fore;
    back = p.back;
}

TColorPair TAMRColors::GetColorPair(int index) const {
    // Tested before the cast below, which would turn -1 into a huge index.
    if (index < 0 || index >= kColorElementCount)
        throw EAMRColorsError("Color element index out of range: " + std::to_string(index));
    std::shared_lock lock(lock_);
    // The pair is copied while the lock is held, so fore and back come from the same Load.
    return pairs_[static_cast<std::size_t>(index)];
}

void TAMRColors::Load() {
    {
        std::unique_lock lock(lock_);
        const engine::TRovRegIniFile* reg = Settings();
        for (int i = 0; i < kColorElementCount; ++i) {
            const TColorElement& e = ColorElements[static_cast<std::size_t>(i)];
            TColorPair p{e.defaultFore, e.defaultBack};
            if (reg) {
                // The settings hold signed integers, and the casts keep the bits: clWindow,
                // 0xFF000005, is stored as -16777211 and comes back unchanged.
                p.back = static_cast<TColor>(
                    reg->ReadInteger(kColorsKey, BackColorValueName(i), static_cast<std::int32_t>(e.defaultBack)));
                p.fore = static_cast<TColor>(
                    reg->ReadInteger(kColorsKey, ForeColorValueName(i), static_cast<std::int32_t>(e.defaultFore)));
            }
            pairs_[static_cast<std::size_t>(i)] = p;
        }
        // The listener runs with lock_ held for writing, so it must use the pairs it is given;
        // calling GetColorPair here would lock the same mutex twice on one thread.
        if (ApplyColorsToStyles) ApplyColorsToStyles(pairs_);
    }
    // Posted after the block has released the lock, so whoever handles the message can read the
    // new pairs.
    engine::PostMainFormMessage(engine::WM_AMR_COLORSCHANGED, 0, 0);
}

void TAMRColors::Save(const std::array<TColorPair, kColorElementCount>& pairs) {
    engine::TRovRegIniFile* reg = Settings();
    if (!reg) return;
    for (int i = 0; i < kColorElementCount; ++i) {
        reg->WriteInteger(kColorsKey, BackColorValueName(i), static_cast<std::int32_t>(pairs[i].back));
        reg->WriteInteger(kColorsKey, ForeColorValueName(i), static_cast<std::int32_t>(pairs[i].fore));
    }
}

}  // namespace ui
