#include "chat/uWindowPlacement.h"

#include <algorithm>

QPoint PlaceBeside(const QRect& anchor, const QSize& size, const QRect& area, int gap) {
    int x;
    if (anchor.right() + gap + size.width() <= area.right())
        x = anchor.right() + 1 + gap;
    else if (anchor.left() - gap - size.width() >= area.left())
        x = anchor.left() - gap - size.width();
    else // no room on either side: over the chat's right edge, still on the screen
        x = area.right() + 1 - size.width();
    int y = anchor.top();
    // Kept on the work area; a window larger than it starts at its top left.
    x = std::max(area.left(), std::min(x, area.right() + 1 - size.width()));
    y = std::max(area.top(), std::min(y, area.bottom() + 1 - size.height()));
    return {x, y};
}
