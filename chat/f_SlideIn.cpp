/*
 * Builds and drives one slide-in window. The constructor lays out fixed-size controls and copies
 * the manager's settings; SetKind fills the texts and shows Yes/No only for kinds that take an
 * answer; ShowSlideIn places the window at the taskbar edge and starts growing it. TimScroll grows
 * it until it reaches TargetGeometry, TimExit waits for the display time, and TimScrollOut shrinks
 * it until it closes. While it moves, a grabbed picture of pan_Border is painted instead of the
 * live controls. Answer, Free and closeEvent share FFreeable and FFreed, so the manager is told
 * once and the window is deleted once.
 */
#include "chat/f_SlideIn.h"

#include "chat/uChatTexts.h"
#include "chat/uSlideInManager.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {

// Plain text format, so a name is never read as markup. The label ignores the mouse, so a click on
// the text falls through to the window's own mouseReleaseEvent.
QLabel* PlainLabel(QWidget* parent, const char* name, const QRect& at) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(at);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Created hidden; SetKind shows it only for kinds that take an answer. Its border is the fill
// colour made darker by darker(140).
QPushButton* AnswerButton(QWidget* parent, const char* name, const QRect& at, const QColor& colour) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(at);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %2;"
                                         " border-radius: 3px; font-weight: bold; }")
                              .arg(colour.name(), colour.darker(140).name()));
    button->hide();
    return button;
}

// The first "[$NAME]" and "[$FILE]" of a text take the name and the file name. Both are someone
// else's text: they are put in as they are and never searched for placeholders themselves.
QString WithName(const QString& text, const QString& name, const QString& file = QString()) {
    const QString placeholders[] = {QStringLiteral("[$NAME]"), QStringLiteral("[$FILE]")};
    const QString values[] = {name, file};
    // A null file means "[$FILE]" is not looked for at all and stays in the text. Trace: "[$NAME]
    // sends [$FILE]" with "Bo" and "x" gives at = {0, 14}. The first round appends "Bo" and sets
    // from = 7; the second appends " sends x" and sets from = 21; the result is "Bo sends x".
    qsizetype at[] = {text.indexOf(placeholders[0]), file.isNull() ? -1 : text.indexOf(placeholders[1])};
    QString result;
    qsizetype from = 0;
    while (true) {
        int next = -1;
        // Picks whichever unused placeholder starts first at or after from. Setting at[next] to -1
        // below makes each placeholder replaceable only once.
        for (int i = 0; i < 2; ++i)
            if (at[i] >= from && (next < 0 || at[i] < at[next]))
                next = i;
        if (next < 0)
            break;
        result += text.mid(from, at[next] - from) + values[next];
        from = at[next] + placeholders[next].size();
        at[next] = -1;
    }
    return result + text.mid(from);
}

} // namespace

// Tool, frameless, always on top and refusing focus, so it never steals the keyboard from the
// active window.
TfrmSlideIn::TfrmSlideIn(TSlideInManager& manager)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      FManager(manager) {
    setObjectName(QStringLiteral("frmSlideIn"));
    setWindowTitle(QStringLiteral("Colvane"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // No delete on close: Free tells the manager first and then deletes with deleteLater.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    resize(186, 129);

    pan_Border = new QFrame(this);
    pan_Border->setObjectName(QStringLiteral("pan_Border"));
    pan_Border->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pan_Border->setGeometry(0, 0, 186, 129);
    imgGradient = new QLabel(pan_Border);
    imgGradient->setObjectName(QStringLiteral("imgGradient"));
    imgGradient->setGeometry(1, 1, 184, 127);
    imgGradient->setAttribute(Qt::WA_TransparentForMouseEvents);

    lab_Caption = PlainLabel(pan_Border, "lab_Caption", QRect(6, 2, 150, 15));
    lab_Caption->setText(QStringLiteral("Colvane"));
    QFont caption(QStringLiteral("Verdana"));
    caption.setPixelSize(13);
    caption.setBold(true);
    lab_Caption->setFont(caption);
    lab_Caption->setStyleSheet(QStringLiteral("color: white;"));
    lin_Caption = new QFrame(pan_Border);
    lin_Caption->setObjectName(QStringLiteral("lin_Caption"));
    lin_Caption->setGeometry(4, 18, 178, 1);
    lin_Caption->setStyleSheet(QStringLiteral("background: white;"));
    lin_Caption->setAttribute(Qt::WA_TransparentForMouseEvents);

    sbClose = new QToolButton(pan_Border);
    sbClose->setObjectName(QStringLiteral("sbClose"));
    // Right-aligned: 186 - 14 - 4 puts the close button at x = 168, 4 pixels in from the edge.
    sbClose->setGeometry(186 - 14 - 4, 2, 14, 14);
    sbClose->setText(QStringLiteral("x"));
    sbClose->setAutoRaise(true);
    sbClose->setFocusPolicy(Qt::NoFocus);
    sbClose->setStyleSheet(QStringLiteral("QToolButton { color: white; font-weight: bold; border: none; }"
                                          " QToolButton:hover { background: rgba(255,255,255,60); }"));
    connect(sbClose, &QToolButton::clicked, this, [this] { close(); });

    sha_Rec = new QFrame(pan_Border);
    sha_Rec->setObjectName(QStringLiteral("sha_Rec"));
    sha_Rec->setGeometry(7, 23, 52, 52);
    sha_Rec->setStyleSheet(QStringLiteral("QFrame { border: 1px solid #606060; background: white; }"));
    sha_Rec->setAttribute(Qt::WA_TransparentForMouseEvents);
    imgPic = new QLabel(pan_Border);
    imgPic->setObjectName(QStringLiteral("imgPic"));
    imgPic->setGeometry(8, 24, 50, 50);
    imgPic->setScaledContents(true);
    imgPic->setPixmap(DefaultPicture());

    lab_HeadLine = PlainLabel(pan_Border, "lab_HeadLine", QRect(64, 23, 113, 40)); // three lines
    lab_HeadLine->setWordWrap(true);
    lab_HeadLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lab_Text = PlainLabel(pan_Border, "lab_Text", QRect(64, 64, 113, 57));
    lab_Text->setWordWrap(true);
    lab_Text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Small type, so a headline with a long name still fits its three lines.
    QFont small = font();
    small.setPixelSize(11);
    lab_HeadLine->setFont(small);
    small.setBold(true);
    lab_Text->setFont(small);

    cmdYes = AnswerButton(pan_Border, "cmdYes", QRect(12, 78, 41, 21), QColor(0x2E, 0x9E, 0x3E));
    cmdNo = AnswerButton(pan_Border, "cmdNo", QRect(12, 100, 41, 21), QColor(0xC8, 0x32, 0x32));
    // Without an OnYes callback the click does nothing and the slide-in stays up.
    connect(cmdYes, &QPushButton::clicked, this, [this] {
        if (FManager.OnYes)
            Answer([this] { FManager.OnYes(*this, FKind, ContactKey, ContactNetwork); });
    });
    connect(cmdNo, &QPushButton::clicked, this, [this] {
        if (FManager.OnNo)
            Answer([this] { FManager.OnNo(*this, FKind, ContactKey, ContactNetwork); });
    });

    // The timers are children of the window and none is started here. TimExit keeps 10 seconds
    // until SetDisplayTime changes it.
    const auto timer = [this](const char* name, int interval) {
        auto* t = new QTimer(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setInterval(interval);
        return t;
    };
    TimScroll = timer("TimScroll", 25);
    TimExit = timer("TimExit", 10000);
    TimScrollOut = timer("TimScrollOut", 25);
    connect(TimScroll, &QTimer::timeout, this, [this] { ScrollStep(); });
    connect(TimExit, &QTimer::timeout, this, [this] { ExitTimer(); });
    connect(TimScrollOut, &QTimer::timeout, this, [this] { ScrollOutStep(); });

    // The manager's settings at the time the slide-in is made.
    FFullSize = QSize(manager.SlideWidth, manager.SlideHeight);
    FStep = manager.Step;
    FMarginX = manager.MarginX;
    FMarginY = manager.MarginY;
    FStartColor = manager.StartColor;
    FEndColor = manager.EndColor;
    FGradientVertical = manager.GradientVertical;
    FBitmapMode = manager.BitmapMode;
    FMonitor = manager.Monitor;
}

TfrmSlideIn::~TfrmSlideIn() = default;

// A filled circle above a rounded rectangle on a light background, at imgPic's 50x50. The
// rectangle runs past the bottom edge, so only its upper part is drawn.
QPixmap TfrmSlideIn::DefaultPicture() {
    QPixmap picture(50, 50);
    picture.fill(QColor(0xE8, 0xEC, 0xF2));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x9A, 0xA8, 0xBC));
    painter.drawEllipse(QRectF(16, 7, 18, 18));
    QPainterPath body;
    body.addRoundedRect(QRectF(8, 28, 34, 30), 14, 14);
    painter.drawPath(body);
    return picture;
}

// Reads DisplayName, ChangeKind and OfferedFile, so those must be set first. answers starts true:
// the cam, call and file kinds, and any unknown kind, show Yes and No. Status and message hide
// them.
void TfrmSlideIn::SetKind(int kind) {
    FKind = kind;
    imgPic->setToolTip(ChatMessage("SLIDE_IN_PROFILPIC_COMING_SOON", "Profil-Picutures supported soon"));
    cmdYes->setText(ChatMessage("SLIDE_IN_YES_BUTTON_CAPTION", "&Yes"));
    cmdYes->setToolTip(ChatMessage("SLIDE_IN_YES_BUTTON_HINT", "Accept"));
    cmdNo->setText(ChatMessage("SLIDE_IN_NO_BUTTON_CAPTION", "&No"));
    cmdNo->setToolTip(ChatMessage("SLIDE_IN_NO_BUTTON_HINT", "Deny"));
    sbClose->setToolTip(ChatMessage("SLIDE_IN_CLOSE_BUTTON_HINT", "Close"));
    bool answers = true;
    switch (kind) {
    case SlideInStatus:
        answers = false;
        // ChangeKind 2 and 3 choose the signed-in and signed-out headlines; any other value gives
        // the plain status-change headline.
        if (ChangeKind == 2)
            lab_HeadLine->setText(WithName(
                ChatMessage("SLIDE_IN_USERSTATUS_CHANGED_NEW_ONLINE", "[$NAME] just signed in, status :"),
                DisplayName));
        else if (ChangeKind == 3)
            lab_HeadLine->setText(WithName(
                ChatMessage("SLIDE_IN_USERSTATUS_CHANGED_NEW_OFFLINE", "[$NAME] just signed out, status :"),
                DisplayName));
        else
            lab_HeadLine->setText(WithName(
                ChatMessage("SLIDE_IN_USERSTATUS_CHANGED", "New status of [$NAME] is :"), DisplayName));
        break;
    case SlideInMessage:
        answers = false;
        lab_HeadLine->setText(
            WithName(ChatMessage("SLIDE_IN_RECEIVE_NEW_MSG", "[$NAME] says: "), DisplayName));
        break;
    case SlideInCamInvite:
        // The answering kinds clear the headline and put the whole question in lab_Text.
        lab_HeadLine->clear();
        lab_Text->setText(WithName(
            ChatMessage("SLIDE_IN_RECEIVE_CAMINVITE", "[$NAME]  invits you to his/her webcam, accept ?"),
            DisplayName));
        break;
    case SlideInCamRequest:
        lab_HeadLine->clear();
        lab_Text->setText(
            WithName(ChatMessage("SLIDE_IN_RECEIVE_ASK4CAM", "[$NAME] request your webcam, allow access ?"),
                     DisplayName));
        break;
    case SlideInCall:
        lab_HeadLine->clear();
        lab_Text->setText(WithName(
            ChatMessage("SLIDE_IN_RECEIVE_PHONECALL", "Call from [$NAME], accept call ?"), DisplayName));
        break;
    case SlideInFile: {
        lab_HeadLine->clear();
        const QString text =
            ChatMessage("SLIDE_IN_RECEIVE_ASK4FILE", "[$NAME] want to send you a file([$FILE]), accept ?");
        lab_Text->setText(
            WithName(text, DisplayName, OfferedFile.isNull() ? QStringLiteral("") : OfferedFile));
        // Raises the top of lab_Text by 20 pixels (64 to 44) into the cleared headline area,
        // giving the longer file question more room.
        lab_Text->setGeometry(lab_Text->geometry().adjusted(0, -20, 0, 0));
        break;
    }
    default:
        break;
    }
    cmdYes->setVisible(answers);
    cmdNo->setVisible(answers);
}

void TfrmSlideIn::SetDisplayTime(int seconds) {
    // Seconds to milliseconds; ScrollStep starts TimExit once the window is fully out.
    TimExit->setInterval(seconds * 1000);
}

void TfrmSlideIn::SetText(const QString& text) {
    // Setting an unchanged text is skipped, which spares a relayout and repaint.
    if (lab_Text->text() != text)
        lab_Text->setText(text);
}

QRect TfrmSlideIn::TargetGeometry() const {
    // Uses the edge, work area and stack position read in ShowSlideIn, so it gives the final place
    // only after that call.
    return SlideInTarget(FEdge, FWorkArea, FFullSize, FMarginX, FMarginY, FStackPos);
}

// Without a manager picture, draws one line per row (FGradientVertical 1) or per column, blending
// from FStartColor at 0 to FEndColor at lines - 1. For 127 rows that is r = 0..126. With a
// picture: mode 0 draws it unscaled at the top left, mode 2 stretches it, and any other mode tiles
// it.
void TfrmSlideIn::PaintBackground() {
    const QSize size = imgGradient->size();
    QPixmap picture(size);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    if (FManager.Background.isNull()) {
        const int lines = FGradientVertical == 1 ? size.height() : size.width();
        for (int r = 0; r < lines; ++r) {
            painter.setPen(GradientColor(FStartColor, FEndColor, r, lines - 1));
            if (FGradientVertical == 1)
                painter.drawLine(0, r, size.width() - 1, r);
            else
                painter.drawLine(r, 0, r, size.height() - 1);
        }
    } else if (FBitmapMode == 0) {
        painter.drawPixmap(0, 0, FManager.Background);
    } else if (FBitmapMode == 2) {
        painter.drawPixmap(picture.rect(), FManager.Background);
    } else {
        painter.drawTiledPixmap(picture.rect(), FManager.Background);
    }
    painter.end();
    imgGradient->setPixmap(picture);
}

void TfrmSlideIn::ShowSlideIn() {
    if (FManager.ContactPicture) {
        const QPixmap picture = FManager.ContactPicture(*this);
        if (!picture.isNull())
            imgPic->setPixmap(picture);
    }
    // Each show resets FFreeable, so a close now frees the window.
    FFreeable = true;
    FEdge = FManager.CurrentTaskbarEdge();
    FWorkArea = FManager.CurrentWorkArea();
    FStackPos = FManager.StackOffset();
    resize(FFullSize);
    pan_Border->resize(FFullSize);
    // The picture area is 2 pixels smaller than the frame on each axis. PaintBackground reads this
    // size, so it must run after these resizes.
    imgGradient->resize(FFullSize - QSize(2, 2));
    FManager.SlideInPlaced(FFullSize.height());
    PaintBackground();

    // Collapsed at the edge it grows out of.
    QRect start = TargetGeometry();
    switch (FEdge) {
    case TaskbarLeft:
        // Left: one pixel wide at the target's left side. Top: one pixel high at its top. Right:
        // the left edge is moved onto the right one. Bottom, and any other edge value: the top is
        // moved onto the bottom.
        start.setWidth(1);
        break;
    case TaskbarTop:
        start.setHeight(1);
        break;
    case TaskbarRight:
        start.setLeft(start.right());
        break;
    default:
        start.setTop(start.bottom());
        break;
    }
    setGeometry(start);
    // Sliding is switched on before show, so the first paint is already the snapshot.
    SetSliding(true);
    TimScroll->start();
    show();
}

// The grab is taken while pan_Border still stands at (0,0), before the move below. ExitTimer
// relies on this to snapshot the final look.
void TfrmSlideIn::SetSliding(bool sliding) {
    // While it slides, the window shows a picture of its controls: a step then costs one
    // picture drawn instead of every control laid out and painted again.
    if (sliding)
        FSnapshot = pan_Border->grab();
    // Moved out of sight rather than hidden: showing a dozen controls again costs more than a move.
    FSliding = sliding;
    // Ten window heights up, far above the visible area.
    pan_Border->move(0, sliding ? -10 * FFullSize.height() : 0);
    setAttribute(Qt::WA_OpaquePaintEvent, sliding); // the picture covers the whole window
    update();
}

void TfrmSlideIn::paintEvent(QPaintEvent* event) {
    // When not sliding, the window paints nothing itself; pan_Border covers it.
    if (!FSliding)
        return;
    QPainter painter(this);
    painter.drawPixmap(event->rect(), FSnapshot, event->rect());
}

// Grows by FStep a tick, and snaps to the target once the next step would reach it. With height
// 129 and step 15, the heights run 1, 16, …, 121; the ninth tick (121 + 15 ≥ 129) snaps, stops
// growing and starts TimExit. Right and bottom edges move the left or top side, so the far side
// stays fixed.
void TfrmSlideIn::ScrollStep() {
    const QRect target = TargetGeometry();
    QRect now = geometry();
    const bool horizontal = FEdge == TaskbarLeft || FEdge == TaskbarRight;
    const int size = horizontal ? now.width() : now.height();
    const int full = horizontal ? target.width() : target.height();
    if (size + FStep >= full) {
        setGeometry(target);
        TimScroll->stop();
        SetSliding(false);
        TimExit->start();
        return;
    }
    switch (FEdge) {
    case TaskbarLeft:
        now.setWidth(size + FStep);
        break;
    case TaskbarTop:
        now.setHeight(size + FStep);
        break;
    case TaskbarRight:
        now.setLeft(now.left() - FStep);
        break;
    default:
        now.setTop(now.top() - FStep);
        break;
    }
    setGeometry(now);
}

// Snapshots the current look again before shrinking, because the texts may have changed through
// SetText while it was fully out.
void TfrmSlideIn::ExitTimer() {
    TimExit->stop();
    SetSliding(true);
    TimScrollOut->start();
}

// Shrinks by FStep a tick and closes once nothing would remain. With 129 and step 15 the heights
// run 114, 99, …, 9, and the ninth tick (-6) closes.
void TfrmSlideIn::ScrollOutStep() {
    QRect now = geometry();
    const bool horizontal = FEdge == TaskbarLeft || FEdge == TaskbarRight;
    const int size = (horizontal ? now.width() : now.height()) - FStep;
    if (size <= 0) {
        TimScrollOut->stop();
        close();
        return;
    }
    switch (FEdge) {
    case TaskbarLeft:
        now.setWidth(size);
        break;
    case TaskbarTop:
        now.setHeight(size);
        break;
    case TaskbarRight:
        now.setLeft(now.left() + FStep);
        break;
    default:
        now.setTop(now.top() + FStep);
        break;
    }
    setGeometry(now);
}

// FFreeable is cleared before close(), so closeEvent does not free the window while the callback
// still uses *this and the contact fields.
void TfrmSlideIn::Answer(const std::function<void()>& callback) {
    TimExit->stop();
    FFreeable = false;
    close();
    callback();
    // Hidden windows get no second close event: free it here.
    FFreeable = true;
    Free();
}

void TfrmSlideIn::Free() {
    // Makes repeated calls from Answer and closeEvent harmless.
    if (FFreed)
        return;
    FFreed = true;
    TimScroll->stop();
    TimExit->stop();
    TimScrollOut->stop();
    hide();
    FManager.SlideInFreed(this);
    // Deleted later from the event loop, so the handler that called Free can still use the object.
    deleteLater();
}

void TfrmSlideIn::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // While sliding, the buttons are part of the picture: a click on one still answers.
    if (FSliding && event->button() == Qt::LeftButton) {
        for (QAbstractButton* button :
             {static_cast<QAbstractButton*>(cmdYes), static_cast<QAbstractButton*>(cmdNo),
              static_cast<QAbstractButton*>(sbClose)})
            if (button->isVisibleTo(pan_Border) && button->geometry().contains(event->position().toPoint())) {
                button->click();
                return;
            }
    }
    // Outside the buttons, only a left click on a status or message slide-in answers, and only
    // when OnClickSlideIn is set.
    if (event->button() != Qt::LeftButton || (FKind != SlideInStatus && FKind != SlideInMessage) ||
        !FManager.OnClickSlideIn)
        return;
    Answer([this] { FManager.OnClickSlideIn(*this, FKind, ContactKey, ContactNetwork); });
}

void TfrmSlideIn::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    TimScroll->stop();
    TimExit->stop();
    TimScrollOut->stop();
    // Closing through the close button or the shrink timer frees the window here; Answer clears
    // FFreeable to free it itself.
    if (FFreeable)
        Free();
}
