// The windows show counter values through the engine's one rendering, so a
// list, an editor page and an exported file give the same text.
#pragma once

#include "host/engine/export/Un_ValueToText.h"

namespace ui {

using engine::BoolToText;
using engine::ValueToText;

}  // namespace ui
