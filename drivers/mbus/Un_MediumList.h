// The medium codes of the meter setup dialogs: their names and the medium
// list of a concentrator query. Qt widgets; main thread only.
#pragma once

#include <cstdint>
#include <string>

class QComboBox;

namespace medium {

// "Unknown", "Energy", ... for a medium code; "Unknown (New?)" beyond 30.
std::string MediumCodeName(std::int32_t code);

// The empty item (no medium) and the media a concentrator query can name;
// the one of the code is selected, the empty item for another.
void FillMediumList(QComboBox* list, std::int32_t code);
std::int32_t SelectedMedium(const QComboBox* list);

}  // namespace medium
