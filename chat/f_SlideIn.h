#pragma once
// One slide-in: a small borderless window that never takes the focus and stays above other
// windows. It grows out of the taskbar edge in steps on a timer, stays for its display time and
// shrinks back; a click on it (status and message kinds) or on Yes/No answers through the
// manager's callbacks. Names and texts from other people are shown as plain text.
#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QWidget>
#include <functional>
#include <string>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class TSlideInManager;

class TfrmSlideIn : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSlideIn(TSlideInManager& manager);
    ~TfrmSlideIn() override;

    // Contact data, set by the caller before SetKind.
    int ContactNetwork = 0;
    std::string ContactKey;
    QString DisplayName;
    int ChangeKind = 0;  // status kind: 1 status changed, 2 came online, 3 went offline
    QString OfferedFile; // file kind: the offered file's name

    void SetKind(int kind);
    int Kind() const { return FKind; }
    void SetDisplayTime(int seconds);
    void SetText(const QString& text);
    void ShowSlideIn();

    int Edge() const { return FEdge; }
    int StackPos() const { return FStackPos; }
    bool Freeable() const { return FFreeable; }
    // Where the slide-in stands once fully out.
    QRect TargetGeometry() const;

    // One animation step of each timer (the timers call them; benchmarks and tests may too).
    void ScrollStep();
    void ScrollOutStep();
    void ExitTimer();

    QFrame* pan_Border;
    QLabel* imgGradient;
    QLabel* lab_Caption;
    QFrame* lin_Caption;
    QToolButton* sbClose;
    QFrame* sha_Rec;
    QLabel* imgPic;
    QLabel* lab_HeadLine;
    QLabel* lab_Text;
    QPushButton* cmdYes;
    QPushButton* cmdNo;
    QTimer* TimScroll;
    QTimer* TimExit;
    QTimer* TimScrollOut;

    // The built-in contact picture.
    static QPixmap DefaultPicture();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Answer(const std::function<void()>& callback);
    void PaintBackground();
    void SetSliding(bool sliding);
    // Takes the slide-in off the manager's count and frees it.
    void Free();

    TSlideInManager& FManager;
    int FKind = 0;
    int FEdge = 3;
    int FStackPos = 0;
    bool FFreeable = true;
    bool FFreed = false;
    bool FSliding = false; // the window shows the picture of its controls
    QPixmap FSnapshot;
    QRect FWorkArea;
    QSize FFullSize;
    int FStep = 15;
    int FMarginX = 16;
    int FMarginY = 2;
    QColor FStartColor;
    QColor FEndColor;
    int FGradientVertical = 1;
    int FBitmapMode = 1;
    int FMonitor = 0;
};
