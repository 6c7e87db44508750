// The medium list of a concentrator query in the meter setup dialogs, named
// by mrapi::MediumCodeName. Qt widgets; main thread only.
#pragma once

#include <cstdint>

class QComboBox;

namespace medium {

// The empty item (no medium) and the media a concentrator query can name;
// the one of the code is selected, the empty item for another.
void FillMediumList(QComboBox* list, std::int32_t code);
std::int32_t SelectedMedium(const QComboBox* list);

}  // namespace medium
