// A display that goes away (the X server ends, the connection breaks) ends
// the program as a closed main window would, with exit status 0, instead of
// the windowing library's own exit in the middle of the event loop. The loss
// is recognised by the library's warning about the broken connection; the
// shutdown then runs once on the main thread and the process ends without
// running the destructors of objects that still hold windows.
#pragma once

#include <QString>

#include <functional>

namespace ui {

// Whether a warning of the windowing library reports a lost display.
bool IsDisplayLostMessage(const QString& message);

// Installs the watch (after the application object exists); shutDown runs on
// the main thread. Other messages go to the handler that was installed before.
void WatchForLostDisplay(std::function<void()> shutDown);

}  // namespace ui
