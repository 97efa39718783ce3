#pragma once
// A UDP socket for datagrams (voice data and the port check's UDP probe).
#include <cstdint>
#include <string>

class TUdpSocket {
public:
    TUdpSocket();
    ~TUdpSocket();
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    // Binds to bindAddress:port (port 0 picks a free one).
    bool Bind(uint16_t port, const std::string& bindAddress = "0.0.0.0");
    uint16_t LocalPort() const;
    bool SendTo(const std::string& host, uint16_t port, const void* data, size_t size);
    bool SendTo(const std::string& host, uint16_t port, const std::string& data) {
        return SendTo(host, port, data.data(), data.size());
    }
    // Waits up to timeoutMs for one datagram; false on time-out, error or Interrupt.
    bool ReceiveFrom(std::string& data, int timeoutMs, std::string* fromHost = nullptr,
                     uint16_t* fromPort = nullptr);
    void Interrupt();
    void Close();

private:
    bool EnsureSocket();
    int FFd = -1;
    int FWakeFd = -1;
};
