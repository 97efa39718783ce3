/*
 * Implements TEditN, a QLineEdit that enforces a text, whole-number or decimal type, together with
 * the widget-free text rules in EditNRules that it uses. Typed keys pass through event(), which
 * hands each ruled character to KeyPress to be dropped, replaced or let through. Every text change
 * then reaches TextChanged, which strips foreign characters through ReplaceOwnText and reads the
 * value with ReadWholeNumber or ReadDecimalNumber. Entering the field remembers its text, colour
 * and width, and leaving it runs LeaveField to restore them and format the text. A number that
 * can't be read is reported through one shared, replaceable message handler.
 */
#include "chat/EditNew.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <charconv>
#include <cmath>

namespace {

// QLineEdit's maximum length when none is set.
constexpr int NoLimit = 32767;
// Marks a key that the rules drop: event() swallows any key that comes back as this character, and
// OnKeyPress sees it as such.
constexpr char16_t DroppedKey = 15;

// One handler serves all fields, held in a function-local static; while it is empty, the real
// QMessageBox is shown.
TEditNMessageHandler& MessageHandler() {
    static TEditNMessageHandler handler;
    return handler;
}

void ShowRangeMessage(QWidget* parent, const QString& text) {
    if (MessageHandler()) {
        MessageHandler()(parent, text);
        return;
    }
    QMessageBox::information(parent, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
}

bool IsDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Digits always pass, and other characters only if they are listed in allowed. Example: "a1+2b"
// with "+-" gives "1+2".
QString KeepOnly(const QString& text, QLatin1StringView allowed) {
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text)
        if (IsDigit(c) || allowed.contains(c))
            kept += c;
    return kept;
}

// QLocale gives the decimal point as a string; its first character is used, or '.' when the string
// is empty.
QChar LocaleDecimalSeparator() {
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QLatin1Char('.') : point.front();
}

} // namespace

QString EditNIntegerRangeMessage() {
    return QStringLiteral("Range Max. : -2147483647 <-> 2147483647");
}

QString EditNUnreadableMessage() {
    return QStringLiteral("Range Max. :\r - Integer : -2147483647 <-> 2147483647\r"
                          " - Float   : 5.0e-324 <-> 1.7e+308");
}

void SetEditNMessageHandler(TEditNMessageHandler handler) {
    MessageHandler() = std::move(handler);
}

namespace EditNRules {

// Example: "-0012" skips both leading zeros, counts 2 significant digits and gives -12. A lone "-"
// or an empty text fails with outOfRange false; -2147483648 is reported as out of range because
// its magnitude exceeds 2147483647.
bool ReadWholeNumber(const QString& text, int& value, bool& outOfRange) {
    outOfRange = false;
    value = 0;
    qsizetype i = 0;
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        i = 1;
    if (i == text.size())
        return false;
    // Digits are counted, not accumulated, past ten, so any length is read without overflow.
    int64_t magnitude = 0;
    int significant = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!IsDigit(c))
            return false;
        // Leading zeros don't count, so "00000000001" is read as 1 despite its eleven digits.
        if (significant == 0 && c == QLatin1Char('0'))
            continue;
        if (++significant <= 10)
            magnitude = magnitude * 10 + (c.unicode() - '0');
    }
    if (significant > 10 || magnitude > 2147483647) {
        outOfRange = true;
        return false;
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

// The text is copied into a plain ASCII string with the separator rewritten to '.', because
// std::from_chars reads only the C-locale form. A '-' is allowed only at index 0, and a second
// separator fails.
bool ReadDecimalNumber(const QString& text, QChar separator, double& value) {
    value = 0;
    std::string plain;
    plain.reserve(text.size());
    bool digit = false;
    bool point = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (IsDigit(c)) {
            digit = true;
            plain += static_cast<char>(c.unicode());
        } else if (c == QLatin1Char('-') && i == 0) {
            plain += '-';
        } else if (c == separator && !point) {
            point = true;
            plain += '.';
        } else {
            return false;
        }
    }
    if (!digit)
        return false;
    double read = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), read);
    // The whole string must be consumed and the result must be finite; a number too large for a
    // double makes from_chars report an error.
    if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(read))
        return false;
    value = read;
    return true;
}

QString MoveMinusToFront(const QString& text) {
    const qsizetype minus = text.indexOf(QLatin1Char('-'));
    // The text comes back unchanged when it has no '-' (index -1) or when the '-' already leads
    // (index 0).
    if (minus <= 0)
        return text;
    QString moved = text;
    moved.remove(minus, 1);
    return QLatin1Char('-') + moved;
}

QString PadFront(const QString& text, int length, QChar fill) {
    if (text.size() >= length)
        return text;
    return QString(length - text.size(), fill) + text;
}

QString PadCentre(const QString& text, int length) {
    const int missing = length - static_cast<int>(text.size());
    if (missing <= 0)
        return text;
    // Half the missing count, a half rounded to the even neighbour.
    int front = missing / 2;
    // Worked cases: 3 missing gives front 1, which is odd and is raised to 2, so 2 blanks go in
    // front and 1 behind; 5 missing gives 2 in front and 3 behind.
    if (missing % 2 != 0 && front % 2 != 0)
        ++front;
    return QString(front, QLatin1Char(' ')) + text + QString(missing - front, QLatin1Char(' '));
}

// Example with ',' and precision 2: "3,14159" is cut to "3,14", "7" becomes "7,00" and an empty
// text becomes "0,00". Extra digits are cut off, not rounded.
QString FixDecimals(const QString& text, QChar separator, int precision) {
    QString fixed = text.isEmpty() ? QStringLiteral("0") : text;
    const qsizetype point = fixed.indexOf(separator);
    if (point < 0)
        return fixed + separator + QString(precision, QLatin1Char('0'));
    const qsizetype decimals = fixed.size() - point - 1;
    if (decimals > precision)
        fixed.truncate(point + 1 + precision);
    else
        fixed += QString(precision - decimals, QLatin1Char('0'));
    return fixed;
}

} // namespace EditNRules

TEditN::TEditN(QWidget* parent) : QLineEdit(parent) {
    // The palette's base colour at construction becomes the unfocused colour, so leaving the field
    // restores its starting look.
    FColorOnNotFocus = palette().color(QPalette::Base);
    FDecimalSeparator = LocaleDecimalSeparator();
    connect(this, &QLineEdit::textChanged, this, [this] { TextChanged(); });
}

bool TEditN::HasNoMaxLength() const {
    // 32767 is QLineEdit's default maxLength; any explicit limit below it is left alone by the
    // type rules.
    return maxLength() >= NoLimit;
}

void TEditN::SetColorOnNotFocus(const QColor& value) {
    FColorOnNotFocus = value;
    if (!hasFocus())
        SetBackground(value);
}

void TEditN::SetValueInteger(int value) {
    if (FEditType == TEditTypes::etInteger)
        setText(QString::number(value));
}

void TEditN::SetBackground(const QColor& color) {
    QPalette colours = palette();
    colours.setColor(QPalette::Base, color);
    setPalette(colours);
}

bool TEditN::KeyPress(QChar& key) {
    // This is checked before the type rules, so the focus key moves the focus even when the type
    // would accept that character.
    if (key == FEditKeyByTab) {
        focusNextChild();
        return true;
    }
    const QString current = text();
    if (key == QChar(27)) {
        setText(FTextOnEnter);
        key = QChar(DroppedKey);
    } else if (FEditType == TEditTypes::etInteger || FEditType == TEditTypes::etFloat) {
        const bool isFloat = FEditType == TEditTypes::etFloat;
        const bool separator = key == QLatin1Char(',') || key == QLatin1Char('.');
        // A whole number fits in 11 characters ("-2147483647"), so this limit is set once a minus
        // is involved and no limit was set before.
        if (!isFloat && (current.contains(QLatin1Char('-')) || key == QLatin1Char('-')) && HasNoMaxLength())
            setMaxLength(11);
        const bool accepted = key == QChar(8) || key == QChar(13) || key == QLatin1Char('-') ||
                              IsDigit(key) || (isFloat && separator);
        if (!accepted) {
            key = QChar(DroppedKey);
        } else if (separator) {
            // Either ',' or '.' counts as an existing separator; a new separator is rewritten to
            // the locale's, so the user may type either one.
            if (current.contains(QLatin1Char(',')) || current.contains(QLatin1Char('.')))
                key = QChar(DroppedKey);
            else
                key = FDecimalSeparator;
        }
        if (key == QLatin1Char('-') && current.contains(QLatin1Char('-')))
            key = QChar(DroppedKey);
    } else if (FFirstCharUpper && current.isEmpty()) {
        key = key.toUpper();
    }
    if (OnKeyPress)
        OnKeyPress(*this, key);
    return false;
}

bool TEditN::event(QEvent* e) {
    if (e->type() != QEvent::KeyPress)
        return QLineEdit::event(e);
    auto* keyEvent = static_cast<QKeyEvent*>(e);
    // Shortcuts (copy, paste, undo) keep the platform's meaning; what they insert passes the
    // rules of the text change.
    if (keyEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QLineEdit::event(e);
    QString typed = keyEvent->text();
    // Tab's text is forced to character 9 so that it can match the default focus key.
    if (keyEvent->key() == Qt::Key_Tab)
        typed = QStringLiteral("\t");
    if (typed.size() != 1)
        return QLineEdit::event(e);
    const QChar original = typed.front();
    const char16_t code = original.unicode();
    // Typed characters follow the rules; Delete (character 127) and the other control keys
    // keep the platform's meaning.
    const bool ruled = (code >= 32 && code != 127) || code == 8 || code == 9 || code == 13 || code == 27 ||
                       original == FEditKeyByTab;
    if (!ruled)
        return QLineEdit::event(e);
    QChar key = original;
    // Swallowed and dropped keys stop here, so QLineEdit never receives them.
    if (KeyPress(key) || key == QChar(DroppedKey))
        return true;
    // A replaced key, such as '.' turned into ',', is inserted directly, because the event's own
    // text would insert the original character.
    if (key != original) {
        insert(QString(key));
        return true;
    }
    return QLineEdit::event(e);
}

void TEditN::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Getting the focus back with the window (after a box or another program) is no entry.
    if (event->reason() == Qt::ActiveWindowFocusReason && FTextOnEnterValid)
        return;
    FTextOnEnterValid = true;
    if (FEditType == TEditTypes::etFloat && HasNoMaxLength())
        setMaxLength(16);
    SetBackground(FColorOnFocus);
    // This text is what Escape puts back in KeyPress.
    FTextOnEnter = text();
    if (FWidthOnFocus > 0) {
        FWidthBeforeFocus = width();
        resize(FWidthOnFocus, height());
    }
    if (OnEnter)
        OnEnter(*this);
}

void TEditN::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Losing the focus to another window or a pop-up keeps the field entered.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    FTextOnEnterValid = false;
    LeaveField();
}

void TEditN::LeaveField() {
    using namespace EditNRules;
    SetBackground(FColorOnNotFocus);
    if (FWidthOnFocus > 0)
        resize(FWidthBeforeFocus, height());
    QString t = text();
    const int length = FEditLengthAlign;
    const bool isNumber = FEditType != TEditTypes::etString;
    if (FEditType == TEditTypes::etString && !t.isEmpty()) {
        if (FFirstCharUpper)
            t[0] = t[0].toUpper();
        if (FEditAlign != TEditAlign::etAlignNone && length > 0) {
            // Left alignment strips leading blanks and pads at the end; right and centre alignment
            // count any existing blanks as part of the text.
            if (FEditAlign == TEditAlign::etAlignLeft) {
                qsizetype blanks = 0;
                while (blanks < t.size() && t[blanks] == QLatin1Char(' '))
                    ++blanks;
                t.remove(0, blanks);
            }
            if (t.size() < length) {
                if (FEditAlign == TEditAlign::etAlignLeft)
                    t += QString(length - t.size(), QLatin1Char(' '));
                else if (FEditAlign == TEditAlign::etAlignRight)
                    t = PadFront(t, length);
                else if (FEditAlign == TEditAlign::etAlignCenter)
                    t = PadCentre(t, length);
            }
        }
    }
    const bool zeroPad = FEditAlign == TEditAlign::etAlignValue && length > 0;
    // Zeros first land before the sign and MoveMinusToFront then corrects the order: "-12" with
    // length 5 becomes "00-12" and then "-0012".
    if (FEditType == TEditTypes::etInteger && zeroPad)
        t = PadFront(t, length, QLatin1Char('0'));
    if (isNumber)
        t = MoveMinusToFront(t);
    if (FEditType == TEditTypes::etFloat) {
        if (FEditPrecision > 0) {
            FDecimalSeparator = LocaleDecimalSeparator();
            t = FixDecimals(t, FDecimalSeparator, FEditPrecision);
        }
        // The sign goes in front of the padding zeros, as for whole numbers.
        if (zeroPad)
            t = MoveMinusToFront(PadFront(t, length, QLatin1Char('0')));
    }
    // setText is called only on a real change, because each setText runs TextChanged and OnChange
    // again.
    if (t != text())
        setText(t);
    if (OnExit)
        OnExit(*this);
}

// The new cursor position counts the characters before the old cursor that appear, in order, in
// the replacement. Example: "a1+2b" with the cursor at 5 becomes "12" with the cursor at 2.
void TEditN::ReplaceOwnText(const QString& replacement) {
    const QString before = text();
    const int cursor = cursorPosition();
    int kept = 0;
    for (int i = 0, j = 0; i < cursor && i < before.size(); ++i)
        if (j < replacement.size() && before[i] == replacement[j]) {
            ++j;
            kept = j;
        }
    // While the flag is set, the textChanged signal fired by setText returns at once from
    // TextChanged, so no second round of filtering or OnChange runs.
    FChangingOwnText = true;
    setText(replacement);
    setCursorPosition(kept);
    FChangingOwnText = false;
}

void TEditN::TextChanged() {
    using namespace EditNRules;
    // The field's own replacement of its text is part of the change being handled.
    if (FChangingOwnText)
        return;
    const auto changed = [this] {
        if (OnChange)
            OnChange(*this);
    };
    // Empty text skips parsing and leaves the values as they were.
    if (FEditType == TEditTypes::etString || text().isEmpty()) {
        changed();
        return;
    }
    const bool isInteger = FEditType == TEditTypes::etInteger;
    // Only the characters of a number stay; a "+" is no part of the text either (a1+2b gives 12).
    const QString kept = KeepOnly(text(), isInteger ? QLatin1StringView("+-") : QLatin1StringView("+,-."));
    // This second pass removes the '+', so only digits, '-' and, on float fields, the separators
    // remain.
    const QString plain = KeepOnly(kept, QLatin1StringView(",-."));
    if (plain != text())
        ReplaceOwnText(plain);
    if (plain.isEmpty()) {
        changed();
        return;
    }
    // Both values are reset before parsing, so any failure below leaves them at 0.
    FValueInteger = 0;
    FValueFloat = 0;
    if (plain == QLatin1String("-"))
        return;
    // A minus typed after the digits ("12-") is read as a leading minus ("-12"); the text keeps
    // its order until LeaveField.
    const QString working = MoveMinusToFront(plain);
    if (isInteger) {
        int value = 0;
        bool outOfRange = false;
        if (ReadWholeNumber(working, value, outOfRange))
            FValueInteger = value;
        else
            ShowRangeMessage(this, outOfRange ? EditNIntegerRangeMessage() : EditNUnreadableMessage());
    } else {
        double value = 0;
        // A separator typed first begins a number; it is no error yet.
        const bool beginning =
            working == FDecimalSeparator || working == QStringLiteral("-") + FDecimalSeparator;
        if (beginning || ReadDecimalNumber(working, FDecimalSeparator, value))
            FValueFloat = value;
        else
            ShowRangeMessage(this, EditNUnreadableMessage());
    }
    changed();
}
