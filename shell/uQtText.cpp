#include "shell/uQtText.h"

#include "platform/TextCodec.h"

QString AnsiToQ(std::string_view ansi) {
    QString text = QString::fromStdString(AnsiToUtf8(ansi));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

std::string QToAnsi(const QString& text) {
    QString crlf = text;
    crlf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return Utf8ToAnsi(crlf.toStdString());
}
