#pragma once
// The slide-in manager: makes the small notices that slide out of the screen edge beside the
// taskbar (a contact's status, a message, webcam, call and file requests), stacks them so that
// several show at once, and hands clicks and Yes/No answers back through three callbacks.
//
// Stacking: each new slide-in sits one slide-in height plus the gap further from the taskbar.
// The stack is only reset when a slide-in is made while none is counted as open, or when the
// taskbar moved to another edge; closing one does not move the others. Where the desktop does
// not tell its taskbar edge (the offscreen platform, Wayland), slide-ins use the bottom right.
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;
class TfrmSlideIn;

// Taskbar edges.
constexpr int TaskbarLeft = 0;
constexpr int TaskbarTop = 1;
constexpr int TaskbarRight = 2;
constexpr int TaskbarBottom = 3;

// Slide-in kinds.
constexpr int SlideInStatus = 0;
constexpr int SlideInMessage = 1;
constexpr int SlideInCamInvite = 2;
constexpr int SlideInCamRequest = 3;
constexpr int SlideInCall = 4;
constexpr int SlideInFile = 5;

// The taskbar edge the work area leaves out of the screen; bottom when it leaves nothing out.
int TaskbarEdgeFrom(const QRect& screen, const QRect& workArea);
// Where a slide-in of this size stands when fully out, stackOffset pixels along the stack.
QRect SlideInTarget(int edge, const QRect& workArea, const QSize& size, int marginX, int marginY,
                    int stackOffset);
// The gradient colour of line r of n + 1 lines from start to end (per channel, integer).
QColor GradientColor(const QColor& start, const QColor& end, int r, int n);

class TSlideInManager {
public:
    using TSlideInEvent =
        std::function<void(TfrmSlideIn& slideIn, int kind, const std::string& key, int network)>;

    // Open slide-ins belong to the manager's owner: the manager destroys those still open.
    explicit TSlideInManager(QWidget* mainWindow = nullptr);
    ~TSlideInManager();
    TSlideInManager(const TSlideInManager&) = delete;
    TSlideInManager& operator=(const TSlideInManager&) = delete;

    // A hidden, prepared slide-in, or nullptr when there is no room for one more (the caller then
    // skips the notice). The caller sets the contact data, SetKind, SetDisplayTime, optionally
    // SetText, then ShowSlideIn.
    TfrmSlideIn* NewSlideIn();
    // The whole sequence in one call: a slide-in for the contact, of the kind, shown for seconds;
    // text (the status text of a status notice) is optional. nullptr when there is no room.
    TfrmSlideIn* ShowNotice(int kind, int network, const std::string& key, const QString& displayName,
                            int seconds, int changeKind = 0, const QString& text = QString(),
                            const QString& offeredFile = QString());

    int Count() const { return FCount; }
    int StackOffset() const { return FStackOffset; }
    int TaskbarPos() const { return FTaskbarPos; }
    // Open slide-ins, oldest first.
    std::vector<TfrmSlideIn*> SlideIns() const;

    // The desktop as slide-ins see it now.
    QRect CurrentWorkArea() const;
    int CurrentTaskbarEdge() const;

    QWidget* MainWindow = nullptr;
    int Gap = 4;
    int MarginX = 16;
    int MarginY = 2;
    int Monitor = 0;
    int Step = 15;
    QColor StartColor = QColor(0x3A, 0x6E, 0xA5); // the skin's accent colour, set by the main window
    QColor EndColor = QColor(Qt::white);
    int SlideHeight = 129;
    int SlideWidth = 186;
    int GradientVertical = 1;
    int BitmapMode = 1; // 0 once at the top left, 1 tiled, 2 stretched
    QPixmap Background; // while empty the gradient is drawn

    TSlideInEvent OnClickSlideIn;
    TSlideInEvent OnYes;
    TSlideInEvent OnNo;

    // The contact's picture (the buddy list's avatar or profile picture); a null picture leaves
    // the built-in one. Set by the main window.
    std::function<QPixmap(const TfrmSlideIn& slideIn)> ContactPicture;
    // The skin's accent colour now; when set, each new slide-in starts its gradient there.
    std::function<QColor()> AccentColor;
    // The desktop; the main window's defaults read the primary screen. Tests set their own.
    std::function<QRect()> WorkArea;
    std::function<int()> TaskbarEdge;
    // Makes the window of a new slide-in.
    std::function<TfrmSlideIn*(TSlideInManager& manager)> CreateSlideIn;

    // Called by a slide-in that closes for good.
    void SlideInFreed(TfrmSlideIn* slideIn);
    // Moves the stack on after a slide-in took its place.
    void SlideInPlaced(int height) { FStackOffset += height + Gap; }

private:
    int FCount = 0;
    int FStackOffset = 0;
    int FTaskbarPos = 0;
    std::vector<QPointer<TfrmSlideIn>> FOpen;
};
