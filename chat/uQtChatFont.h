#pragma once
// Chat fonts and colours at the Qt edge: the settings keep them free of Qt (TChatFont, TColor as
// $00BBGGRR); the windows' font and colour dialogs speak QFont and QColor.
#include "settings/uChatFont.h"

#include <QColor>
#include <QFont>

// Name, size (points, 1-255) and style into a QFont.
void AssignToFont(const TChatFont& chatFont, QFont& font);
// Name, size and style from a QFont; the colour is left alone (the dialogs offer no colour).
void AssignFromFont(TChatFont& chatFont, const QFont& font);
// System colours are resolved first.
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);
