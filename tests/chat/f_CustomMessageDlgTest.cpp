// The program's notice window: kind, picture, size from the text, time stamp, closing.
#include "chat/f_CustomMessageDlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Each case prepares a fresh window for one kind and checks the caption and that only the matching
// picture label is shown; kind 7, outside 0 to 2, gets the information caption and picture.
TEST(MessageWindow, EachKindHasItsCaptionAndPicture) {
    struct Case {
        int Kind;
        const char* Caption;
        const char* Picture;
    };
    for (const Case& c :
         {Case{0, "Colvane - Information", "Img_Information"}, Case{1, "Colvane - Warning", "Img_Warning"},
          Case{2, "Colvane - Error", "Img_Error"}, Case{7, "Colvane - Information", "Img_Information"}}) {
        // A new window per case, so a picture made visible by an earlier kind cannot carry over
        // into the next case.
        TfrmMessage window;
        window.Prepare(c.Kind, QStringLiteral("Text"));
        EXPECT_EQ(window.windowTitle(), QString::fromLatin1(c.Caption)) << c.Kind;
        for (const char* name : {"Img_Information", "Img_Warning", "Img_Error"}) {
            auto* picture = window.findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_NE(picture, nullptr);
            // Shown exactly when this label's name equals the case's picture, so the other two
            // must be hidden.
            EXPECT_EQ(!picture->isHidden(), std::string(name) == c.Picture) << c.Kind << " " << name;
            // All three pictures share one vertical position, so whichever one is shown sits in
            // the same place.
            EXPECT_EQ(picture->y(), window.Img_Information->y());
        }
    }
}

TEST(MessageWindow, SizeFollowsTheWidestAndTheNumberOfLines) {
    // Arguments are the widest text width, the line height and the line count. Width is the text
    // width plus 105 but at least 340: 234+105=339 and 235+105=340 both give 340, while
    // 400+105=505. Height is lines times line height plus 85: 4*15+85=145, 1*15+85=100,
    // 2*20+85=125.
    EXPECT_EQ(MessageWindowSize(100, 15, 4), QSize(340, 145));
    EXPECT_EQ(MessageWindowSize(234, 15, 1), QSize(340, 100));
    EXPECT_EQ(MessageWindowSize(235, 15, 1), QSize(340, 100));
    EXPECT_EQ(MessageWindowSize(400, 20, 2), QSize(505, 125));

    TfrmMessage window;
    const QString shortLines = QStringLiteral("a\nb\nc\nd");
    // Four one-letter lines leave the width at the 340 minimum; the height is four font lines plus
    // 85, and the text is kept unchanged.
    window.Prepare(0, shortLines);
    const QFontMetrics metrics(window.lab_Message->font());
    EXPECT_EQ(window.width(), 340);
    EXPECT_EQ(window.height(), metrics.height() * 4 + 85);
    EXPECT_EQ(window.lab_Message->text(), shortLines);

    const QString wide(120, QLatin1Char('W'));
    // A second Prepare on the same window resizes it: 120 wide letters push the width past the
    // minimum to their advance plus 105.
    window.Prepare(2, wide);
    EXPECT_EQ(window.width(), metrics.horizontalAdvance(wide) + 105);
    // The button sits in the middle.
    EXPECT_LE(std::abs(window.cmd_OK->geometry().center().x() - window.width() / 2), 1);
}

TEST(MessageWindow, ShowsTheTimeAndClosesItselfWithoutBlocking) {
    QWidget owner;
    // The QPointer turns null once the window is deleted, which is how the checks below see it
    // delete itself.
    QPointer<TfrmMessage> window = ShowMessageBox(1, QStringLiteral("Careful"), &owner);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->parentWidget(), nullptr); // a window of its own, with its own taskbar button
    // The time label must read two digits, a dot, two digits, a dot, four digits, a space, then
    // three colon-separated pairs of digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$"))
                    .match(window->lab_MsgTime->text())
                    .hasMatch());
    window->cmd_OK->click();
    // The OK click only schedules deletion; flushing the deferred-delete events makes it happen
    // before the pointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);

    QPointer<TfrmMessage> second = ShowMessageBox(0, QStringLiteral("Info"), &owner);
    QPointer<TfrmMessage> third = ShowMessageBox(0, QStringLiteral("More"), &owner);
    EXPECT_TRUE(second && third); // several at once
    // They go with the window that showed them.
    delete new QWidget; // unrelated windows change nothing
    EXPECT_TRUE(second);
    {
        // This owner is destroyed at the end of the block; its notice must be gone once deferred
        // deletes are processed.
        QWidget temporary;
        ShowMessageBox(2, QStringLiteral("Gone"), &temporary);
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Counts top-level notices still showing "Gone"; zero means the owner's destruction took its
    // notice with it.
    int gone = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<TfrmMessage*>(w); m && m->lab_Message->text() == QStringLiteral("Gone"))
            ++gone;
    EXPECT_EQ(gone, 0);
    // The two remaining notices are closed here so they do not outlive the test.
    second->close();
    third->close();
}

// A chat's notice shows over the chat's window (a widget inside it names it) and goes with it.
TEST(MessageWindow, ANoticeOverAWindowIsCentredOnIt) {
    // Created on the heap so it can be deleted explicitly below, taking its child frame with it.
    auto* chat = new QWidget;
    chat->setGeometry(40, 60, 700, 500);
    auto* frame = new QWidget(chat);
    chat->show();
    // The inner frame is passed, not the chat; the notice is expected to centre on the top-level
    // window that holds the frame.
    QPointer<TfrmMessage> window = ShowMessageBoxOver(0, QStringLiteral("Not found"), frame);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->parentWidget(), nullptr);
    // Within 4 pixels, counted as horizontal plus vertical distance, of the centre of the chat's
    // outer frame.
    EXPECT_LE((window->geometry().center() - chat->frameGeometry().center()).manhattanLength(), 4);
    // Deleting the chat must also remove the parentless notice once deferred deletes run.
    delete chat;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
}

} // namespace
