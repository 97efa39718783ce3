// The messenger: the application, its user-interface thread and the main window.
#include "platform/AppFolders.h"
#include "shell/f_Main.h"
#include "shell/uQtUiThread.h"
#include "shell/uSignalShutdown.h"
#include "shell/uSingleInstance.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Colvane"));
    QApplication::setApplicationVersion(QStringLiteral(COLVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("colvane"));
    // Closing the main window ends the program, even while the tray icon lives on.
    QApplication::setQuitOnLastWindowClosed(false);

    // One messenger per data folder: a second start shows the first one's window and ends.
    TSingleInstance instance(QString::fromStdString(AppDataFolder()));
    if (instance.Acquire() == TSingleInstance::TResult::OtherRunning)
        return 0;

    TQtUiThread ui;
    TUiThread::Install(&ui);
    // The end of a desktop session, Ctrl+C and a closed terminal close the window as the user
    // would: log off, save, end the threads. A signal during start-up closes it once it is there.
    QPointer<TfrmMain> window;
    bool closeRequested = false;
    TSignalShutdown shutdown([&](int) {
        closeRequested = true;
        // A box waiting for an answer (a start-up error) would hold the shutdown up.
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        if (window)
            window->close();
    });
    int result = 1;
    {
        window = new TfrmMain;
        if (!window->StartFailed()) {
            window->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
            instance.OnActivate = [&window] {
                if (!window)
                    return;
                window->showNormal();
                window->raise();
                window->activateWindow();
            };
            window->show();
            if (closeRequested)
                QTimer::singleShot(0, window, &QWidget::close);
            result = app.exec();
        } else {
            delete window;
        }
    }
    TUiThread::Install(nullptr);
    return result;
}
