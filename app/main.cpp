// The messenger: the application, its user-interface thread and the main window.
#include "shell/f_Main.h"
#include "shell/uQtUiThread.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Colvane"));
    QApplication::setApplicationVersion(QStringLiteral(COLVANE_VERSION));
    // Closing the main window ends the program, even while the tray icon lives on.
    QApplication::setQuitOnLastWindowClosed(false);

    TQtUiThread ui;
    TUiThread::Install(&ui);
    int result = 1;
    {
        auto* window = new TfrmMain;
        if (!window->StartFailed()) {
            window->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
            window->show();
            result = app.exec();
        } else {
            delete window;
        }
    }
    TUiThread::Install(nullptr);
    return result;
}
