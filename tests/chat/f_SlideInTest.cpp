// Slide-ins: place and stack at the taskbar edge, room check, kinds, clicks, time-out and count.
#include "chat/f_SlideIn.h"
#include "chat/uSlideInManager.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// The manager's work area and taskbar edge come from lambdas reading Work and Edge, so a test
// moves the taskbar by assigning those fields.
class SlideInFixture : public testing::Test {
protected:
    SlideInFixture() {
        Manager.WorkArea = [this] { return Work; };
        Manager.TaskbarEdge = [this] { return Edge; };
    }

    // Shows a notice through the manager with network 1 and key 4711, the given name and a
    // lifetime in seconds.
    TfrmSlideIn* Make(int kind, const QString& name = QStringLiteral("Anna"), int seconds = 10) {
        return Manager.ShowNotice(kind, 1, "4711", name, seconds, 2);
    }
    // Runs the slide animation step by step until its timer stops, instead of waiting in real
    // time.
    static void Finish(TfrmSlideIn* slideIn) {
        while (slideIn->TimScroll->isActive())
            slideIn->ScrollStep();
    }
    // Deferred deletes are flushed first, so a slide-in that deleted itself has really gone when
    // the pointer is checked.
    static bool Gone(const QPointer<TfrmSlideIn>& slideIn) {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return slideIn.isNull();
    }

    QRect Work{0, 0, 1280, 760}; // a 40-pixel taskbar at the bottom of a 1280x800 screen
    int Edge = TaskbarBottom;
    TSlideInManager Manager;
};

// The side on which the work area falls short of the screen holds the taskbar; equal rectangles
// give bottom.
TEST(SlideInRules, TaskbarEdgeAndGradient) {
    const QRect screen(0, 0, 1280, 800);
    EXPECT_EQ(TaskbarEdgeFrom(screen, QRect(0, 0, 1280, 760)), TaskbarBottom);
    EXPECT_EQ(TaskbarEdgeFrom(screen, QRect(0, 30, 1280, 770)), TaskbarTop);
    EXPECT_EQ(TaskbarEdgeFrom(screen, QRect(48, 0, 1232, 800)), TaskbarLeft);
    EXPECT_EQ(TaskbarEdgeFrom(screen, QRect(0, 0, 1230, 800)), TaskbarRight);
    EXPECT_EQ(TaskbarEdgeFrom(screen, screen), TaskbarBottom); // the desktop says nothing: bottom right

    // From (32, 64, 128) to white; each channel moves its share of the way, rounded down.
    const QColor start(32, 64, 128), end(Qt::white);
    struct Case {
        int Row;
        QColor Expected;
    };
    // Row 42 of 126 from (32, 64, 128): red 32+223*42/126=106.33, green 64+191*42/126=127.67, blue
    // 128+127*42/126=170.33, each rounded down to 106, 127 and 170.
    for (const Case& c : {Case{0, start}, Case{42, QColor(106, 127, 170)}, Case{63, QColor(143, 159, 191)},
                          Case{125, QColor(253, 253, 253)}, Case{126, end}})
        EXPECT_EQ(GradientColor(start, end, c.Row, 126), c.Expected) << c.Row;
    // With zero rows the start colour is returned.
    EXPECT_EQ(GradientColor(start, end, 0, 0), start);
}

// The first slide-in starts 1 pixel high with its bottom at 757 (760 minus the 2-pixel margin,
// minus one because QRect's bottom is inclusive) and grows to 16 after one step with the bottom
// fixed.
TEST_F(SlideInFixture, FirstAtTheCornerSecondAboveAndClosingMovesNothing) {
    TfrmSlideIn* first = Make(SlideInStatus);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Edge(), TaskbarBottom);
    // Collapsed at the taskbar, then growing upwards.
    EXPECT_EQ(first->height(), 1);
    EXPECT_EQ(first->geometry().bottom(), 757);
    first->ScrollStep();
    EXPECT_EQ(first->height(), 16);
    EXPECT_EQ(first->geometry().bottom(), 757);
    Finish(first);
    // Once the slide-in has fully grown, the exit timer runs.
    EXPECT_TRUE(first->TimExit->isActive());
    // Bottom 2 pixels above the taskbar, 16 pixels from the right edge.
    EXPECT_EQ(first->geometry(), QRect(1280 - 16 - 186, 760 - 2 - 129, 186, 129));

    TfrmSlideIn* second = Make(SlideInStatus);
    ASSERT_NE(second, nullptr);
    Finish(second);
    // Each further slide-in sits 133 pixels higher: its height of 129 plus a 4-pixel gap.
    EXPECT_EQ(second->geometry().top(), first->geometry().top() - 133);
    EXPECT_EQ(Manager.Count(), 2);

    QPointer<TfrmSlideIn> closed = first;
    first->close();
    // Closing the first frees it and lowers the count, but the second keeps its place, and the
    // third stacks above the second instead of filling the freed slot.
    EXPECT_TRUE(Gone(closed));
    EXPECT_EQ(Manager.Count(), 1);
    EXPECT_EQ(second->geometry().top(), 760 - 2 - 129 - 133);
    TfrmSlideIn* third = Make(SlideInStatus);
    ASSERT_NE(third, nullptr);
    Finish(third);
    EXPECT_EQ(third->geometry().top(), second->geometry().top() - 133);
}

TEST_F(SlideInFixture, NoRoomForTheFourthInASmallWorkArea) {
    // In a 400-pixel work area three slide-ins take 3*133=399 pixels, so a fourth would start
    // above the top edge.
    Work = QRect(0, 0, 800, 400);
    EXPECT_NE(Make(SlideInStatus), nullptr);
    EXPECT_NE(Make(SlideInStatus), nullptr);
    EXPECT_NE(Make(SlideInStatus), nullptr);
    // NewSlideIn returns null and the count and stack offset stay as they were.
    EXPECT_EQ(Manager.NewSlideIn(), nullptr);
    EXPECT_EQ(Manager.Count(), 3);
    EXPECT_EQ(Manager.StackOffset(), 3 * 133);
}

// After the taskbar moves, the next slide-in starts a new stack: the two bottom ones are no longer
// counted and its stack position is 0.
TEST_F(SlideInFixture, LeftTaskbarWidensToTheRightAndAMovedTaskbarResetsTheStack) {
    Make(SlideInStatus);
    Make(SlideInStatus);
    Edge = TaskbarLeft;
    Work = QRect(48, 0, 1232, 800);
    TfrmSlideIn* left = Make(SlideInStatus);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(Manager.Count(), 1);
    EXPECT_EQ(left->StackPos(), 0);
    // With a left taskbar it starts 1 pixel wide, 16 pixels right of the work area's left edge,
    // and widens to the right.
    EXPECT_EQ(left->geometry(), QRect(48 + 16, 800 - 2 - 129, 1, 129));
    left->ScrollStep();
    EXPECT_EQ(left->geometry(), QRect(48 + 16, 800 - 2 - 129, 16, 129));
    Finish(left);
    EXPECT_EQ(left->width(), 186);

    Edge = TaskbarTop;
    Work = QRect(0, 30, 1280, 770);
    TfrmSlideIn* top = Make(SlideInStatus);
    ASSERT_NE(top, nullptr);
    Finish(top);
    // With a top taskbar it sits 2 pixels below the work area's top, 16 pixels from the right
    // edge.
    EXPECT_EQ(top->geometry(), QRect(1280 - 16 - 186, 30 + 2, 186, 129));
}

// For each kind, the case gives whether Yes and No show and the expected headline and text; the
// name is inserted literally and [$NAME] in the offered file name is left as it is.
TEST_F(SlideInFixture, KindsTextsAndButtons) {
    struct Case {
        int Kind;
        bool Buttons;
        const char* HeadLine;
        const char* Text;
    };
    for (const Case& c :
         {Case{SlideInStatus, false, "<b>Eve</b> just signed in, status :", ""},
          Case{SlideInMessage, false, "<b>Eve</b> says: ", ""},
          Case{SlideInCamInvite, true, "", "<b>Eve</b>  invits you to his/her webcam, accept ?"},
          Case{SlideInCamRequest, true, "", "<b>Eve</b> request your webcam, allow access ?"},
          Case{SlideInCall, true, "", "Call from <b>Eve</b>, accept call ?"},
          Case{SlideInFile, true, "", "<b>Eve</b> want to send you a file([$NAME].txt), accept ?"}}) {
        TfrmSlideIn* slideIn = Manager.NewSlideIn();
        ASSERT_NE(slideIn, nullptr);
        slideIn->DisplayName = QStringLiteral("<b>Eve</b>");
        // ChangeKind 2 gives the signed-in headline for the status kind; the status case below
        // uses 1 for the new-status headline.
        slideIn->ChangeKind = 2;
        slideIn->OfferedFile = QStringLiteral("[$NAME].txt");
        slideIn->SetKind(c.Kind);
        EXPECT_EQ(!slideIn->cmdYes->isHidden(), c.Buttons) << c.Kind;
        EXPECT_EQ(!slideIn->cmdNo->isHidden(), c.Buttons) << c.Kind;
        EXPECT_EQ(slideIn->lab_HeadLine->text(), QString::fromLatin1(c.HeadLine)) << c.Kind;
        EXPECT_EQ(slideIn->lab_Text->text(), QString::fromLatin1(c.Text)) << c.Kind;
        // Other people's names are plain text.
        EXPECT_EQ(slideIn->lab_HeadLine->textFormat(), Qt::PlainText);
        EXPECT_EQ(slideIn->lab_Text->textFormat(), Qt::PlainText);
        // Only the file kind moves the text up, to 44 instead of 64.
        EXPECT_EQ(slideIn->lab_Text->geometry().top(), c.Kind == SlideInFile ? 44 : 64);
        EXPECT_EQ(slideIn->cmdYes->text(), QStringLiteral("&Yes"));
        slideIn->close();
    }
    TfrmSlideIn* status = Manager.NewSlideIn();
    status->ChangeKind = 1;
    status->DisplayName = QStringLiteral("Bob");
    status->SetKind(SlideInStatus);
    // SetText puts the new status into the text label.
    status->SetText(QStringLiteral("Away"));
    EXPECT_EQ(status->lab_HeadLine->text(), QStringLiteral("New status of Bob is :"));
    EXPECT_EQ(status->lab_Text->text(), QStringLiteral("Away"));
}

// The slide-in must not take the focus: the checks cover the window flags, a button's focus
// policy, and that no window became active.
TEST_F(SlideInFixture, NeverTakesTheFocusAndStaysOnTopWithTheAccentGradient) {
    Manager.StartColor = QColor(0x80, 0x20, 0x40);
    TfrmSlideIn* slideIn = Make(SlideInCall);
    ASSERT_NE(slideIn, nullptr);
    EXPECT_TRUE(slideIn->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(slideIn->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(slideIn->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(slideIn->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(slideIn->cmdYes->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
    // The top row of the gradient picture holds StartColor and the bottom row white.
    const QImage picture = slideIn->imgGradient->pixmap().toImage();
    EXPECT_EQ(QColor(picture.pixel(5, 0)), QColor(0x80, 0x20, 0x40));
    EXPECT_EQ(QColor(picture.pixel(5, picture.height() - 1)), QColor(Qt::white));
}

TEST_F(SlideInFixture, AClickOpensTheChatAndFreesTheSlideIn) {
    struct Call {
        int Kind;
        std::string Key;
        int Network;
        bool Visible;
    };
    std::vector<Call> clicks, yes;
    // Both callbacks record kind, key, network and whether the slide-in was still visible when
    // they ran.
    Manager.OnClickSlideIn = [&](TfrmSlideIn& s, int kind, const std::string& key, int network) {
        clicks.push_back({kind, key, network, s.isVisible()});
    };
    Manager.OnYes = [&](TfrmSlideIn& s, int kind, const std::string& key, int network) {
        yes.push_back({kind, key, network, s.isVisible()});
    };
    QPointer<TfrmSlideIn> status = Make(SlideInStatus);
    ASSERT_TRUE(status);
    Finish(status);
    QTest::mouseClick(status->lab_Text, Qt::LeftButton);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].Kind, SlideInStatus);
    EXPECT_EQ(clicks[0].Key, "4711");
    EXPECT_EQ(clicks[0].Network, 1);
    EXPECT_FALSE(clicks[0].Visible); // hidden before the chat opens
    // After the click the slide-in deletes itself and the count returns to zero.
    EXPECT_TRUE(Gone(status));
    EXPECT_EQ(Manager.Count(), 0);

    // A call is answered by its buttons, not by a click on it.
    QPointer<TfrmSlideIn> call = Make(SlideInCall);
    Finish(call);
    // A click on a call's text must not reach OnClickSlideIn.
    QTest::mouseClick(call->lab_Text, Qt::LeftButton);
    EXPECT_EQ(clicks.size(), 1u);
    ASSERT_TRUE(call);
    QTest::mouseClick(call->cmdYes, Qt::LeftButton);
    ASSERT_EQ(yes.size(), 1u);
    EXPECT_EQ(yes[0].Kind, SlideInCall);
    EXPECT_TRUE(Gone(call));
    EXPECT_EQ(Manager.Count(), 0);

    // While it slides back its controls are a picture; a click on the picture of Yes still answers.
    QPointer<TfrmSlideIn> leaving = Make(SlideInCall);
    Finish(leaving);
    // ExitTimer and ScrollOutStep are called directly to reach the sliding-out state; the click
    // goes to the window itself at the centre of where Yes sits.
    leaving->ExitTimer();
    leaving->ScrollOutStep();
    QTest::mouseClick(leaving, Qt::LeftButton, {}, leaving->cmdYes->geometry().center());
    ASSERT_EQ(yes.size(), 2u);
    EXPECT_TRUE(Gone(leaving));
    EXPECT_EQ(Manager.Count(), 0);
}

TEST_F(SlideInFixture, GoneAfterItsTimeAndTheCountBackAtZero) {
    // A lifetime of 1 second gives a 1000 ms exit timer; qWaitFor keeps processing events for up
    // to 20 seconds until the slide-in has deleted itself.
    QPointer<TfrmSlideIn> slideIn = Make(SlideInStatus, QStringLiteral("Anna"), 1);
    ASSERT_TRUE(slideIn);
    EXPECT_EQ(slideIn->TimExit->interval(), 1000);
    EXPECT_EQ(Manager.Count(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Gone(slideIn); }, 20000));
    EXPECT_EQ(Manager.Count(), 0);
    // The manager drops it from its list as well as from its count.
    EXPECT_TRUE(Manager.SlideIns().empty());
}

TEST_F(SlideInFixture, AFailedCreationIsNotCountedAndIsLogged) {
    // Static, so the capture-less lambda, which converts to the function pointer
    // qInstallMessageHandler takes, can reach it.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg)
                warnings << text;
        });
    // The creation hook throws; NewSlideIn must return null, leave the count at zero and log one
    // warning with the exception text.
    Manager.CreateSlideIn = [](TSlideInManager&) -> TfrmSlideIn* { throw std::runtime_error("no window"); };
    EXPECT_EQ(Manager.NewSlideIn(), nullptr);
    // The previous handler is restored before the checks, so later messages go where they went
    // before.
    qInstallMessageHandler(previous);
    EXPECT_EQ(Manager.Count(), 0);
    EXPECT_EQ(warnings.filter(QStringLiteral("no window")).size(), 1) << warnings.join(u'|').toStdString();
    // Resetting the hook to null restores normal creation.
    Manager.CreateSlideIn = nullptr;
    EXPECT_NE(Make(SlideInStatus), nullptr);
    EXPECT_EQ(Manager.Count(), 1);
}

} // namespace
