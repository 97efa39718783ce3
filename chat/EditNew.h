#pragma once
// TEditN: the program's one-line input field with a type (text, whole number or decimal number).
// It filters typed and pasted text by its type, keeps the number's value ready, colours itself
// while it has the focus, can move the focus on a chosen key, puts back the text it had on
// entry when Escape is pressed, and on leaving pads, aligns and formats the text.
//
// A number that cannot be held (beyond +-2147483647 for whole numbers) or cannot be read is
// reported in a modal box; the field keeps its text and the value becomes 0. Numbers of any
// length are read without overflow. The box goes through a handler that tests replace.
#include <QColor>
#include <QLineEdit>
#include <QString>
#include <functional>

enum class TEditTypes { etString, etInteger, etFloat };
enum class TEditAlign { etAlignRight, etAlignLeft, etAlignCenter, etAlignNone, etAlignValue };

// The two range messages.
QString EditNIntegerRangeMessage();
QString EditNUnreadableMessage();

// The modal box of the input fields; an empty handler restores the real box.
using TEditNMessageHandler = std::function<void(QWidget* parent, const QString& text)>;
void SetEditNMessageHandler(TEditNMessageHandler handler);

// The text rules, without a widget.
namespace EditNRules {
// The whole number a text of an optional leading "-" and decimal digits stands for; false when the
// text is no such number or lies outside +-2147483647 (outOfRange tells which).
bool ReadWholeNumber(const QString& text, int& value, bool& outOfRange);
// The decimal number of a text of an optional leading "-", digits and at most one separator.
bool ReadDecimalNumber(const QString& text, QChar separator, double& value);
// The first "-" moved to the front when it stands after the first character (12- gives -12).
QString MoveMinusToFront(const QString& text);
// Blanks at the front up to length: right alignment.
QString PadFront(const QString& text, int length, QChar fill = QLatin1Char(' '));
// Half the missing blanks in front (rounded half to even), the rest at the end.
QString PadCentre(const QString& text, int length);
// Exactly precision digits after the separator (cut or filled with "0"); an empty text is "0".
QString FixDecimals(const QString& text, QChar separator, int precision);
} // namespace EditNRules

class TEditN : public QLineEdit {
    Q_OBJECT
public:
    explicit TEditN(QWidget* parent = nullptr);

    TEditTypes EditType() const { return FEditType; }
    void SetEditType(TEditTypes value) { FEditType = value; }
    TEditAlign EditAlign() const { return FEditAlign; }
    void SetEditAlign(TEditAlign value) { FEditAlign = value; }
    int EditLengthAlign() const { return FEditLengthAlign; }
    void SetEditLengthAlign(int value) { FEditLengthAlign = value; }
    QChar EditKeyByTab() const { return FEditKeyByTab; }
    void SetEditKeyByTab(QChar value) { FEditKeyByTab = value; }
    QColor ColorOnFocus() const { return FColorOnFocus; }
    void SetColorOnFocus(const QColor& value) { FColorOnFocus = value; }
    QColor ColorOnNotFocus() const { return FColorOnNotFocus; }
    void SetColorOnNotFocus(const QColor& value);
    int ValueInteger() const { return FValueInteger; }
    // On an etInteger field the text becomes the number; on other types nothing happens.
    void SetValueInteger(int value);
    double ValueFloat() const { return FValueFloat; }
    void SetValueFloat(double value) { FValueFloat = value; }
    int EditPrecision() const { return FEditPrecision; }
    void SetEditPrecision(int value) { FEditPrecision = value; }
    bool FirstCharUpper() const { return FFirstCharUpper; }
    void SetFirstCharUpper(bool value) { FFirstCharUpper = value; }
    int WidthOnFocus() const { return FWidthOnFocus; }
    void SetWidthOnFocus(int value) { FWidthOnFocus = value; }

    // The field has no length limit (the platform's default maximum).
    bool HasNoMaxLength() const;
    QChar DecimalSeparator() const { return FDecimalSeparator; }

    // The control's events. OnKeyPress gets the typed character after the type's rules (a dropped
    // key arrives as character 15, which inserts nothing).
    std::function<void(TEditN&)> OnChange;
    std::function<void(TEditN&, QChar& key)> OnKeyPress;
    std::function<void(TEditN&)> OnEnter;
    std::function<void(TEditN&)> OnExit;

    // The rules of one typed character, as the field applies them; true when the character is
    // swallowed before the key event (the focus key).
    bool KeyPress(QChar& key);

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void TextChanged();
    void LeaveField();
    void SetBackground(const QColor& color);
    // Replaces the text from inside the change handling, keeping the cursor on its character.
    void ReplaceOwnText(const QString& text);

    TEditTypes FEditType = TEditTypes::etString;
    TEditAlign FEditAlign = TEditAlign::etAlignNone;
    int FEditLengthAlign = 0;
    QChar FEditKeyByTab = QChar(9);
    QColor FColorOnFocus = Qt::white;
    QColor FColorOnNotFocus;
    int FValueInteger = 0;
    double FValueFloat = 0;
    int FEditPrecision = 0;
    bool FFirstCharUpper = false;
    int FWidthOnFocus = 0;

    QString FTextOnEnter;
    int FWidthBeforeFocus = 0;
    QChar FDecimalSeparator;
    bool FChangingOwnText = false;
    // The field is entered (its text on entry is remembered) until it is left.
    bool FTextOnEnterValid = false;
};
