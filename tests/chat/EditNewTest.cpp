// The typed input field: key rules, text rules, range messages and the rules of leaving.
#include "chat/EditNew.h"

#include <QApplication>
#include <QFocusEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace EditNRules;

// Records the range messages instead of showing a modal box.
class EditNFixture : public testing::Test {
protected:
    // Every range message goes into Messages. TearDown removes the handler, because the lambda
    // captures this fixture.
    void SetUp() override {
        SetEditNMessageHandler([this](QWidget*, const QString& text) { Messages.push_back(text); });
    }
    void TearDown() override { SetEditNMessageHandler(nullptr); }

    // Focus events are sent directly, so the enter and leave rules run without a shown window.
    // OtherFocusReason counts as a new entry, unlike the window reason used in the Escape test.
    static void Enter(TEditN& edit) {
        QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
        QApplication::sendEvent(&edit, &in);
    }
    static void Leave(TEditN& edit) {
        QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
        QApplication::sendEvent(&edit, &out);
    }
    // Text that arrives as a whole, as a paste does.
    static void Paste(TEditN& edit, const QString& text) {
        // Select all, then insert, replaces the whole text in one edit, so the field sees one text
        // change as with a paste rather than one per key.
        edit.selectAll();
        edit.insert(text);
    }

    std::vector<QString> Messages;
};

// Read true gives the value. OutOfRange marks digits beyond the range of plus or minus 2147483647,
// so -2147483648 is out too. Both false means the text is no whole number. Leading zeros do not
// count toward overflow, and the 60-digit text does not wrap.
TEST(EditNRules, WholeNumbersOfAnyLengthWithoutOverflow) {
    struct Case {
        const char* Text;
        bool Read;
        bool OutOfRange;
        int Value;
    };
    for (const Case& c :
         {Case{"0", true, false, 0}, Case{"12", true, false, 12}, Case{"-12", true, false, -12},
          Case{"2147483647", true, false, 2147483647}, Case{"-2147483647", true, false, -2147483647},
          Case{"000000000000000000002147483647", true, false, 2147483647}, Case{"2147483648", false, true, 0},
          Case{"-2147483648", false, true, 0}, Case{"9999999999", false, true, 0},
          Case{"18446744073709551617", false, true, 0},
          Case{"123456789012345678901234567890123456789012345678901234567890", false, true, 0},
          Case{"", false, false, 0}, Case{"-", false, false, 0}, Case{"--5", false, false, 0},
          Case{"1,5", false, false, 0}, Case{"1-", false, false, 0}}) {
        // Starting at -1 shows the value is written even when reading fails, always to 0.
        int value = -1;
        bool outOfRange = false;
        EXPECT_EQ(ReadWholeNumber(QString::fromLatin1(c.Text), value, outOfRange), c.Read) << c.Text;
        EXPECT_EQ(outOfRange, c.OutOfRange) << c.Text;
        EXPECT_EQ(value, c.Value) << c.Text;
    }
}

// Only the given separator is read, one at most. A text beyond the double range fails and leaves
// the value at 0.
TEST(EditNRules, DecimalNumbersAndPaddings) {
    double value = 0;
    EXPECT_TRUE(ReadDecimalNumber(QStringLiteral("1,25"), QLatin1Char(','), value));
    EXPECT_DOUBLE_EQ(value, 1.25);
    EXPECT_TRUE(ReadDecimalNumber(QStringLiteral("-0.5"), QLatin1Char('.'), value));
    EXPECT_DOUBLE_EQ(value, -0.5);
    EXPECT_FALSE(ReadDecimalNumber(QStringLiteral("1.25"), QLatin1Char(','), value));
    EXPECT_FALSE(ReadDecimalNumber(QStringLiteral("1.2.5"), QLatin1Char('.'), value));
    EXPECT_FALSE(
        ReadDecimalNumber(QString(400, QLatin1Char('9')), QLatin1Char('.'), value)); // beyond 1.7e308
    EXPECT_EQ(value, 0);

    // A minus anywhere moves to the front: "1-2" becomes "-12", and a leading one stays.
    EXPECT_EQ(MoveMinusToFront(QStringLiteral("12-")), QStringLiteral("-12"));
    EXPECT_EQ(MoveMinusToFront(QStringLiteral("1-2")), QStringLiteral("-12"));
    EXPECT_EQ(MoveMinusToFront(QStringLiteral("-12")), QStringLiteral("-12"));
    struct Centre {
        const char* Text;
        int Length;
        const char* Padded;
    };
    // For "ab", 6 pads two spaces on each side, 5 gives two left and one right, and 7 gives two
    // left and three right. A text longer than the length is kept whole.
    for (const Centre& c :
         {Centre{"ab", 6, "  ab  "}, Centre{"ab", 5, "  ab "}, Centre{"ab", 3, "ab "},
          Centre{"ab", 7, "  ab   "}, Centre{"ab", 9, "    ab   "}, Centre{"abc", 2, "abc"}})
        EXPECT_EQ(PadCentre(QString::fromLatin1(c.Text), c.Length), QString::fromLatin1(c.Padded))
            << c.Length;
    // Decimals are padded or cut to the count: "1,2345" to 2 gives "1,23", and "1," to 3 gives
    // "1,000". An empty text becomes 0 with the decimals.
    EXPECT_EQ(FixDecimals(QStringLiteral("3"), QLatin1Char(','), 2), QStringLiteral("3,00"));
    EXPECT_EQ(FixDecimals(QStringLiteral("1,2345"), QLatin1Char(','), 2), QStringLiteral("1,23"));
    EXPECT_EQ(FixDecimals(QStringLiteral("1,"), QLatin1Char(','), 3), QStringLiteral("1,000"));
    EXPECT_EQ(FixDecimals(QString(), QLatin1Char('.'), 1), QStringLiteral("0.0"));
}

// keyClicks goes through the key filter, and '#' stands for the field's decimal separator.
// Whole-number fields drop letters, spaces and dots, and "-5-" keeps one minus. In float fields
// both ',' and '.' type the separator, and a second separator is dropped.
TEST_F(EditNFixture, TypedKeysFollowTheType) {
    struct Case {
        TEditTypes Type;
        const char* Typed;
        const char* Text;
    };
    for (const Case& c : {Case{TEditTypes::etInteger, "1a 2-x3", "12-3"}, // the "-" moves only on leaving
                          Case{TEditTypes::etInteger, "-5-", "-5"}, Case{TEditTypes::etInteger, "1.5", "15"},
                          Case{TEditTypes::etFloat, "1,5.3", "1#53"},
                          Case{TEditTypes::etFloat, "x.25", "#25"}, // a lone separator is no error yet
                          Case{TEditTypes::etString, "a 1-", "a 1-"}}) {
        TEditN edit;
        edit.SetEditType(c.Type);
        QTest::keyClicks(&edit, QString::fromLatin1(c.Typed));
        const QString expected =
            QString::fromLatin1(c.Text).replace(QLatin1Char('#'), edit.DecimalSeparator());
        EXPECT_EQ(edit.text(), expected) << c.Typed;
    }
    // Typing alone shows no range message.
    EXPECT_TRUE(Messages.empty());
}

// Home then Delete removes the "1". Right steps past the "2" and Backspace removes it, leaving
// "34", whose value is 34.
TEST_F(EditNFixture, DeleteAndArrowsKeepTheirMeaningInNumberFields) {
    TEditN edit;
    edit.SetEditType(TEditTypes::etInteger);
    QTest::keyClicks(&edit, QStringLiteral("1234"));
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClick(&edit, Qt::Key_Delete);
    QTest::keyClick(&edit, Qt::Key_Right);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), QStringLiteral("34"));
    EXPECT_EQ(edit.ValueInteger(), 34);
}

// OnKeyPress gets the key after first-char-upper has changed it, so it sees 'A' for the typed 'a'.
TEST_F(EditNFixture, KeyEventSeesTheReplacedKey) {
    TEditN edit;
    edit.SetFirstCharUpper(true);
    std::vector<QChar> keys;
    edit.OnKeyPress = [&](TEditN&, QChar& key) { keys.push_back(key); };
    QTest::keyClicks(&edit, QStringLiteral("an"));
    EXPECT_EQ(edit.text(), QStringLiteral("An"));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], QLatin1Char('A'));

    TEditN number;
    number.SetEditType(TEditTypes::etInteger);
    QChar key = QLatin1Char('x');
    // A key the type rejects makes KeyPress return false and turns into QChar(15), which inserts
    // nothing.
    EXPECT_FALSE(number.KeyPress(key));
    EXPECT_EQ(key, QChar(15)); // dropped, inserts nothing
    key = QChar(9);
    EXPECT_TRUE(number.KeyPress(key)); // the focus key is swallowed before the key event
}

// With no max length, a leading minus sets it to 11: the minus plus the 10 digits of 2147483647. A
// length set beforehand is kept.
TEST_F(EditNFixture, MinusFirstLimitsAWholeNumberFieldTo11) {
    TEditN edit;
    edit.SetEditType(TEditTypes::etInteger);
    ASSERT_TRUE(edit.HasNoMaxLength());
    QTest::keyClicks(&edit, QStringLiteral("-"));
    EXPECT_EQ(edit.maxLength(), 11);

    TEditN limited;
    limited.SetEditType(TEditTypes::etInteger);
    limited.setMaxLength(4);
    QTest::keyClicks(&limited, QStringLiteral("-"));
    EXPECT_EQ(limited.maxLength(), 4);
}

// Each paste must show the expected text and values, the number of range messages, and exactly one
// OnChange. Out-of-range and unreadable texts stay shown with the value 0 and one message; "12-"
// stays shown but reads -12.
TEST_F(EditNFixture, TextChangesSetTheValues) {
    struct Case {
        TEditTypes Type;
        const char* Text;
        const char* Shown;
        int Integer;
        double Float;
        int MessagesShown;
    };
    for (const Case& c :
         {Case{TEditTypes::etInteger, "a1+2b", "12", 12, 0, 0},
          Case{TEditTypes::etInteger, "2147483647", "2147483647", 2147483647, 0, 0},
          Case{TEditTypes::etInteger, "2147483648", "2147483648", 0, 0, 1},
          Case{TEditTypes::etInteger, "-2147483648", "-2147483648", 0, 0, 1},
          Case{TEditTypes::etInteger, "99999999999999999999999999", "99999999999999999999999999", 0, 0, 1},
          Case{TEditTypes::etInteger, "12-", "12-", -12, 0, 0},
          Case{TEditTypes::etInteger, "abc", "", 0, 0, 0},
          Case{TEditTypes::etFloat, "x-2#5y", "-2#5", 0, -2.5, 0},
          Case{TEditTypes::etFloat, "1#2#3", "1#2#3", 0, 0, 1}}) {
        Messages.clear();
        TEditN edit;
        edit.SetEditType(c.Type);
        const QString sep = edit.DecimalSeparator();
        int changes = 0;
        edit.OnChange = [&](TEditN&) { ++changes; };
        Paste(edit, QString::fromLatin1(c.Text).replace(QLatin1Char('#'), sep));
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.Shown).replace(QLatin1Char('#'), sep)) << c.Text;
        EXPECT_EQ(edit.ValueInteger(), c.Integer) << c.Text;
        EXPECT_DOUBLE_EQ(edit.ValueFloat(), c.Float) << c.Text;
        EXPECT_EQ(static_cast<int>(Messages.size()), c.MessagesShown) << c.Text;
        // The field's own replacement of its text is no second change.
        EXPECT_EQ(changes, 1) << c.Text;
    }
    // The range message uses the symmetric bounds. "1-2-3" is unreadable and gives the other
    // message, whose text starts with a carriage return after the colon.
    Messages.clear();
    TEditN edit;
    edit.SetEditType(TEditTypes::etInteger);
    Paste(edit, QStringLiteral("2147483648"));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], QStringLiteral("Range Max. : -2147483647 <-> 2147483647"));
    Paste(edit, QStringLiteral("1-2-3"));
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_EQ(Messages[1], EditNUnreadableMessage());
    EXPECT_TRUE(Messages[1].startsWith(QStringLiteral("Range Max. :\r - Integer : ")));
}

// A lone minus reads 0 in both values with no change event. SetValueInteger shows "7" in a
// whole-number field and nothing in a text field.
TEST_F(EditNFixture, ALoneMinusGivesZeroWithoutAChangeEvent) {
    TEditN edit;
    edit.SetEditType(TEditTypes::etInteger);
    edit.SetValueInteger(7);
    EXPECT_EQ(edit.text(), QStringLiteral("7"));
    EXPECT_EQ(edit.ValueInteger(), 7);
    int changes = 0;
    edit.OnChange = [&](TEditN&) { ++changes; };
    Paste(edit, QStringLiteral("-"));
    EXPECT_EQ(edit.ValueInteger(), 0);
    EXPECT_EQ(edit.ValueFloat(), 0);
    EXPECT_EQ(changes, 0);

    TEditN text;
    text.SetValueInteger(5); // only whole-number fields take a value
    EXPECT_TRUE(text.text().isEmpty());
}

// Entering sets the focus colour and width and keeps the text of entry for Escape. A focus-in for
// the active window is no new entry, so Escape restores "before" and not "before1", and OnEnter
// fires once. Leaving restores the gray colour and the width of 100.
TEST_F(EditNFixture, EscapeRestoresTheTextOfEntryAndFocusColours) {
    TEditN edit;
    edit.setText(QStringLiteral("before"));
    edit.SetColorOnFocus(QColor(Qt::yellow));
    edit.SetColorOnNotFocus(QColor(Qt::gray));
    edit.SetWidthOnFocus(300);
    edit.resize(100, 20);
    int entered = 0, left = 0;
    edit.OnEnter = [&](TEditN&) { ++entered; };
    edit.OnExit = [&](TEditN&) { ++left; };
    Enter(edit);
    EXPECT_EQ(edit.palette().color(QPalette::Base), QColor(Qt::yellow));
    EXPECT_EQ(edit.width(), 300);
    QTest::keyClicks(&edit, QStringLiteral("xyz"));
    EXPECT_EQ(edit.text(), QStringLiteral("beforexyz"));
    QTest::keyClick(&edit, Qt::Key_Escape);
    EXPECT_EQ(edit.text(), QStringLiteral("before"));
    // Coming back with the window is no new entry: Escape still restores the first text.
    QFocusEvent back(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QTest::keyClicks(&edit, QStringLiteral("1"));
    QApplication::sendEvent(&edit, &back);
    QTest::keyClick(&edit, Qt::Key_Escape);
    EXPECT_EQ(edit.text(), QStringLiteral("before"));
    Leave(edit);
    EXPECT_EQ(edit.palette().color(QPalette::Base), QColor(Qt::gray));
    EXPECT_EQ(edit.width(), 100);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(left, 1);
}

// A float field gets a max length of 16 on entry.
TEST_F(EditNFixture, FloatFieldGetsSixteenCharactersOnEntry) {
    TEditN edit;
    edit.SetEditType(TEditTypes::etFloat);
    Enter(edit);
    EXPECT_EQ(edit.maxLength(), 16);
}

// Leaving applies the rules: first char upper, and string padding with spaces to the align length.
// Value alignment puts zeros after the minus, so "-12" to 5 gives "-0012". The minus moves to the
// front, and float precision gives "0#00" for empty text. Length 0 or AlignNone pads nothing, and
// precision 0 keeps the decimals.
TEST_F(EditNFixture, LeavingPadsAlignsAndFormats) {
    struct Case {
        TEditTypes Type;
        TEditAlign Align;
        int Length;
        int Precision;
        bool Upper;
        const char* Text;
        const char* Left;
    };
    const auto S = TEditTypes::etString;
    const auto I = TEditTypes::etInteger;
    const auto F = TEditTypes::etFloat;
    // The last row: "-1" at precision 1 becomes "-1#0", then value-aligned to 6 gives "-001#0".
    for (const Case& c : {Case{S, TEditAlign::etAlignNone, 0, 0, true, "anna", "Anna"},
                          Case{S, TEditAlign::etAlignNone, 0, 0, true, "a", "A"},
                          Case{S, TEditAlign::etAlignCenter, 6, 0, false, "ab", "  ab  "},
                          Case{S, TEditAlign::etAlignCenter, 5, 0, false, "ab", "  ab "},
                          Case{S, TEditAlign::etAlignLeft, 5, 0, false, "  ab", "ab   "},
                          Case{S, TEditAlign::etAlignRight, 5, 0, false, "ab", "   ab"},
                          Case{S, TEditAlign::etAlignRight, 0, 0, false, "ab", "ab"},
                          Case{S, TEditAlign::etAlignNone, 5, 0, false, "ab", "ab"},
                          Case{I, TEditAlign::etAlignValue, 5, 0, false, "42", "00042"},
                          Case{I, TEditAlign::etAlignValue, 5, 0, false, "-12", "-0012"},
                          Case{I, TEditAlign::etAlignNone, 0, 0, false, "12-", "-12"},
                          Case{I, TEditAlign::etAlignNone, 0, 0, false, "1-2", "-12"},
                          Case{F, TEditAlign::etAlignNone, 0, 2, false, "3", "3#00"},
                          Case{F, TEditAlign::etAlignNone, 0, 2, false, "1#2345", "1#23"},
                          Case{F, TEditAlign::etAlignNone, 0, 2, false, "", "0#00"},
                          Case{F, TEditAlign::etAlignNone, 0, 0, false, "1#2345", "1#2345"},
                          Case{F, TEditAlign::etAlignValue, 6, 1, false, "-1", "-001#0"}}) {
        TEditN edit;
        edit.SetEditType(c.Type);
        edit.SetEditAlign(c.Align);
        edit.SetEditLengthAlign(c.Length);
        edit.SetEditPrecision(c.Precision);
        edit.SetFirstCharUpper(c.Upper);
        const QString sep = edit.DecimalSeparator();
        Enter(edit);
        edit.setText(QString::fromLatin1(c.Text).replace(QLatin1Char('#'), sep));
        Leave(edit);
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.Left).replace(QLatin1Char('#'), sep)) << c.Text;
    }
    EXPECT_TRUE(Messages.empty());
}

// SetEditKeyByTab makes Return act as the focus key, moving to the next control without reaching
// OnKeyPress. Real focus needs a shown, active window, and qWaitFor lets the focus change arrive
// through the event loop.
TEST_F(EditNFixture, TheFocusKeyMovesToTheNextControl) {
    QWidget window;
    auto* first = new TEditN(&window);
    auto* second = new TEditN(&window);
    first->SetEditKeyByTab(QChar(13)); // Enter moves on
    int keys = 0;
    first->OnKeyPress = [&](TEditN&, QChar&) { ++keys; };
    window.show();
    window.activateWindow();
    first->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->hasFocus(); }, 5000));
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second->hasFocus(); }, 5000));
    EXPECT_EQ(keys, 0);
}

} // namespace
