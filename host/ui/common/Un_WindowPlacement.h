// Where a top-level window opens: inside the available area of its screen
// (no title bar or status bar under a panel or off the screen), centred on
// the window that opened it. Main thread only.
#pragma once

#include <QRect>

class QByteArray;
class QDialog;
class QSize;
class QScreen;
class QWidget;

namespace ui {

// The rectangle of the given size moved, and shrunk when it is larger,
// so that it lies inside area.
QRect FitInside(const QRect& frame, const QRect& area);

// The available area (screen less panels) of the screen the window is on,
// or of the primary screen.
QRect AvailableArea(const QWidget* window);

// Moves and shrinks a top-level window whose frame reaches outside the
// available area so that all of it is on the screen.
void KeepInsideAvailableArea(QWidget* window);

// Puts a top-level window that is not yet shown at the centre of opener's
// frame (of the available area when there is no opener), kept inside the
// available area.
void CentreOnOpener(QWidget* window, const QWidget* opener);

// The window an opened window is centred on: the active window of the
// program, else the given fallback.
QWidget* OpeningWindow(QWidget* fallback = nullptr);

// The first placement of a main window: most of the available area,
// centred, so that its frame, menu and status bar are all on the screen.
void PlaceFirstStart(QWidget* window);

// Centres a window about to open on the program's active window (or its
// parent when none is active).
void CentreOnOpeningWindow(QWidget* window);

// One dialog of a chain the user walks through (a wizard of several
// windows): fixed at size, or larger when its contents need it, within the
// available area, centred on the opening window, so that the steps keep one
// size and place.
void FixChainStepSize(QDialog* dialog, const QSize& size);

// Restores a placement saved by saveGeometry; false (and nothing changed)
// when there is none. The window is kept inside the available area.
bool RestoreInsideAvailableArea(QWidget* window, const QByteArray& geometry);

}  // namespace ui
