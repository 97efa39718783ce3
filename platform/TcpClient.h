#pragma once
// A blocking TCP connection with time-outs and line framing: lines are written with CR LF;
// a read stops at LF and trims leading and trailing blanks and control characters.
// Any thread may call Interrupt to wake a blocked read or connect at once.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/socket.h>

enum class TReadResult {
    rrLine,       // a line was read
    rrTimeout,    // nothing complete arrived in time
    rrClosed,     // the peer closed the connection (or it was never open)
    rrError,      // a socket error
    rrTooLong,    // the line exceeded the maximum length; it is skipped up to its LF
    rrInterrupted // Interrupt was called
};

class TTcpClient {
public:
    TTcpClient();
    explicit TTcpClient(int connectedFd); // takes over an accepted socket
    ~TTcpClient();
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // Resolves host (name or dotted address) and connects within timeoutMs.
    bool Connect(const std::string& host, uint16_t port, int timeoutMs);
    bool Connected() const;
    void Disconnect();
    // Wakes a blocked Connect or read; the current and every later read or connect returns
    // rrInterrupted / false until ClearInterrupt.
    void Interrupt();
    void ClearInterrupt();

    bool WriteLine(const std::string& line); // line + CR LF, all or nothing
    bool Write(const void* data, size_t size);

    // Reads one line (without the LF, trimmed) within timeoutMs (negative: no limit).
    TReadResult ReadLine(std::string& line, int timeoutMs, size_t maxLength);
    // Reads exactly size bytes within timeoutMs (binary blocks of file and webcam data).
    TReadResult ReadExact(void* data, size_t size, int timeoutMs);

    std::string LocalAddress() const;
    uint16_t LocalPort() const;
    std::string PeerAddress() const;
    uint16_t PeerPort() const;

private:
    enum class TWaitOutcome { Ready, Timeout, Interrupted, Error };
    TWaitOutcome WaitReadable(int timeoutMs);
    TReadResult FillBuffer(int timeoutMs);
    bool Endpoint(bool peer, sockaddr_storage& addr) const;

    mutable std::mutex FFdMutex;
    int FFd = -1;
    int FRetiredFd = -1; // disconnected, closed at the next Connect or in the destructor
    int FWakeFd = -1;    // eventfd for Interrupt
    std::string FBuffer;
    size_t FBufferPos = 0;
    bool FSkippingLongLine = false;
    std::atomic<size_t> FUnread{0}; // bytes read from the socket but not yet handed out
    mutable std::mutex FWriteMutex;
};
