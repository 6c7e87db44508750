// The one size of the task set-up's windows (schedule, meters, export), so
// that walking from one to the next keeps the window where it was.
#pragma once

#include <QSize>

namespace wizards {

inline constexpr QSize kTaskWizardSize(820, 520);

}  // namespace wizards
