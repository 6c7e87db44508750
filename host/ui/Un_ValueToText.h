// A counter value as the windows show it, by its value type code (the low 7
// bits count; codes above 9 show the text as it is). Numbers follow the
// user's locale; dates are days since 30 Dec 1899. Main thread.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

std::string ValueToText(int valueType, const std::string& text, double number);
// "True" or "False".
std::string BoolToText(bool flag);

}  // namespace ui
