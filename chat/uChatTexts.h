#pragma once
// The chat windows' link to the language manager and to the desktop's modal boxes. The main
// window connects the look-ups when it creates the language manager; without them every text
// is its built-in default. Texts are Windows-1252, as the language files hold them.
#include <QString>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

struct TChatTexts {
    // A message by identifier, with its default.
    std::function<std::string(std::string_view ident, std::string_view def)> Message;
    // The text of a control's key (key + "_" + suffix with a suffix).
    std::function<std::string(std::string_view form, std::string_view control, std::string_view def,
                              std::string_view key, std::string_view suffix)>
        Control;
    // Translates a window's controls.
    std::function<void(QWidget* window)> Translate;
    // A modal information box with an OK button; tests record it instead.
    std::function<void(QWidget* parent, const QString& text)> Information;
};

TChatTexts& ChatTexts();

QString ChatMessage(std::string_view ident, std::string_view def);
QString ChatControlText(std::string_view form, std::string_view control, std::string_view def,
                        std::string_view key, std::string_view suffix = {});
void TranslateChatWindow(QWidget* window);
void ShowChatInformation(QWidget* parent, const QString& text);

// Windows-1252 file and protocol text to a QString and back (line breaks kept as they are).
QString AnsiToQString(std::string_view ansi);
std::string QStringToAnsi(const QString& text);
