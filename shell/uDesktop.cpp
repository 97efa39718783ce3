#include "shell/uDesktop.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace {
TModalErrorHandler& ErrorHandler() {
    static TModalErrorHandler handler;
    return handler;
}
TWebAddressOpener& Opener() {
    static TWebAddressOpener opener;
    return opener;
}
} // namespace

void ShowModalError(QWidget* parent, const QString& title, const QString& text) {
    if (ErrorHandler()) {
        ErrorHandler()(parent, title, text);
        return;
    }
    QMessageBox::critical(parent, title, text, QMessageBox::Ok);
}

void SetModalErrorHandler(TModalErrorHandler handler) {
    ErrorHandler() = std::move(handler);
}

bool OpenWebAddress(const QString& address) {
    if (Opener())
        return Opener()(address);
    const QUrl url = QUrl::fromUserInput(address);
    return url.isValid() && QDesktopServices::openUrl(url);
}

void SetWebAddressOpener(TWebAddressOpener opener) {
    Opener() = std::move(opener);
}
