#pragma once
// Hints of menu items and actions in the status bar of a narrow window: instead of one line cut off
// at the window's edge, the hint is shown word-wrapped over the status bar's own panels, which
// come back as soon as the hint is gone.
class QMainWindow;

void InstallWrappingStatusHints(QMainWindow* window);
