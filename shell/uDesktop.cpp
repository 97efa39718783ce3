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

namespace {
QUrl WebUrl(const QString& address) {
    const QString trimmed = address.trimmed();
    // A path never becomes a file: address here, however it is written.
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('/')) || trimmed.startsWith(QLatin1Char('~')))
        return QUrl();
    const QUrl url = QUrl::fromUserInput(trimmed);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return QUrl();
    return url;
}

bool Open(const QUrl& url) {
    if (Opener())
        return Opener()(url.toString());
    return QDesktopServices::openUrl(url);
}
} // namespace

bool IsWebAddress(const QString& address) {
    return WebUrl(address).isValid();
}

bool OpenWebAddress(const QString& address) {
    const QUrl url = WebUrl(address);
    return url.isValid() && Open(url);
}

bool OpenLocalFile(const QString& path) {
    return !path.isEmpty() && Open(QUrl::fromLocalFile(path));
}

void SetWebAddressOpener(TWebAddressOpener opener) {
    Opener() = std::move(opener);
}
