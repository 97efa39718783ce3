#include "mediaui/f_SelfVideo.h"

#include "mediaui/f_VideoDialogs.h"
#include "net/CvClient.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPainter>
#include <QStatusBar>
#include <QThread>
#include <QVBoxLayout>

namespace {
TfrmSelfVideo* gSelfVideo = nullptr;
} // namespace

QImage ToQImage(const TRgbImage& image) {
    if (image.Empty())
        return {};
    return QImage(image.Pixels.data(), image.Width, image.Height, image.Width * 3, QImage::Format_RGB888)
        .copy();
}

TVideoPreview::TVideoPreview(TVideoCap& capture, QWidget* parent) : QWidget(parent), FCapture(capture) {
    setObjectName("Video");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 120);
    connect(&FTimer, &QTimer::timeout, this, [this] { Refresh(); });
    FTimer.start(FCapture.PreviewIntervalMs());
}

void TVideoPreview::Refresh() {
    if (FTimer.interval() != FCapture.PreviewIntervalMs())
        FTimer.setInterval(FCapture.PreviewIntervalMs());
    const std::shared_ptr<const TCapFrame> frame = FCapture.VideoPreview() ? FCapture.LatestFrame() : nullptr;
    if (!frame) {
        if (!FImage.isNull()) {
            FImage = QImage();
            update();
        }
        return;
    }
    if (frame->Sequence == FShownSequence)
        return;
    const bool sizeChanged = FImage.width() != frame->Image.Width || FImage.height() != frame->Image.Height;
    FShownSequence = frame->Sequence;
    FImage = ToQImage(frame->Image);
    if (sizeChanged)
        FCapture.GrabFrameNoStop(); // refreshes the status, so the capture picture takes the new size
    FCapture.SetBounds(width(), height());
    update();
}

void TVideoPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (FImage.isNull())
        return;
    const TCapRect r = FCapture.CaptureRect();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(r.Left, r.Top, r.Width, r.Height), FImage);
}

void TVideoPreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FCapture.SetBounds(width(), height());
}

TfrmSelfVideo::TfrmSelfVideo(TCvClient& client, QWidget* parent)
    : QWidget(parent, Qt::Window), FHost(client) {
    gSelfVideo = this;
    InstallVideoDialogs();
    setObjectName("frmSelfVideo");
    setWindowTitle(QStringLiteral("My webcam"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Video = new TVideoPreview(FHost.Video(), this);
    layout->addWidget(Video, 1);
    sBarViewers = new QStatusBar(this);
    sBarViewers->setObjectName("sBarViewers");
    sBarViewers->setSizeGripEnabled(false);
    layout->addWidget(sBarViewers);
    resize(320, 259);
    FHost.OnViewerCountChange = [this](int viewers) { ShowViewers(viewers); };
    ShowViewers(0);
}

TfrmSelfVideo::~TfrmSelfVideo() {
    FHost.OnViewerCountChange = nullptr;
    FHost.Close();
    if (gSelfVideo == this)
        gSelfVideo = nullptr;
}

TfrmSelfVideo* TfrmSelfVideo::Instance() {
    return gSelfVideo;
}

void TfrmSelfVideo::SetSettings(int driverIndex, int compression, uint16_t port) {
    FHost.SetDriverIndex(driverIndex);
    FHost.SetCompression(compression);
    FHost.SetPort(port);
}

void TfrmSelfVideo::ShowViewers(int viewers) {
    FViewers = viewers;
    sBarViewers->showMessage(QStringLiteral("%1 viewers").arg(viewers));
}

bool TfrmSelfVideo::Report(TCamOpenResult result) {
    const auto tell = [this](int kind, const char* ident, const char* text) {
        const std::string filled = [&] {
            std::string t = text;
            if (const size_t at = t.find("[$NUMBER]"); at != std::string::npos)
                t.replace(at, 9, std::to_string(FHost.Port()));
            return t;
        }();
        if (OnMessage)
            OnMessage(kind, ident, filled);
        else
            QMessageBox::warning(this, windowTitle(),
                                 QString::fromStdString(filled).replace("[$CRLF]", "\n"));
    };
    switch (result) {
    case TCamOpenResult::orOk:
        return true;
    case TCamOpenResult::orNoDriver:
        tell(1, "VIEW_OWN_CAM_NO_DRIVER_SELECTED",
             "No video device selected![$CRLF]please check your settings");
        if (OnMessage)
            QMessageBox::warning(this, windowTitle(),
                                 QStringLiteral("No video device selected!\nplease check your settings"));
        return false;
    case TCamOpenResult::orDriverError:
        tell(2, "VIEW_OWN_CAM_DRIVER_OPEN_ERROR",
             "Error while open video device![$CRLF]cable unplugged or already in use ?");
        return false;
    case TCamOpenResult::orServerError:
        tell(2, "VIEW_OWN_CAM_SERVERSTART_ERROR", "Phototelegraphy failed(server start error)!");
        return false;
    case TCamOpenResult::orPortNotOpen:
        tell(
            1, "CAM_INVITE_CAM_PORT_NOT_OPEN",
            "Unfortunately your Video-Port [$NUMBER](TCP) is not open.[$CRLF]Please check your Video-Port in "
            "settings(Communikation).[$CRLF]This port must be opened in your firewall or router.");
        return false;
    }
    return false;
}

bool TfrmSelfVideo::StartTransmission() {
    ShowViewers(FViewers);
    return Report(FHost.StartTransmission());
}

bool TfrmSelfVideo::StartTransmissionFor(TCvContact* contact) {
    if (!contact)
        return false;
    ShowViewers(FViewers);
    return Report(FHost.StartTransmissionFor(contact->ID()));
}

bool TfrmSelfVideo::OpenFor(TCvContact* contact) {
    if (!contact)
        return false;
    ShowViewers(FViewers);
    return Report(FHost.OpenFor(contact->ID()));
}

void TfrmSelfVideo::closeEvent(QCloseEvent* event) {
    showMinimized();
    // Every contact hears that the transmission stops; the messages leave on the sending thread.
    FHost.Close();
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(100);
    }
    event->accept();
}
