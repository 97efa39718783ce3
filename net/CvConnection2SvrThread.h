#pragma once
// The reading thread of the server connection: it owns every read while logged in, joins the
// lines of a record that arrives split, hands each complete record to the user-interface
// thread, and keeps the connection alive with its polls and "NOOP".
#include "net/CvClient.h"
#include "platform/SyncObjects.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

class TTcpClient;

class TCvConnection2SvrThread {
public:
    static constexpr int ReadTimeout = 500;
    static constexpr double StatusPollSeconds = 59;
    static constexpr double FilterPollSeconds = 115;
    static constexpr double KeepAliveSeconds = 45;
    // Lines that complete no record are kept for the next one, but never without bound.
    static constexpr size_t MaxKeptText = 4 * TCvClient::SessionLineLength;

    TCvConnection2SvrThread(TCvSession& session, TTcpClient& tcp, std::shared_ptr<TEvent> ended);
    ~TCvConnection2SvrThread(); // waits for the thread
    TCvConnection2SvrThread(const TCvConnection2SvrThread&) = delete;
    TCvConnection2SvrThread& operator=(const TCvConnection2SvrThread&) = delete;

    void Start();
    // Tells the thread to stop and wakes a read it is blocked in.
    void Terminate();
    bool Terminated() const { return FTerminated; }
    bool Finished() const { return FFinished; }
    void Join();
    TConnectionThreadError Error() const { return FError; }

    // The reading thread's writer: every line written while logged in, from whatever thread,
    // goes through it, so two lines never interleave on the wire.
    bool SendLine(const std::string& line);

    // Appends a line to the text kept from earlier lines. True when that makes a complete
    // request or peer message: it is moved to record and the kept text emptied. A kept text
    // that grows past maxKept without completing anything is dropped.
    static bool JoinLine(std::string& kept, std::string_view line, std::string& record,
                         size_t maxKept = MaxKeptText);

private:
    void Execute();
    void CheckTimers();

    TCvSession* FSession;
    TTcpClient& FTcp;
    std::shared_ptr<TEvent> FEnded;
    TCriticalSection FWriteLock;
    TEvent FWake{true}; // set by Terminate; ends the idle waits of a log-off at once
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<TConnectionThreadError> FError{TConnectionThreadError::teNoError};
    std::string FKept;
    std::thread FThread;
};
