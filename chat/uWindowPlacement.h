#pragma once
// Where a small window that belongs to a chat (the voice window, the smiley palette) opens: beside
// the chat window rather than wherever the window manager puts it, so the user sees at once which
// chat it belongs to. Plain geometry, no widgets.
#include <QPoint>
#include <QRect>
#include <QSize>

// The top-left corner for a window of size next to anchor (the chat window's frame) inside area
// (the screen's work area): right of the anchor when it fits there, else left of it, else at the
// area's edge with more room, overlapping the anchor. The top follows the anchor's top and stays
// inside the area. gap: the space between the two windows.
QPoint PlaceBeside(const QRect& anchor, const QSize& size, const QRect& area, int gap = 8);
