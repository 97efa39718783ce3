// The transfer window without a transfer: where it opens, where it remembers to open, and its
// texts from the language file with the partner's name as plain text.
#include "chat/f_FileSend.h"
#include "chat/uChatTexts.h"
#include "settings/TempDataFolder.h"
#include "settings/uCommonSettings.h"
#include "settings/uSettings.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// Each test gets a temporary data folder and its own settings, installed as the current settings
// for the windows under test.
class FileSendWindowTest : public ::testing::Test {
protected:
    TempDataFolder Folder;
    TSettings Settings;
    TCvClient Client;
    int Monitors = 1;

    void SetUp() override {
        // The lambda reads Monitors each time it is called, so a test can change the reported
        // monitor count by assigning the field.
        Settings.Common().MonitorCount = [this] { return Monitors; };
        SetCurrentSettings(&Settings);
    }
    void TearDown() override {
        // Both global hooks are reset so later tests do not see this test's settings or text
        // lookup.
        SetCurrentSettings(nullptr);
        ChatTexts().Control = nullptr;
    }
};

// Each case stores saved bounds and then builds a window. The saved place is applied only when
// usable; otherwise the window takes the 567x176 default. A left edge at 0 is rejected with one
// monitor, a negative left edge is accepted with two, and a height of 150 or a width of 100 is
// rejected.
TEST_F(FileSendWindowTest, OpensWhereItWasOnlyWhenThatPlaceIsUsable) {
    struct {
        TFormInfo Bounds; // left, top, height, width
        int Monitors;
        bool Kept;
    } const cases[] = {
        {{50, 60, 200, 600}, 1, true},   {{0, 60, 200, 600}, 1, false}, // the left edge at 0 on one monitor
        {{-700, 60, 200, 600}, 2, true},                                // on a second monitor to the left
        {{50, 60, 150, 600}, 1, false},                                 // too low
        {{50, 60, 200, 100}, 1, false},                                 // too narrow
    };
    for (const auto& c : cases) {
        Settings.Common().FileSendForm = c.Bounds;
        Monitors = c.Monitors;
        TfrmFileSend w(Client, 100002, QStringLiteral("Bob"));
        // QRect takes width before height, while TFormInfo stores height first, so the fields are
        // reordered for the comparison.
        if (c.Kept)
            EXPECT_EQ(w.geometry(), QRect(c.Bounds.Left, c.Bounds.Top, c.Bounds.Width, c.Bounds.Height))
                << c.Bounds.Left << " " << c.Bounds.Width;
        else
            EXPECT_EQ(w.size(), QSize(567, 176)) << c.Bounds.Left << " " << c.Bounds.Width;
    }
    // Closing keeps the place for the next window.
    QPointer<TfrmFileSend> w = new TfrmFileSend(Client, 100002, QStringLiteral("Bob"));
    // Constructing the window makes it the one that Current reports.
    EXPECT_EQ(TfrmFileSend::Current(), w.data());
    w->show();
    w->setGeometry(70, 80, 640, 220);
    // The geometry is read back rather than taken from the request, and closing must write exactly
    // that place into the settings in TFormInfo order.
    const QRect placed = w->geometry();
    w->close();
    EXPECT_EQ(Settings.Common().FileSendForm,
              (TFormInfo{placed.left(), placed.top(), placed.height(), placed.width()}));
}

TEST_F(FileSendWindowTest, StatusTextsComeFromTheLanguageFileWithThePartnerAsPlainText) {
    // The hook returns a German caption with a [$name] placeholder for the rejected status only,
    // and the default text for every other lookup.
    ChatTexts().Control = [](std::string_view form, std::string_view control, std::string_view def,
                             std::string_view key, std::string_view suffix) {
        if (form == "frmFileSend" && control == "lab_Status" && key == "Caption" &&
            suffix == "NOT_ACCEPTED_REJECT")
            return std::string("Abgelehnt von [$name]");
        return std::string(def);
    };
    // The partner name contains markup, to show it is inserted literally into the status and not
    // rendered as bold.
    TfrmFileSend w(Client, 100002, QStringLiteral("<b>Eve</b>"));
    EXPECT_EQ(w.objectName(), QStringLiteral("frmFileSend"));
    // The status is driven through the transfer object directly, so no file is sent.
    w.Transfer().OnStatus(TFileSendStatus::fsRejected);
    EXPECT_EQ(w.StatusText(), QStringLiteral("Abgelehnt von <b>Eve</b>"));
    EXPECT_EQ(w.lab_Status->textFormat(), Qt::PlainText);
    EXPECT_TRUE(w.lab_Status->wordWrap());
    EXPECT_TRUE(w.lab_Status->font().bold());
    // A rejection counts as a failure and turns the label red; the later sending status clears
    // both.
    EXPECT_TRUE(w.StatusFailed());
    EXPECT_TRUE(w.lab_Status->styleSheet().contains(QStringLiteral("red")));
    w.Transfer().OnStatus(TFileSendStatus::fsTooBig);
    // The hook has no override for this status, so the built-in text with its 6.00 MB limit
    // appears.
    EXPECT_EQ(w.StatusText(), QStringLiteral("Status : File is too big( > 6.00 MB)"));
    w.Transfer().OnStatus(TFileSendStatus::fsSending);
    EXPECT_FALSE(w.StatusFailed());
    EXPECT_FALSE(w.lab_Status->styleSheet().contains(QStringLiteral("red")));
}

} // namespace
