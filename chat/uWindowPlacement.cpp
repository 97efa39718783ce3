#include "chat/uWindowPlacement.h"

#include <algorithm>

QPoint PlaceBeside(const QRect& anchor, const QSize& size, const QRect& area, int gap) {
    // QRect::right() is the last pixel: the first pixel after it is right() + 1.
    const int areaEnd = area.left() + area.width();
    const int top = std::max(area.top(), std::min(anchor.top(), area.top() + area.height() - size.height()));
    const int right = anchor.left() + anchor.width() + gap;
    if (right + size.width() <= areaEnd)
        return {right, top};
    const int left = anchor.left() - gap - size.width();
    if (left >= area.left())
        return {left, top};
    const bool moreRoomRight = areaEnd - (anchor.left() + anchor.width()) >= anchor.left() - area.left();
    const int edge = moreRoomRight ? areaEnd - size.width() : area.left();
    return {std::max(area.left(), edge), top};
}
