#pragma once
// "My webcam": the preview of the own camera and the webcam server for the contacts it was opened
// for, with the viewer count in its status bar. It exists at most once (Instance); closing it
// tells every listed contact that the transmission stops and drops every connection.
#include "media/uWebcamHost.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

class QStatusBar;
class TCvClient;
class TCvContact;

// Paints the capture control's latest frame where the control puts its capture picture.
class TVideoPreview : public QWidget {
    Q_OBJECT
public:
    TVideoPreview(TVideoCap& capture, QWidget* parent);
    TVideoCap& Capture() { return FCapture; }
    const QImage& Shown() const { return FImage; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Refresh();
    TVideoCap& FCapture;
    QTimer FTimer;
    uint64_t FShownSequence = 0;
    QImage FImage;
};

// A frame as a Qt picture (a deep copy).
QImage ToQImage(const TRgbImage& image);

class TfrmSelfVideo : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSelfVideo(TCvClient& client, QWidget* parent = nullptr);
    ~TfrmSelfVideo() override;

    // The one "My webcam" window, or nullptr.
    static TfrmSelfVideo* Instance();

    // The webcam settings: driver index, compression and the own webcam ("VIDEO") port.
    void SetSettings(int driverIndex, int compression, uint16_t port);
    TWebcamHost& Host() { return FHost; }

    // Opens the driver with preview and starts the server unless it runs; failures are told
    // through OnMessage. True on success.
    bool StartTransmission();
    bool StartTransmissionFor(TCvContact* contact);
    // As StartTransmissionFor, after checking that the webcam port is reachable when the server
    // does not run yet.
    bool OpenFor(TCvContact* contact);
    bool IsDriverOpen() const { return FHost.Video().DriverOpen(); }
    int ViewerCount() const { return FViewers; }

    // A notice for the message window: kind 0 information, 1 warning, 2 error; the text is the
    // language file's default for ident. Unset: a message box.
    std::function<void(int kind, const std::string& ident, const std::string& text)> OnMessage;

    TVideoPreview* Video;
    QStatusBar* sBarViewers;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool Report(TCamOpenResult result);
    void ShowViewers(int viewers);
    TWebcamHost FHost;
    int FViewers = 0;
};
