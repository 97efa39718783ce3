/*
 * Places and tracks slide-in notices. NewSlideIn reads the taskbar edge and work area, through the
 * optional callbacks or the primary screen, checks room against the stack offset and creates the
 * window. The slide-in later reports its height through SlideInPlaced and its closing through
 * SlideInFreed, which move FStackOffset and FCount. FOpen holds guarded pointers, so windows
 * deleted elsewhere drop out of SlideIns and are skipped by the destructor.
 */
#include "chat/uSlideInManager.h"

#include "chat/f_SlideIn.h"
#include "platform/CaughtError.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <algorithm>

namespace {
Q_LOGGING_CATEGORY(SlideInLog, "colvane.chat.slidein")
}

int TaskbarEdgeFrom(const QRect& screen, const QRect& workArea) {
    // The first side where the work area falls short of the screen wins, e.g. a work area starting
    // at y 40 on a screen starting at 0 gives TaskbarTop.
    if (workArea.left() > screen.left())
        return TaskbarLeft;
    if (workArea.top() > screen.top())
        return TaskbarTop;
    if (workArea.right() < screen.right())
        return TaskbarRight;
    return TaskbarBottom;
}

QRect SlideInTarget(int edge, const QRect& workArea, const QSize& size, int marginX, int marginY,
                    int stackOffset) {
    // Right and bottom as the desktop counts them: the first pixel outside the work area.
    const int workRight = workArea.x() + workArea.width();
    const int workBottom = workArea.y() + workArea.height();
    // Left and bottom or right taskbars stack upward: with work area 0,0 1920x1040, size 186x129,
    // margins 16 and 2 and offset 0, the default case gives 1920-186-16 = 1718 and 1040-2-129 =
    // 909.
    const int fromBottom = workBottom - marginY - size.height() - stackOffset;
    switch (edge) {
    case TaskbarLeft:
        return QRect(QPoint(workArea.x() + marginX, fromBottom), size);
    case TaskbarTop:
        // Under a top taskbar the stack grows downward from the top of the work area.
        return QRect(QPoint(workRight - size.width() - marginX, workArea.y() + marginY + stackOffset), size);
    default:
        return QRect(QPoint(workRight - size.width() - marginX, fromBottom), size);
    }
}

QColor GradientColor(const QColor& start, const QColor& end, int r, int n) {
    if (n <= 0)
        return start;
    // Integer steps per channel: with start 0, end 255, r 1 and n 4 the channel is 255/4 = 63.
    const auto channel = [&](int a, int b) { return a + r * (b - a) / n; };
    return QColor(channel(start.red(), end.red()), channel(start.green(), end.green()),
                  channel(start.blue(), end.blue()));
}

TSlideInManager::TSlideInManager(QWidget* mainWindow) : MainWindow(mainWindow) {}

TSlideInManager::~TSlideInManager() {
    for (const QPointer<TfrmSlideIn>& slideIn : FOpen)
        delete slideIn.data();
}

QRect TSlideInManager::CurrentWorkArea() const {
    if (WorkArea)
        return WorkArea();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

int TSlideInManager::CurrentTaskbarEdge() const {
    if (TaskbarEdge)
        return TaskbarEdge();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? TaskbarEdgeFrom(screen->geometry(), screen->availableGeometry()) : TaskbarBottom;
}

std::vector<TfrmSlideIn*> TSlideInManager::SlideIns() const {
    std::vector<TfrmSlideIn*> open;
    for (const QPointer<TfrmSlideIn>& slideIn : FOpen)
        if (slideIn)
            open.push_back(slideIn.data());
    return open;
}

TfrmSlideIn* TSlideInManager::NewSlideIn() {
    const int edge = CurrentTaskbarEdge();
    if (edge != FTaskbarPos) {
        FTaskbarPos = edge;
        // A move to another edge restarts the stack, since the old offsets count from the other
        // side.
        FCount = 0;
    }
    const QRect work = CurrentWorkArea();
    const int workBottom = work.y() + work.height();
    if (FCount <= 0) {
        FStackOffset = 0;
    } else {
        // Room is only checked while others are open, so the first slide-in is always made; a top
        // stack must end within the work area, any other must not rise above 0.
        const bool noRoom = edge == TaskbarTop ? FStackOffset + SlideHeight + MarginY > workBottom
                                               : workBottom - FStackOffset - SlideHeight - MarginY < 0;
        if (noRoom)
            return nullptr;
    }
    ++FCount;
    if (AccentColor)
        StartColor = AccentColor();
    TfrmSlideIn* slideIn = nullptr;
    try {
        // A throw or a nullptr from either creator undoes the count increment below.
        slideIn = CreateSlideIn ? CreateSlideIn(*this) : new TfrmSlideIn(*this);
    } catch (...) {
        qCWarning(SlideInLog, "a slide-in could not be made: %s", CaughtErrorText().c_str());
        slideIn = nullptr;
    }
    if (!slideIn) {
        // A slide-in that was never made is not counted as open.
        FCount = std::max(0, FCount - 1);
        return nullptr;
    }
    slideIn->hide();
    // Entries whose windows are already gone are dropped before the new one is added.
    FOpen.erase(std::remove_if(FOpen.begin(), FOpen.end(), [](const QPointer<TfrmSlideIn>& p) { return !p; }),
                FOpen.end());
    FOpen.emplace_back(slideIn);
    return slideIn;
}

TfrmSlideIn* TSlideInManager::ShowNotice(int kind, int network, const std::string& key,
                                         const QString& displayName, int seconds, int changeKind,
                                         const QString& text, const QString& offeredFile) {
    TfrmSlideIn* slideIn = NewSlideIn();
    if (!slideIn)
        return nullptr;
    slideIn->ContactNetwork = network;
    slideIn->ContactKey = key;
    slideIn->DisplayName = displayName;
    slideIn->ChangeKind = changeKind;
    slideIn->OfferedFile = offeredFile;
    slideIn->SetKind(kind);
    slideIn->SetDisplayTime(seconds);
    if (!text.isNull())
        slideIn->SetText(text);
    slideIn->ShowSlideIn();
    return slideIn;
}

void TSlideInManager::SlideInFreed(TfrmSlideIn* slideIn) {
    FCount = std::max(0, FCount - 1);
    // QPointer compares by the object it points to, so the freed window's entry is found.
    FOpen.erase(std::remove(FOpen.begin(), FOpen.end(), QPointer<TfrmSlideIn>(slideIn)), FOpen.end());
}
