#pragma once
// The viewer window: the pictures of a contact's webcam, drawn on the user-interface thread from
// what the viewer thread decoded; the last picture stays when the stream ends ("Still picture ?"
// starts a new one). The picture keeps 4:3 and is scaled by steps of 1/100.
#include "media/uVideoStreamThread.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QPushButton;
class TCvClient;

// The panel the pictures are drawn on.
class TCamPicture : public QWidget {
    Q_OBJECT
public:
    explicit TCamPicture(QWidget* parent);
    void SetPicture(QImage picture);
    const QImage& Picture() const { return FPicture; }
    int PictureCount() const { return FCount; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage FPicture;
    int FCount = 0;
};

class TfrmShowUserCam : public QWidget {
    Q_OBJECT
public:
    // client may be nullptr (no server connection to watch, no peer messages).
    TfrmShowUserCam(TCvClient* client, int32_t contactID, QWidget* parent = nullptr);
    ~TfrmShowUserCam() override;

    int32_t ContactID() const { return FContactID; }
    // Watches the contact's webcam at the address and port the service reported.
    void StartViewing();
    // Watches a webcam server at host:port directly.
    void StartViewingAt(const std::string& host, uint16_t port, const std::string& partnerVersion,
                        bool sender, const std::string& ownAddress);
    void StopViewing();
    bool Viewing() const { return FThread != nullptr; }
    // The stream has ended by itself; its end report may still be on its way.
    bool StreamEnded() const { return FThread && FThread->Finished(); }
    void SetSpeedFactor(double value) { FSpeedFactor = value; }

    std::function<void()> OnDestroyed;
    std::function<void()> OnPlayCamOutSound;

    QWidget* pan_SenderImg;
    TCamPicture* pan_Sender;
    QCheckBox* chk_StayOnTop;
    QPushButton* cmd_RestartCamThread;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Restart();
    void PlaceSender();
    TCvClient* FClient;
    int32_t FContactID;
    double FSpeedFactor = 1.0;
    std::unique_ptr<TVideoStreamThread> FThread;
    // Counts the streams started: the end report of an earlier one must not end a later one.
    uint64_t FStream = 0;
    std::string FHost, FVersion, FOwn;
    uint16_t FPort = 0;
    bool FSender = false;
};
