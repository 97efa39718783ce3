#pragma once
// Where a small tool window opens beside the window it serves (the smiley palette beside its
// chat): to its right, else to its left, top edges level, always inside the screen's work area.
// Widget-free: rectangles in, a position out.
#include <QPoint>
#include <QRect>
#include <QSize>

// anchor: the served window's frame; size: the tool window's frame size; area: the work area of
// the anchor's screen. gap: pixels between the two windows.
QPoint PlaceBeside(const QRect& anchor, const QSize& size, const QRect& area, int gap = 4);
