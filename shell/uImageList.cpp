#include "shell/uImageList.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>

namespace {

enum class TShape { Circle, Square, Diamond, Folder, Person, Envelope };

struct TPicture {
    TShape Shape;
    QRgb Fill;
    char Mark; // drawn over the shape: ' ' none, '-' bar (do not disturb), 'z' clock, '?' unknown
};

constexpr QRgb kOnline = 0x2fb344, kShort = 0xb5cc2e, kAway = 0xf0a030, kDnd = 0xd93b3b, kOffline = 0x9a9a9a,
               kInvisible = 0xdadada, kConnect = 0x3d7bd9, kSender = 0xa85bd6, kFolder = 0xe8c15a;

// Index -> picture; the meaning of each index is fixed by the buddy list.
const std::array<TPicture, TvImageCount> kPictures = {{
    {TShape::Folder, kFolder, ' '},     // 0 group
    {TShape::Circle, kSender, '-'},     // 1 pay-chat sender, not available
    {TShape::Circle, kSender, ' '},     // 2 pay-chat sender, available
    {TShape::Circle, kOffline, ' '},    // 3 Colvane offline
    {TShape::Circle, kOnline, ' '},     // 4 online
    {TShape::Circle, kShort, 'z'},      // 5 short away
    {TShape::Circle, kAway, 'z'},       // 6 away
    {TShape::Circle, kDnd, '-'},        // 7 do not disturb
    {TShape::Circle, kInvisible, ' '},  // 8 invisible (shown as offline)
    {TShape::Circle, kInvisible, 'i'},  // 9 invisible, seen by staff
    {TShape::Square, kOffline, ' '},    // 10 ICQ offline
    {TShape::Square, kOnline, ' '},     // 11 ICQ online
    {TShape::Square, kShort, 'z'},      // 12 ICQ short away
    {TShape::Square, kAway, 'z'},       // 13 ICQ away
    {TShape::Square, kDnd, '-'},        // 14 ICQ do not disturb
    {TShape::Square, kDnd, ' '},        // 15 ICQ occupied
    {TShape::Square, kInvisible, ' '},  // 16 ICQ invisible
    {TShape::Square, kConnect, ' '},    // 17 ICQ connecting
    {TShape::Diamond, kOffline, ' '},   // 18 MSN offline
    {TShape::Diamond, kOnline, ' '},    // 19 MSN online
    {TShape::Diamond, kAway, 'z'},      // 20 MSN away
    {TShape::Diamond, kDnd, '-'},       // 21 MSN busy
    {TShape::Diamond, kShort, 'z'},     // 22 MSN out for lunch
    {TShape::Diamond, kAway, '-'},      // 23 MSN on the phone
    {TShape::Diamond, kInvisible, ' '}, // 24 MSN appears offline
    {TShape::Diamond, kConnect, ' '},   // 25 MSN connecting
    {TShape::Circle, kOffline, ' '},    // 26 all networks offline
    {TShape::Circle, kOnline, ' '},     // 27 all online
    {TShape::Circle, kShort, 'z'},      // 28 all short away
    {TShape::Circle, kAway, 'z'},       // 29 all away
    {TShape::Circle, kDnd, '-'},        // 30 all do not disturb
    {TShape::Circle, kInvisible, ' '},  // 31 all invisible
    {TShape::Circle, kConnect, ' '},    // 32 connecting
    {TShape::Person, kOffline, ' '},    // 33 no avatar picture
    {TShape::Envelope, kConnect, ' '},  // 34 new message
}};

QPixmap Draw(const TPicture& p, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill(p.Fill);
    painter.setPen(QPen(fill.darker(160), size / 16.0));
    painter.setBrush(fill);
    const QRectF r(size * 0.12, size * 0.12, size * 0.76, size * 0.76);
    switch (p.Shape) {
    case TShape::Circle:
        painter.drawEllipse(r);
        break;
    case TShape::Square:
        painter.drawRoundedRect(r, size * 0.12, size * 0.12);
        break;
    case TShape::Diamond: {
        QPainterPath path;
        path.moveTo(r.center().x(), r.top());
        path.lineTo(r.right(), r.center().y());
        path.lineTo(r.center().x(), r.bottom());
        path.lineTo(r.left(), r.center().y());
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    case TShape::Folder:
        painter.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.2, r.width(), r.height() * 0.7), 2,
                                2);
        break;
    case TShape::Person:
        painter.drawEllipse(QRectF(size * 0.35, size * 0.1, size * 0.3, size * 0.3));
        painter.drawRoundedRect(QRectF(size * 0.2, size * 0.45, size * 0.6, size * 0.45), size * 0.2,
                                size * 0.2);
        break;
    case TShape::Envelope:
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(r.left(), r.top() + r.height() * 0.15, r.width(), r.height() * 0.7));
        painter.drawLine(QPointF(r.left(), r.top() + r.height() * 0.15), r.center());
        painter.drawLine(QPointF(r.right(), r.top() + r.height() * 0.15), r.center());
        break;
    }
    painter.setPen(QPen(Qt::white, size / 9.0, Qt::SolidLine, Qt::RoundCap));
    switch (p.Mark) {
    case '-':
        painter.drawLine(QPointF(size * 0.32, size * 0.5), QPointF(size * 0.68, size * 0.5));
        break;
    case 'z':
        painter.drawLine(QPointF(size * 0.5, size * 0.3), QPointF(size * 0.5, size * 0.52));
        painter.drawLine(QPointF(size * 0.5, size * 0.52), QPointF(size * 0.66, size * 0.62));
        break;
    case 'i':
        painter.setPen(QPen(QColor(kOffline).darker(150), size / 9.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(size * 0.5, size * 0.42), QPointF(size * 0.5, size * 0.68));
        painter.drawPoint(QPointF(size * 0.5, size * 0.3));
        break;
    default:
        break;
    }
    return pixmap;
}

QIcon MakeIcon(const TPicture& p) {
    QIcon icon;
    for (const int size : {16, 24, 32})
        icon.addPixmap(Draw(p, size));
    return icon;
}

} // namespace

QIcon TvImage(int index) {
    static std::array<QIcon, TvImageCount> cache;
    if (index < 0 || index >= TvImageCount)
        return {};
    if (cache[static_cast<size_t>(index)].isNull())
        cache[static_cast<size_t>(index)] = MakeIcon(kPictures[static_cast<size_t>(index)]);
    return cache[static_cast<size_t>(index)];
}

QIcon TrayImage(int index) {
    return TvImage(index == 1 ? 4 : 3);
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x3d7bd9));
        painter.drawEllipse(QRectF(size * 0.05, size * 0.05, size * 0.9, size * 0.9));
        painter.setBrush(QColor(0x2fb344));
        painter.drawEllipse(QRectF(size * 0.45, size * 0.45, size * 0.45, size * 0.45));
        icon.addPixmap(pixmap);
    }
    return icon;
}
