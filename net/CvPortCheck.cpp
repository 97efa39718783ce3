#include "net/CvPortCheck.h"

#include <cmath>

namespace {
constexpr size_t kProbeMaxLength = 5;
constexpr int kMaxProbeConnections = 2;
constexpr int kUdpPollMs = 200;

std::string KindText(bool tcp) {
    return tcp ? "(TCP)" : "(UDP)";
}
} // namespace

TCvPortChecker::TCvPortChecker() = default;

TCvPortChecker::~TCvPortChecker() {
    StopListeners();
}

std::string TCvPortChecker::RequestLine(uint16_t port, bool tcp, uint32_t timeoutMs) {
    return "PORTCHECK|AUTO|" + std::to_string(port) + (tcp ? "|TCP|" : "|UDP|") + std::to_string(timeoutMs);
}

void TCvPortChecker::Log(const std::string& text) {
    if (OnLog)
        OnLog(*this, text);
}

bool TCvPortChecker::Check(uint16_t port, uint32_t timeoutMs, bool tcp) {
    FTimeout = timeoutMs;
    if (tcp)
        StartTcpListener(port);
    else
        StartUdpListener(port);

    const std::string server = FServerHost + ":" + std::to_string(FServerPort);
    Log("Check port " + std::to_string(port) + " use server " + server);
    const std::string request = RequestLine(port, tcp, FTimeout);

    bool result = false;
    TTcpClient client;
    {
        std::lock_guard lock(FClientLock);
        FClient = &client;
        if (FCancelled)
            client.Interrupt();
    }
    if (!client.Connect(FServerHost, FServerPort, static_cast<int>(FTimeout))) {
        Log("Connection to " + server + " failed");
    } else {
        Log("Sending " + request + " to " + server);
        std::string answer;
        if (!client.WriteLine(request) ||
            client.ReadLine(answer, static_cast<int>(FTimeout) * 2, kProbeMaxLength) != TReadResult::rrLine)
            answer.clear();
        Log("Receive " + answer + " from " + server);
        client.Disconnect();
        result = answer == "1";
    }
    {
        std::lock_guard lock(FClientLock);
        FClient = nullptr;
    }

    StopListeners();
    Log((result ? "Port-check successfull for " : "Port-check failed for ") + std::to_string(port) +
        KindText(tcp));
    return result;
}

void TCvPortChecker::Cancel() {
    std::lock_guard lock(FClientLock);
    FCancelled = true;
    if (FClient)
        FClient->Interrupt();
}

void TCvPortChecker::StartTcpListener(uint16_t port) {
    FTcpListener.Stop();
    // A port already taken by someone else is no reason to skip the check: the server's verdict
    // still tells whether the port is reachable.
    FTcpListener.Start(
        port, [this](TTcpClient& connection) { HandleTcpProbe(connection); }, FListenAddress);
}

void TCvPortChecker::StartUdpListener(uint16_t port) {
    FUdpStop = true;
    if (FUdpSocket)
        FUdpSocket->Interrupt();
    if (FUdpThread.joinable())
        FUdpThread.join();
    FUdpSocket = std::make_unique<TUdpSocket>();
    if (!FUdpSocket->Bind(port, FListenAddress)) {
        FUdpSocket.reset();
        return;
    }
    FUdpStop = false;
    FUdpThread = std::thread([this] { UdpLoop(); });
}

void TCvPortChecker::StopListeners() {
    FTcpListener.Stop();
    FUdpStop = true;
    if (FUdpSocket)
        FUdpSocket->Interrupt();
    if (FUdpThread.joinable())
        FUdpThread.join();
    FUdpSocket.reset();
}

// Runs on the listener's connection thread while Check blocks the caller: the probe is echoed
// first and only then logged, so that a log handler can never hold up the answer.
void TCvPortChecker::HandleTcpProbe(TTcpClient& connection) {
    struct TCount {
        std::atomic<int>& Count;
        explicit TCount(std::atomic<int>& count) : Count(count) { ++Count; }
        ~TCount() { --Count; }
    } count(FTcpConnections);
    if (FTcpConnections > kMaxProbeConnections)
        return;
    const int readTimeout = static_cast<int>(std::lround(FTimeout * 1.5));
    for (;;) {
        std::string line;
        const TReadResult r = connection.ReadLine(line, readTimeout, kProbeMaxLength);
        if (r == TReadResult::rrClosed || r == TReadResult::rrError || r == TReadResult::rrInterrupted)
            return;
        if (line.empty())
            continue; // a silent peer gets another read, as long as the listener runs
        connection.WriteLine(line);
        connection.Disconnect();
        Log("Receive " + line + " on internal port-check server(TCP)");
        Log("Internal port-check server(TCP); sending " + line + " to requesting client/server");
        return;
    }
}

void TCvPortChecker::UdpLoop() {
    while (!FUdpStop) {
        std::string data, host;
        uint16_t port = 0;
        if (!FUdpSocket->ReceiveFrom(data, kUdpPollMs, &host, &port))
            continue;
        FUdpSocket->SendTo(host, port, data);
        Log("Receive \"" + data + "\" on internal port-check server(UDP)");
    }
}
