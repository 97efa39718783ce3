#include "media/uWebcamHost.h"

#include "net/CvClient.h"
#include "platform/UiThread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
// How long a connection waits for the user-interface thread to check its address.
constexpr int kAddressCheckTimeoutMs = 5000;
// How long an answer waits for the service's data of a requester our list shows offline.
constexpr int kContactDataTimeoutMs = 5000;
} // namespace

TWebcamHost::TWebcamHost(TCvClient& client)
    : FClient(client), FServer(&FVideo), FPort(client.CvCamPort()),
      FAlive(std::make_shared<std::atomic<bool>>(true)) {
    FVideo.SetName("Video");
    FVideo.SetPreviewScaleToWindow(true);
    FVideo.SetPreviewScaleProportional(true);
    FVideo.SetPreviewRate(30);
    FVideo.SetFrameRate(15);
    FServer.IsContactAddress = [this](int32_t id, const std::string& peer) {
        return IsContactAddress(id, peer);
    };
    FServer.OnViewerCountChange = [this, alive = FAlive](int viewers) {
        TUiThread* ui = TUiThread::Instance();
        if (!ui) {
            if (OnViewerCountChange)
                OnViewerCountChange(viewers);
            return;
        }
        ui->Post([this, alive, viewers] {
            if (alive->load() && OnViewerCountChange)
                OnViewerCountChange(viewers);
        });
    };
}

TWebcamHost::~TWebcamHost() {
    *FAlive = false;
    FServer.Stop();
}

bool TWebcamHost::IsContactAddress(int32_t id, const std::string& peer) {
    TUiThread* ui = TUiThread::Instance();
    if (!ui || ui->IsUiThread())
        return FClient.IsReportedAddress(id, peer);
    // Posted rather than synchronised: the user-interface thread may itself be waiting for this
    // connection to end (closing the window), and the wait gives up once the host is gone.
    struct TAnswer {
        std::mutex Mutex;
        std::condition_variable Done;
        bool Ready = false;
        bool Known = false;
    };
    auto answer = std::make_shared<TAnswer>();
    TCvClient* client = &FClient;
    ui->Post([answer, client, alive = FAlive, id, peer] {
        const bool known = alive->load() && client->IsReportedAddress(id, peer);
        std::lock_guard lock(answer->Mutex);
        answer->Ready = true;
        answer->Known = known;
        answer->Done.notify_all();
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAddressCheckTimeoutMs);
    std::unique_lock lock(answer->Mutex);
    while (!answer->Ready && FAlive->load() && !FServer.Stopping() && std::chrono::steady_clock::now() < end)
        answer->Done.wait_for(lock, std::chrono::milliseconds(50));
    return answer->Ready && answer->Known;
}

TCamOpenResult TWebcamHost::StartTransmission() {
    TCamOpenResult result = TCamOpenResult::orOk;
    if (!FVideo.DriverOpen()) {
        if (FDriverIndex < 0) {
            result = TCamOpenResult::orNoDriver;
        } else {
            try {
                FVideo.SetDriverIndex(FDriverIndex);
                FVideo.SetDriverOpen(true);
                FVideo.SetVideoPreview(true);
            } catch (const std::runtime_error&) {
                result = TCamOpenResult::orDriverError;
            }
        }
    }
    if (result != TCamOpenResult::orOk)
        return result;
    // A running server keeps its viewers; it is started only when it does not run.
    if (!FServer.Active() && !FServer.Start(FPort))
        return TCamOpenResult::orServerError;
    return TCamOpenResult::orOk;
}

TCamOpenResult TWebcamHost::StartTransmissionFor(int32_t id) {
    const TCamOpenResult result = StartTransmission();
    if (result == TCamOpenResult::orOk) {
        FServer.AddContact(id);
        // Fresh addresses of the partner, which its connection must come from.
        FClient.RequestContactData(id);
    }
    return result;
}

TCamOpenResult TWebcamHost::OpenFor(int32_t id) {
    if (!FServer.Active() && FCheckPort) {
        if (!FClient.CheckPort(FPort, 3500, true))
            return TCamOpenResult::orPortNotOpen;
    }
    return StartTransmissionFor(id);
}

void TWebcamHost::WaitUntilOnline(int32_t id) {
    // A request proves its sender is online, but our list may not know it yet; an answer to a
    // contact listed offline would be stored on the server instead of reaching it.
    const auto online = [&] {
        const TCvContact* c = FClient.Contacts().FindByID(id);
        return !c || c->IsOnline();
    };
    if (online() || !FClient.RequestContactData(id))
        return;
    if (TUiThread* ui = TUiThread::Instance(); ui && ui->IsUiThread())
        ui->WaitUntil(online, kContactDataTimeoutMs);
}

int TWebcamHost::AnswerCamRequest(int32_t id) {
    WaitUntilOnline(id);
    const TCvContact* contact = FClient.Contacts().FindByID(id);
    if (!contact || contact->ContactType() != TCvContactType::ctColvane ||
        !contact->HasFlag(CvContactFlag::CamAllowed)) {
        FClient.AnswerCamDenied(id);
        return 31;
    }
    if (OpenFor(id) == TCamOpenResult::orOk) {
        FClient.AnswerCamOk(id);
        return 29;
    }
    FClient.AnswerCamTechnicalProblems(id);
    return 30;
}

void TWebcamHost::ViewerLeft(int32_t id) {
    FServer.RemoveContact(id);
}

void TWebcamHost::Close() {
    const std::vector<int32_t> contacts = FServer.Contacts();
    for (auto it = contacts.rbegin(); it != contacts.rend(); ++it) {
        FClient.StopViewingCam(*it);
        FServer.RemoveContact(*it);
    }
    FServer.Stop();
    FVideo.SetDriverOpen(false);
}
