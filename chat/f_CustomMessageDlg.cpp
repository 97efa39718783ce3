/*
 * Builds TfrmMessage, a top-level notice window, and the functions that create, centre and show
 * one. The constructor makes the labels, three hidden pictures and a button that closes the
 * window. Prepare must run before the window is shown, because it picks the visible picture and
 * lays out every child against a size it computes from the text. ShowMessageBoxAt creates,
 * prepares, centres and shows the window; the two public functions only choose the rectangle it is
 * centred on.
 */
#include "chat/f_CustomMessageDlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {
constexpr int kPictureSize = 32;
constexpr int kMargin = 12;
// The text starts right of the picture column: 12 + 32 + 12 = 56 pixels from the left edge.
constexpr int kTextLeft = kMargin + kPictureSize + 12;
} // namespace

// Example: a widest line of 200 px keeps the minimum width of 340, while 300 px gives 405. Three
// lines of 16 px give a height of 133.
QSize MessageWindowSize(int widestLine, int lineHeight, int lineCount) {
    const int width = widestLine < 235 ? 340 : widestLine + 105;
    return {width, lineHeight * lineCount + 85};
}

TfrmMessage::TfrmMessage(QWidget* owner) : QWidget(nullptr, Qt::Window) {
    setObjectName(QStringLiteral("frmMessage"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(535, 90);

    lab_Message = new QLabel(this);
    lab_Message->setObjectName(QStringLiteral("lab_Message"));
    lab_Message->setFont(QFont(QStringLiteral("MS Reference Sans Serif")));
    lab_Message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lab_Message->setTextFormat(Qt::PlainText);
    // An address or an error code in a message can be copied.
    lab_Message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lab_Message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    lab_MsgTime = new QLabel(this);
    lab_MsgTime->setObjectName(QStringLiteral("lab_MsgTime"));
    QFont small(QStringLiteral("Small Fonts"));
    small.setPixelSize(7 + 2); // 7 px of the original face read too small in scalable fonts
    lab_MsgTime->setFont(small);
    lab_MsgTime->setAlignment(Qt::AlignRight | Qt::AlignBottom);

    // All pictures share one spot at the margin and start hidden; Prepare shows one of them.
    auto picture = [this](const char* name, QStyle::StandardPixmap which) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        label->setPixmap(style()->standardIcon(which).pixmap(kPictureSize, kPictureSize));
        label->setGeometry(kMargin, kMargin, kPictureSize, kPictureSize);
        label->hide();
        return label;
    };
    Img_Information = picture("Img_Information", QStyle::SP_MessageBoxInformation);
    Img_Warning = picture("Img_Warning", QStyle::SP_MessageBoxWarning);
    Img_Error = picture("Img_Error", QStyle::SP_MessageBoxCritical);

    cmd_OK = new QPushButton(tr("&Ok"), this);
    cmd_OK->setObjectName(QStringLiteral("cmd_OK"));
    cmd_OK->setDefault(true);
    connect(cmd_OK, &QPushButton::clicked, this, &QWidget::close);

    // Parentless for its own taskbar button; it still goes with the window that showed it.
    if (owner)
        connect(owner, &QObject::destroyed, this, &QWidget::close);
}

void TfrmMessage::Prepare(int kind, const QString& text, const QDateTime& when) {
    // Any kind other than 1 or 2, for example 7, is shown as information.
    FKind = kind == mkWarning || kind == mkError ? kind : mkInformation;
    lab_MsgTime->setText(when.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    Img_Warning->move(Img_Warning->x(), Img_Information->y());
    Img_Error->move(Img_Error->x(), Img_Information->y());

    QLabel* shown = FKind == mkWarning ? Img_Warning : FKind == mkError ? Img_Error : Img_Information;
    for (QLabel* img : {Img_Information, Img_Warning, Img_Error})
        img->setVisible(img == shown);
    setWindowTitle(FKind == mkWarning ? QStringLiteral("Colvane - Warning")
                   : FKind == mkError ? QStringLiteral("Colvane - Error")
                                      : QStringLiteral("Colvane - Information"));
    setWindowIcon(QIcon(shown->pixmap()));

    // The width comes from the widest line measured in the label's font and the height from the
    // line count, so the window fits the text without wrapping.
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QFontMetrics metrics(lab_Message->font());
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const QSize size = MessageWindowSize(widest, metrics.height(), static_cast<int>(lines.size()));
    setFixedSize(size);

    lab_Message->setText(text);
    lab_Message->setGeometry(kTextLeft, kMargin, size.width() - kTextLeft - kMargin,
                             metrics.height() * static_cast<int>(lines.size()) + 4);
    // The button is at least 75×25 pixels, centred horizontally, with its bottom 10 px above the
    // window's bottom.
    const QSize button = cmd_OK->sizeHint().expandedTo(QSize(75, 25));
    cmd_OK->setGeometry((size.width() - button.width()) / 2, size.height() - button.height() - 10,
                        button.width(), button.height());
    lab_MsgTime->setGeometry(size.width() - 130, size.height() - 18, 126, 16);
}

namespace {

TfrmMessage* ShowMessageBoxAt(int kind, const QString& text, QWidget* owner, const QRect& around) {
    auto* window = new TfrmMessage(owner);
    window->Prepare(kind, text);
    // An invalid rectangle (no screen, or no window) leaves the window where the platform places
    // it.
    if (around.isValid())
        window->move(around.center() - QPoint(window->width() / 2, window->height() / 2));
    window->show();
    return window;
}

} // namespace

TfrmMessage* ShowMessageBox(int kind, const QString& text, QWidget* owner) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return ShowMessageBoxAt(kind, text, owner, screen ? screen->availableGeometry() : QRect());
}

TfrmMessage* ShowMessageBoxOver(int kind, const QString& text, QWidget* window) {
    // The top-level window of the given widget is both the owner and the frame to centre on, so
    // the notice closes when that window is destroyed.
    QWidget* top = window ? window->window() : nullptr;
    return ShowMessageBoxAt(kind, text, top, top ? top->frameGeometry() : QRect());
}
