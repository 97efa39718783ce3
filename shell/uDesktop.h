#pragma once
// The shell's links to the desktop: modal boxes and the user's web browser. Both can be
// replaced program-wide (the widget tests record them instead of blocking on a box or starting
// a browser).
#include <QString>
#include <functional>

class QWidget;

// A modal error box with an OK button.
void ShowModalError(QWidget* parent, const QString& title, const QString& text);
using TModalErrorHandler = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
// An empty handler restores the real box.
void SetModalErrorHandler(TModalErrorHandler handler);

// Opens an address with the desktop's default program for it (a web address in the default
// browser); false when the desktop could not open it.
bool OpenWebAddress(const QString& address);
using TWebAddressOpener = std::function<bool(const QString& address)>;
void SetWebAddressOpener(TWebAddressOpener opener);
