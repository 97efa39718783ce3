// Shows "My webcam" with the built-in test pattern and a viewer window watching it over
// loopback, for screenshots and a quick look without a second client. The demo's server serves
// any loopback connection: there is no service here to report the viewer's address.
#include "media/uVideoDevice.h"
#include "mediaui/f_SelfVideo.h"
#include "mediaui/f_ShowUserCam.h"
#include "net/CvClient.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TCvClient client;
    auto* self = new TfrmSelfVideo(client);
    self->SetSettings(TestPatternDriverIndex, 65, 0);
    self->Host().SetCheckPort(false);
    self->Host().Server().IsContactAddress = [](int32_t, const std::string& peer) {
        return peer == "127.0.0.1";
    };
    self->Host().StartTransmissionFor(1);
    self->move(40, 40);
    self->show();
    auto* viewer = new TfrmShowUserCam(nullptr, 1);
    viewer->setWindowTitle(QStringLiteral("Cam of Alice"));
    viewer->move(420, 40);
    viewer->show();
    viewer->StartViewingAt("127.0.0.1", self->Host().Server().Port(), COLVANE_VERSION, false, "127.0.0.1");
    if (argc > 1)
        QTimer::singleShot(std::atoi(argv[1]) * 1000, &app, [&] {
            delete viewer;
            delete self;
            app.quit();
        });
    return app.exec();
}
