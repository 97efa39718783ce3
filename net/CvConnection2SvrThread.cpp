#include "net/CvConnection2SvrThread.h"

#include "net/CvComMsg.h"
#include "net/CvComRequest.h"
#include "net/CvStrTools.h"
#include "platform/TcpClient.h"

namespace {
const char* const kLogOut = "CLI -->> SVR";
const char* const kLogIn = "CLI <<-- SVR";
constexpr int kIdleWaitMs = 10;
} // namespace

TCvConnection2SvrThread::TCvConnection2SvrThread(TCvSession& session, TTcpClient& tcp,
                                                 std::shared_ptr<TEvent> ended)
    : FSession(&session), FTcp(tcp), FEnded(std::move(ended)) {
    FSession->TouchLastWrite();
}

TCvConnection2SvrThread::~TCvConnection2SvrThread() {
    // Interrupting a finished thread would wake the next reader of the connection instead.
    if (FThread.joinable() && !FFinished)
        Terminate();
    Join();
}

void TCvConnection2SvrThread::Start() {
    FThread = std::thread([this] { Execute(); });
}

void TCvConnection2SvrThread::Terminate() {
    FTerminated = true;
    FWake.SetEvent();
    FTcp.Interrupt();
}

void TCvConnection2SvrThread::Join() {
    if (!FThread.joinable())
        return;
    if (FThread.get_id() == std::this_thread::get_id())
        FThread.detach(); // the last owner let go on the thread itself; it is about to return
    else
        FThread.join();
}

bool TCvConnection2SvrThread::JoinLine(std::string& kept, std::string_view line, std::string& record,
                                       size_t maxKept) {
    kept.append(line);
    if (IsCompleteRequest(kept) || IsCompleteMessage(kept)) {
        record = std::move(kept);
        kept.clear();
        return true;
    }
    if (kept.size() > maxKept)
        kept.clear();
    return false;
}

bool TCvConnection2SvrThread::SendLine(const std::string& line) {
    if (!FSession || FFinished || !FSession->LoggedIn() || !FTcp.Connected())
        return false;
    bool written;
    {
        std::lock_guard lock(FWriteLock);
        // Stamped before the write: whoever sees the line also sees the time of it.
        FSession->TouchLastWrite();
        written = FTcp.WriteLine(line);
    }
    FSession->Log(kLogOut, written ? line : "WriteLn error for " + line);
    return written;
}

void TCvConnection2SvrThread::Execute() {
    while (!FTerminated) {
        if (FSession->LoggingOff() || FSession->SessionEnded()) {
            FWake.WaitFor(kIdleWaitMs);
            continue;
        }
        std::string line;
        const TReadResult r = FTcp.ReadLine(line, ReadTimeout, FSession->MaxLineLength());
        if (FTerminated)
            break;
        if (r != TReadResult::rrLine) {
            line.clear();
            // A time-out is the poll's normal pause. Anything else, a closed connection included,
            // is a read error: the connection never ends silently.
            if (r != TReadResult::rrTimeout && r != TReadResult::rrInterrupted && !FSession->LoggingOff())
                FError = TConnectionThreadError::teReadLnException;
        }
        if (FError != TConnectionThreadError::teNoError) {
            if (!SendLine("NOOP") || !FTcp.Connected())
                FError = TConnectionThreadError::teConnectionLost;
            FSession->ConnectionThreadError(this, FError);
            break; // the error callback has logged off, or a log-off under way ends this thread
        }
        if (!line.empty()) {
            if (line == "QUIT") {
                FSession->Log(kLogIn, line);
                FTcp.Disconnect();
                break;
            }
            std::string record;
            if (JoinLine(FKept, line, record)) {
                if (FTerminated)
                    break;
                FSession->HandOverRecord(this, record);
                if (FTerminated)
                    break; // the handler logged off; the connection is no longer ours to read
            } else {
                FSession->Log(kLogIn, FKept);
            }
        }
        if (!FTerminated && !FSession->LoggingOff() && !FSession->SessionEnded())
            CheckTimers();
    }
    FSession->Log("Con2SvrThread", "Con2SvrThread ended successfull");
    FSession->ConnectionThreadEnded(this);
    FFinished = true;
    if (FEnded)
        FEnded->SetEvent();
}

void TCvConnection2SvrThread::CheckTimers() {
    if (!FSession->LoggedIn() || !FTcp.Connected())
        return;
    const TDateTime now = FSession->CurrentTime();
    if (now - FSession->LastStatusPoll() > SecondsToDateTime(StatusPollSeconds)) {
        FSession->SetLastStatusPoll(now);
        FSession->Client().RequestOnlineStatus();
    }
    if (FSession->Client().ShowPyc() &&
        now - FSession->LastFilterPoll() > SecondsToDateTime(FilterPollSeconds)) {
        FSession->SetLastFilterPoll(now);
        FSession->Client().RequestSenderContacts();
    }
    if (now - FSession->LastWrite() > SecondsToDateTime(KeepAliveSeconds))
        SendLine("NOOP");
}
