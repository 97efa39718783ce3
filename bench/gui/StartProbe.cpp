// colvane-startprobe bare|colvane: shows a bare Qt window with one label, or the messenger's main
// window, and writes to stdout
//   "VISIBLE" when the window has been painted for the first time (the login panel, for the
//             messenger), and
//   "RSS <kB>" with the resident memory once the window has settled: for the messenger once it
//             is logged in (when its settings log in automatically; 20 s at most), else 300 ms
//             after the first paint.
// Then it ends. The data folder is the one XDG_DATA_HOME names.
#include "shell/f_Main.h"
#include "shell/uQtUiThread.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Reports the first paint of a widget.
class TFirstPaint : public QObject {
public:
    explicit TFirstPaint(std::function<void()> done) : FDone(std::move(done)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && FDone) {
            auto done = std::move(FDone);
            FDone = nullptr;
            // After the paint has reached the window.
            QTimer::singleShot(0, done);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> FDone;
};

} // namespace

int main(int argc, char** argv) {
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TQtUiThread ui;
    TUiThread::Install(&ui);

    auto report = [](const char* text) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    };
    auto finish = [&](QWidget* window) {
        char line[64];
        std::snprintf(line, sizeof line, "RSS %ld\n", ResidentKilobytes());
        report(line);
        window->close();
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    };

    QWidget* window = nullptr;
    TfrmMain* main = nullptr;
    if (bare) {
        auto* label = new QLabel(QStringLiteral("Colvane"));
        label->setAlignment(Qt::AlignCenter);
        label->resize(297, 635);
        window = label;
    } else {
        main = new TfrmMain;
        window = main;
    }
    TFirstPaint firstPaint([&] {
        report("VISIBLE\n");
        if (!main) {
            QTimer::singleShot(300, [&] { finish(window); });
            return;
        }
        QElapsedTimer clock;
        clock.start();
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, [&, poll, clock] {
            const bool online = main->CvClient().IsConnected() && main->pan_Login->isHidden();
            const bool waits = !main->Tim_Start->isActive() && !main->CvClient().IsConnected();
            if (online || (waits && clock.elapsed() > 300) || clock.elapsed() > 20000) {
                poll->stop();
                QTimer::singleShot(online ? 300 : 0, [&] { finish(window); });
            }
        });
        poll->start(20);
    });
    window->installEventFilter(&firstPaint);
    window->show();
    const int result = app.exec();
    delete window;
    TUiThread::Install(nullptr);
    return result;
}
