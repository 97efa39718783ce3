#include "chat/uChatTexts.h"

#include "platform/TextCodec.h"

#include <QGuiApplication>
#include <QMessageBox>

TChatTexts& ChatTexts() {
    static TChatTexts texts;
    return texts;
}

QString AnsiToQString(std::string_view ansi) {
    return QString::fromStdString(AnsiToUtf8(ansi));
}

std::string QStringToAnsi(const QString& text) {
    return Utf8ToAnsi(text.toStdString());
}

QString ChatMessage(std::string_view ident, std::string_view def) {
    return AnsiToQString(ChatTexts().Message ? ChatTexts().Message(ident, def) : std::string(def));
}

QString ChatControlText(std::string_view form, std::string_view control, std::string_view def,
                        std::string_view key, std::string_view suffix) {
    if (!ChatTexts().Control)
        return AnsiToQString(def);
    return AnsiToQString(ChatTexts().Control(form, control, def, key, suffix));
}

void TranslateChatWindow(QWidget* window) {
    if (ChatTexts().Translate)
        ChatTexts().Translate(window);
}

void ShowChatInformation(QWidget* parent, const QString& text) {
    if (ChatTexts().Information) {
        ChatTexts().Information(parent, text);
        return;
    }
    QMessageBox::information(parent, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
}
