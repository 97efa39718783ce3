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

// Opens a web address in the default browser; false when the desktop could not open it. Only
// http and https addresses are opened (a host without a scheme counts as http): addresses come
// from the network too, and a file:, javascript: or program scheme is refused.
bool OpenWebAddress(const QString& address);
// True for the addresses OpenWebAddress opens.
bool IsWebAddress(const QString& address);
// Opens a local file the program wrote itself (a page for the browser) with the desktop's
// default program for it.
bool OpenLocalFile(const QString& path);
// Replaces what the desktop is asked to open (the checked address as a URL); tests record it.
using TWebAddressOpener = std::function<bool(const QString& address)>;
void SetWebAddressOpener(TWebAddressOpener opener);
