#include "chat/uChatPictures.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <map>

namespace {
constexpr int kSize = 24;

QPixmap Blank() {
    QPixmap p(kSize, kSize);
    p.fill(Qt::transparent);
    return p;
}

// A smiley picture built into the program, scaled into the button's square.
QPixmap Smiley(const char* name) {
    QPixmap source(QStringLiteral(":/chat/pictures/") + QString::fromLatin1(name));
    QPixmap p = Blank();
    if (source.isNull())
        return p;
    QPainter painter(&p);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap scaled = source.scaled(kSize - 2, kSize - 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.drawPixmap((kSize - scaled.width()) / 2, (kSize - scaled.height()) / 2, scaled);
    return p;
}

// A small badge in the lower right corner: a plus (add) or a cross (end).
QPixmap WithBadge(QPixmap p, QColor color, bool plus) {
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const QRectF badge(kSize - 11, kSize - 11, 10, 10);
    painter.drawEllipse(badge);
    painter.setPen(QPen(Qt::white, 2));
    const QPointF c = badge.center();
    if (plus) {
        painter.drawLine(QPointF(c.x() - 3, c.y()), QPointF(c.x() + 3, c.y()));
        painter.drawLine(QPointF(c.x(), c.y() - 3), QPointF(c.x(), c.y() + 3));
    } else {
        painter.drawLine(QPointF(c.x() - 2.5, c.y() - 2.5), QPointF(c.x() + 2.5, c.y() + 2.5));
        painter.drawLine(QPointF(c.x() - 2.5, c.y() + 2.5), QPointF(c.x() + 2.5, c.y() - 2.5));
    }
    return p;
}

QPixmap Document() {
    QPixmap p = Blank();
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath page;
    page.moveTo(5, 2);
    page.lineTo(14, 2);
    page.lineTo(19, 7);
    page.lineTo(19, 22);
    page.lineTo(5, 22);
    page.closeSubpath();
    painter.setPen(QPen(QColor(0x55, 0x6b, 0x8d), 1.2));
    painter.setBrush(Qt::white);
    painter.drawPath(page);
    painter.drawLine(QPointF(14, 2), QPointF(14, 7));
    painter.drawLine(QPointF(14, 7), QPointF(19, 7));
    painter.setPen(QPen(QColor(0x9a, 0xa8, 0xbd), 1));
    for (int y = 11; y <= 18; y += 3)
        painter.drawLine(QPointF(8, y), QPointF(16, y));
    // The arrow: the file goes out.
    painter.setPen(QPen(QColor(0x2f, 0xb3, 0x44), 2.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(11, 15), QPointF(21, 15));
    painter.drawLine(QPointF(17, 11.5), QPointF(21, 15));
    painter.drawLine(QPointF(17, 18.5), QPointF(21, 15));
    return p;
}

QPixmap Letter(QColor color) {
    QPixmap p = Blank();
    QPainter painter(&p);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("Serif"));
    font.setPixelSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, QStringLiteral("A"));
    return p;
}

QPixmap Colours(QColor letter) {
    QPixmap p = Blank();
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colours[] = {QColor(0xd9, 0x3b, 0x3b), QColor(0xf0, 0xa0, 0x30), QColor(0x2f, 0xb3, 0x44),
                              QColor(0x3d, 0x7b, 0xd9)};
    for (int i = 0; i < 4; ++i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours[i]);
        painter.drawRoundedRect(QRectF(2 + i * 5, 17, 5, 5), 1, 1);
    }
    QFont font(QStringLiteral("Serif"));
    font.setPixelSize(15);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(letter);
    painter.drawText(QRect(0, 0, kSize, 17), Qt::AlignCenter, QStringLiteral("A"));
    return p;
}

QPixmap Landscape() {
    QPixmap p = Blank();
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(2, 4, 20, 16);
    painter.setPen(QPen(QColor(0x55, 0x6b, 0x8d), 1.2));
    painter.setBrush(QColor(0xbf, 0xdc, 0xf5));
    painter.drawRect(frame);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xf5, 0xc5, 0x2e));
    painter.drawEllipse(QRectF(15, 6.5, 4.5, 4.5));
    QPainterPath hills;
    hills.moveTo(2.6, 19.4);
    hills.lineTo(2.6, 15);
    hills.quadTo(8, 9, 13, 15);
    hills.quadTo(17, 12, 21.4, 16);
    hills.lineTo(21.4, 19.4);
    hills.closeSubpath();
    painter.setBrush(QColor(0x4c, 0xa8, 0x4a));
    painter.drawPath(hills);
    return p;
}

QPixmap Draw(TChatPictureKind kind) {
    switch (kind) {
    case TChatPictureKind::cpWebcam:
        return Smiley("camera.gif");
    case TChatPictureKind::cpViewWebcam:
        return Smiley("film.gif");
    case TChatPictureKind::cpCall:
        return Smiley("phone.gif");
    case TChatPictureKind::cpHangUp:
        return WithBadge(Smiley("phone.gif"), QColor(0xd9, 0x3b, 0x3b), false);
    case TChatPictureKind::cpSendFile:
        return Document();
    case TChatPictureKind::cpSpeaker:
        return Smiley("note.gif");
    case TChatPictureKind::cpIgnore:
        return Smiley("stop.gif");
    case TChatPictureKind::cpAddUser:
        return WithBadge(Smiley("person.gif"), QColor(0x2f, 0xb3, 0x44), true);
    case TChatPictureKind::cpProfile:
        return Smiley("person.gif");
    case TChatPictureKind::cpHelp:
        return Smiley("question.gif");
    case TChatPictureKind::cpHistory:
        return Smiley("clock.gif");
    case TChatPictureKind::cpMyFont:
        return Letter(QColor(0x20, 0x20, 0x20));
    case TChatPictureKind::cpUserFont:
        return Letter(QColor(0x1f, 0x4f, 0xd0));
    case TChatPictureKind::cpMyColor:
        return Colours(QColor(0x20, 0x20, 0x20));
    case TChatPictureKind::cpUserColor:
        return Colours(QColor(0x1f, 0x4f, 0xd0));
    case TChatPictureKind::cpBackground:
        return Landscape();
    case TChatPictureKind::cpSmilies:
        return Smiley("smile.gif");
    }
    return Blank();
}
} // namespace

QIcon ChatPicture(TChatPictureKind kind) {
    // The pictures live in a static library: its resources are registered by hand, once.
    static const bool registered = [] {
        Q_INIT_RESOURCE(uChatPictures);
        return true;
    }();
    (void)registered;
    // Drawn once per kind (user-interface thread only): every chat frame shows the same pictures.
    static std::map<TChatPictureKind, QIcon> drawn;
    auto it = drawn.find(kind);
    if (it == drawn.end())
        it = drawn.emplace(kind, QIcon(Draw(kind))).first;
    return it->second;
}
