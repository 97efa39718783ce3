#pragma once
// Finds out whether one of the own ports can be reached from the internet: the port-check
// server of the service is asked to connect back to the port while the checker itself listens
// on it and echoes the server's probe. One checker is made per check.
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "platform/UdpSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TCvPortChecker {
public:
    TCvPortChecker();
    ~TCvPortChecker();
    TCvPortChecker(const TCvPortChecker&) = delete;
    TCvPortChecker& operator=(const TCvPortChecker&) = delete;

    uint32_t Timeout() const { return FTimeout; }
    const std::string& ServerHost() const { return FServerHost; }
    void SetServerHost(std::string host) { FServerHost = std::move(host); }
    uint16_t ServerPort() const { return FServerPort; }
    void SetServerPort(uint16_t port) { FServerPort = port; }
    // Where the listeners bind; every interface unless a test narrows it.
    const std::string& ListenAddress() const { return FListenAddress; }
    void SetListenAddress(std::string address) { FListenAddress = std::move(address); }

    // Runs one check on the calling thread and blocks for up to the connect time-out plus twice
    // timeoutMs. True exactly when the server answered "1".
    bool Check(uint16_t port, uint32_t timeoutMs, bool tcp);

    // Log lines. Called on the calling thread of Check, and also on the listeners' own threads
    // while the calling thread is blocked in Check: a handler must never wait for the calling
    // thread there (hand the text over without waiting).
    std::function<void(TCvPortChecker&, const std::string&)> OnLog;

    // Any thread: ends a running Check at once (it answers false) and makes later ones fail.
    void Cancel();

    // The request line of a check, e.g. "PORTCHECK|AUTO|8001|TCP|3500".
    static std::string RequestLine(uint16_t port, bool tcp, uint32_t timeoutMs);

private:
    void Log(const std::string& text);
    void StartTcpListener(uint16_t port);
    void StartUdpListener(uint16_t port);
    void StopListeners();
    void HandleTcpProbe(TTcpClient& connection);
    void UdpLoop();

    uint32_t FTimeout = 0;
    std::string FServerHost;
    uint16_t FServerPort = 0;
    std::string FListenAddress = "0.0.0.0";
    TTcpListener FTcpListener;
    std::atomic<int> FTcpConnections{0};
    std::unique_ptr<TUdpSocket> FUdpSocket; // a fresh socket per start: an interrupted one stays woken
    std::thread FUdpThread;
    std::atomic<bool> FUdpStop{false};
    std::mutex FClientLock; // guards FClient and FCancelled against Cancel
    TTcpClient* FClient = nullptr;
    bool FCancelled = false;
};
