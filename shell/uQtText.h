#pragma once
// The Qt edge of the program's texts: files and the protocol carry 8-bit Windows-1252 with
// CR LF line breaks, widgets take QString with "\n".
#include <QString>
#include <string>
#include <string_view>

QString AnsiToQ(std::string_view ansi);
std::string QToAnsi(const QString& text);
