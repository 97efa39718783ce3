/*
 * Holds the pieces of a direct file transfer between two peers: the text fields of an offer and an
 * acceptance, safe file names, free target paths, size and time formatting, and the framing of
 * data as blocks, each a 4-byte big-endian length followed by that many bytes. TCvFileTransfer
 * sends or receives one file over a single TCP connection, either by listening and admitting only
 * a partner address (which must present the token when one is in use) or by connecting out. Call
 * SetSource or SetTarget first, SetToken if a token is used, then Listen followed by RunListening,
 * or else RunConnecting. The sender writes blocks and waits for the receiver's confirmation, while
 * the receiver feeds TBlockReader, writes into FTarget and commits it. Listener threads, the
 * caller and Cancel share FServed, FActive, FFinished, FResult and the token state under FMutex,
 * and FChanged wakes RunListening.
 */
#include "net/CvFileTransfer.h"

#include "net/CvStrTools.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "platform/TextCodec.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfile {

namespace {

bool FileExists(const std::string& path) {
    struct stat st;
    // lstat counts a dangling symlink as existing too, so FreeTargetPath never picks the name of
    // one.
    return lstat(path.c_str(), &st) == 0;
}

// Compares without stopping at the first difference, so that the time taken tells nothing.
bool SameToken(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string TwoDecimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

} // namespace

std::string SafeFileName(const std::string& offered) {
    // Only the last path part is kept, so "C:\\dir\\a.txt" and "../../a.txt" both become "a.txt".
    const size_t slash = offered.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? offered : offered.substr(slash + 1);
    std::string name;
    name.reserve(last.size());
    for (const char ch : last) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            continue;
        name += ch;
    }
    // Example: a name longer than kMaxNameBytes that ends in ".pdf" keeps its first kMaxNameBytes
    // - 4 bytes plus ".pdf", so it is exactly kMaxNameBytes long.
    if (name.size() > kMaxNameBytes) {
        // Keep the extension: it decides which program opens the file.
        const size_t dot = name.find_last_of('.');
        // A leading dot, as in ".profile", is not taken as an extension. An "extension" of 32
        // bytes or more is cut like the rest of the name.
        const size_t extLen = dot == std::string::npos || dot == 0 ? 0 : name.size() - dot;
        if (extLen > 0 && extLen < 32)
            name = name.substr(0, kMaxNameBytes - extLen) + name.substr(dot);
        else
            name.resize(kMaxNameBytes);
    }
    // Empty means unusable, and ParseFileOffer refuses the offer then.
    if (name.empty() || name == "." || name == "..")
        return {};
    return name;
}

std::string NewTransferToken() {
    // Each random byte gives two hex digits, so the token is kTokenLength characters long.
    unsigned char bytes[kTokenLength / 2];
    size_t got = 0;
    while (got < sizeof bytes) {
        // Flags 0 read the kernel's random pool, blocking until it is ready. EINTR is retried, and
        // a zero or negative count ends the attempt.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {}; // no token: the transfer falls back to the address check
        got += static_cast<size_t>(n);
    }
    static const char* const hex = "0123456789abcdef";
    std::string token;
    token.reserve(kTokenLength);
    for (const unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

bool IsTransferToken(const std::string& text) {
    // Only lowercase hex is accepted, which is what NewTransferToken produces.
    return text.size() == kTokenLength && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool ParseFileOffer(const std::string& addOn, TFileOffer& offer) {
    // The pieces are name, size, a third field this parser ignores (FileOfferAddOn writes "0"),
    // and an optional token. Example: "a.txt||1024||0||" followed by a token.
    const std::vector<std::string> pieces = SplitText(addOn, "||");
    if (pieces.size() < 2)
        return false;
    const std::string& sizeText = pieces[1];
    // With at most 10 digits, stoull cannot overflow or throw, and kMaxFileSize then bounds the
    // value.
    if (sizeText.empty() || sizeText.size() > 10 ||
        sizeText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const uint64_t size = std::stoull(sizeText);
    if (size == 0 || size > kMaxFileSize)
        return false;
    std::string name = SafeFileName(pieces[0]);
    if (name.empty())
        return false;
    offer.Name = std::move(name);
    offer.Size = size;
    // A missing or malformed token leaves it empty, which marks the offer as coming from a partner
    // without tokens.
    offer.Token = pieces.size() >= 4 && IsTransferToken(pieces[3]) ? pieces[3] : std::string();
    return true;
}

std::string FileOfferAddOn(const std::string& name, uint64_t size, const std::string& token) {
    std::string addOn = name + "||" + std::to_string(size) + "||0";
    if (!token.empty())
        addOn += "||" + token;
    return addOn;
}

TFileAcceptance ParseFileAcceptance(const std::string& addOn) {
    const std::vector<std::string> pieces = SplitText(addOn, "||");
    TFileAcceptance acceptance;
    if (!pieces.empty())
        acceptance.Number = StrToIntDef(pieces[0], 0);
    if (pieces.size() >= 2 && IsTransferToken(pieces[1]))
        acceptance.Token = pieces[1];
    return acceptance;
}

std::string FileAcceptanceAddOn(int32_t number, const std::string& token) {
    std::string addOn = std::to_string(number);
    if (!token.empty())
        addOn += "||" + token;
    return addOn;
}

std::string FreeTargetPath(const std::string& folder, const std::string& name) {
    std::string base = folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    // Example: if "a.txt" exists, "a (1).txt" is tried, then "a (2).txt", and so on. A name like
    // ".profile" gets the number at its end: ".profile (1)".
    if (!FileExists(base + name))
        return base + name;
    const size_t dot = name.find_last_of('.');
    const bool hasExt = dot != std::string::npos && dot != 0;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    for (int n = 1;; ++n) {
        const std::string candidate = base + stem + " (" + std::to_string(n) + ")" + ext;
        if (!FileExists(candidate))
            return candidate;
    }
}

std::string FormatFileSize(uint64_t n) {
    // Example: 1536 gives "1.50 KB" and 1048576 gives "1.00 MB".
    if (n >= 1048576)
        return TwoDecimals(static_cast<double>(n) / 1048576.0) + " MB";
    if (n >= 1024)
        return TwoDecimals(static_cast<double>(n) / 1024.0) + " KB";
    return std::to_string(n) + " bytes";
}

std::string FormatRemainingTime(uint64_t bytesLeft, double bytesPerSecond) {
    if (bytesPerSecond <= 0)
        return "unknown";
    // Example: 7322 bytes left at 1 byte per second is 7322 seconds, which prints as "02:02:02".
    // Hours do not wrap at 24.
    const auto secs = static_cast<uint64_t>(std::llround(static_cast<double>(bytesLeft) / bytesPerSecond));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(secs / 3600),
                  static_cast<unsigned long long>(secs / 60 % 60),
                  static_cast<unsigned long long>(secs % 60));
    return buf;
}

void PutBlockHeader(char* out, int32_t length) {
    // Big-endian order: a length of 258 becomes the bytes 00 00 01 02.
    const auto v = static_cast<uint32_t>(length);
    out[0] = static_cast<char>(v >> 24);
    out[1] = static_cast<char>(v >> 16);
    out[2] = static_cast<char>(v >> 8);
    out[3] = static_cast<char>(v);
}

size_t TBlockReader::Wanted() const {
    if (FState != TState::bsReading)
        return 0;
    // This is exactly what finishes the current header or block, and it is at least 1 while
    // reading, because FInBlock implies FBlockLeft > 0. ReceiveOver reads just this much, so it
    // never consumes bytes beyond the file's last block.
    return FInBlock ? FBlockLeft : 4 - FHeaderFill;
}

TBlockReader::TState TBlockReader::Feed(const char* data, size_t size,
                                        const std::function<bool(const char*, size_t)>& sink) {
    while (size > 0 && FState == TState::bsReading) {
        if (!FInBlock) {
            // A header may arrive split across calls, so its bytes are collected in FHeader until
            // all four are there.
            FHeader[FHeaderFill++] = static_cast<unsigned char>(*data++);
            --size;
            if (FHeaderFill < 4)
                continue;
            FHeaderFill = 0;
            const auto length =
                static_cast<int32_t>((uint32_t{FHeader[0]} << 24) | (uint32_t{FHeader[1]} << 16) |
                                     (uint32_t{FHeader[2]} << 8) | uint32_t{FHeader[3]});
            // A set top bit reads as negative. A block longer than kBlockSize or longer than what
            // is still owed is refused. Example: with FTotal 10 and 8 received, a header saying 5
            // gives bsBadLength.
            if (length < 0 || length > kBlockSize || static_cast<uint64_t>(length) > FTotal - FReceived) {
                FState = TState::bsBadLength;
                break;
            }
            FBlockLeft = static_cast<uint32_t>(length);
            // A zero-length block is allowed and simply leads to the next header.
            FInBlock = FBlockLeft > 0;
            continue;
        }
        const size_t take = size < FBlockLeft ? size : FBlockLeft;
        if (!sink(data, take)) {
            FState = TState::bsSinkFailed;
            break;
        }
        data += take;
        size -= take;
        FBlockLeft -= static_cast<uint32_t>(take);
        FReceived += take;
        if (FBlockLeft == 0)
            FInBlock = false;
    }
    // Completion needs every byte and a position between blocks. Example: FTotal 10 sent as 6 and
    // 4 completes right after the fourth data byte of the second block.
    if (FState == TState::bsReading && FReceived == FTotal && !FInBlock && FHeaderFill == 0)
        FState = TState::bsComplete;
    return FState;
}

const char* TransferResultText(TTransferResult r) {
    switch (r) {
    case TTransferResult::trComplete:
        return "complete";
    case TTransferResult::trCancelled:
        return "cancelled";
    case TTransferResult::trNoConnection:
        return "no connection";
    case TTransferResult::trBadBlock:
        return "bad block";
    case TTransferResult::trConnectionLost:
        return "connection lost";
    case TTransferResult::trFileError:
        return "file error";
    }
    // Reached only for a value outside the enumerators.
    return "failed";
}

TCvFileTransfer::TCvFileTransfer(TRole role) : FRole(role) {}

TCvFileTransfer::~TCvFileTransfer() {
    // Cancel interrupts a connection that a handler is using and wakes waiters. The listener is
    // stopped before FFd is closed, since a handler's SendOver reads that descriptor.
    Cancel();
    if (FListener)
        FListener->Stop();
    if (FFd >= 0)
        close(FFd);
}

bool TCvFileTransfer::SetSource(const std::string& path) {
    // The path is kept even when opening fails, together with the error text.
    FSourcePath = path;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FError = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        FError = path + " is no regular file";
        return false;
    }
    // An empty file is refused because a block transfer of zero bytes cannot be told apart from a
    // failed one.
    if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
        close(fd);
        FError = st.st_size <= 0 ? path + " is empty" : path + " is bigger than 4294967295 bytes";
        return false;
    }
    FFd = fd;
    FSize = static_cast<uint64_t>(st.st_size);
    return true;
}

bool TCvFileTransfer::SetTarget(const std::string& path, uint64_t size, bool replace) {
    if (size == 0 || size > kMaxFileSize) {
        FError = "the offered size is not possible";
        return false;
    }
    FTargetPath = path;
    FSize = size;
    FReplace = replace;
    // Only now is the temporary target created, and RunListening, RunConnecting or Transfer must
    // later discard it on failure.
    return FTarget.Create(path, FError);
}

bool TCvFileTransfer::CommitTarget() {
    return FTarget.Commit(FReplace, FError);
}

void TCvFileTransfer::Cancel() {
    // The flag is set before the lock is taken, so loops that poll FCancelled stop even while
    // another thread holds FMutex. FActive is cleared under the same lock, so Interrupt never
    // reaches a connection that has gone.
    FCancelled = true;
    std::lock_guard lock(FMutex);
    if (FActive)
        FActive->Interrupt();
    FChanged.notify_all();
}

bool TCvFileTransfer::AllowedPeer(const std::string& address) const {
    for (const std::string& a : FPartnerAddresses)
        if (!a.empty() && a == address)
            return true;
    return false;
}

void TCvFileTransfer::SetToken(const std::string& token, TTokenUse use) {
    std::lock_guard lock(FMutex);
    FToken = token;
    FTokenUse = token.empty() ? TTokenUse::tuNone : use;
}

void TCvFileTransfer::SetTokenUse(TTokenUse use) {
    std::lock_guard lock(FMutex);
    // A partner that already presented the token has shown which it speaks.
    if (!FToken.empty() && FTokenUse == TTokenUse::tuAwaited)
        FTokenUse = use;
}

TTokenUse TCvFileTransfer::TokenUse() const {
    std::lock_guard lock(FMutex);
    return FTokenUse;
}

// Under FMutex: the first connection that qualifies is the one served.
bool TCvFileTransfer::Claim(TTcpClient& connection) {
    // FServed is never reset, so at most one connection is ever served by this object.
    if (FServed || FCancelled)
        return false;
    FServed = true;
    FActive = &connection;
    return true;
}

bool TCvFileTransfer::Admit(TTcpClient& connection) {
    // An address that is not a partner's is closed before a single byte is read.
    if (!AllowedPeer(connection.PeerAddress()))
        return false;
    // The token comes a byte at a time in short steps, so that a waiting connection notices at
    // once when the partner turns out to be an older one, or another connection was served.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTokenWaitMs);
    std::string presented;
    for (;;) {
        {
            std::lock_guard lock(FMutex);
            // This is re-checked after every read step, so losers and cancelled waits drop out
            // within 100 ms.
            if (FServed || FCancelled)
                return false;
            if (FTokenUse == TTokenUse::tuNone)
                // An older partner waits for the data without a word; one that spoke is not it.
                return presented.empty() && Claim(connection);
            if (presented.size() == kTokenLength) {
                if (!SameToken(presented, FToken))
                    return false;
                // This records that the partner speaks the token protocol, and SetTokenUse then
                // leaves the state alone.
                FTokenUse = TTokenUse::tuUsed;
                return Claim(connection);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        char ch;
        const TReadResult r =
            connection.ReadExact(&ch, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
        // rrLine means the byte arrived. A timeout only ends the step, and the loop goes on until
        // the deadline; anything else ends the wait.
        if (r == TReadResult::rrLine)
            presented += ch;
        else if (r != TReadResult::rrTimeout)
            return false;
    }
}

bool TCvFileTransfer::Listen(uint16_t port, const std::string& bindAddress) {
    FListener = std::make_unique<TTcpListener>();
    // Each waiting connection holds a thread until it presents the token or its time is up.
    FListener->SetMaxConnections(kMaxWaitingConnections);
    const bool ok = FListener->Start(
        port,
        [this](TTcpClient& connection) {
            // Only the partner, and only once: anyone else is closed without a byte.
            if (!Admit(connection))
                return;
            // Runs on the listener's connection thread, so FActive, FResult and FFinished are
            // published under FMutex for RunListening.
            const TTransferResult r = Transfer(connection);
            std::lock_guard lock(FMutex);
            FActive = nullptr;
            FResult = r;
            FFinished = true;
            FChanged.notify_all();
        },
        bindAddress);
    if (!ok) {
        FError = "cannot listen on port " + std::to_string(port) + ": " + std::strerror(errno);
        // Without a listener, ListenPort returns 0 and RunListening returns trNoConnection.
        FListener.reset();
    }
    return ok;
}

uint16_t TCvFileTransfer::ListenPort() const {
    return FListener ? FListener->Port() : 0;
}

TTransferResult TCvFileTransfer::RunListening(int acceptTimeoutMs) {
    if (!FListener)
        return TTransferResult::trNoConnection;
    TTransferResult result;
    {
        std::unique_lock lock(FMutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(acceptTimeoutMs);
        // The first wait is bounded by acceptTimeoutMs and ends when a connection is claimed or on
        // Cancel.
        while (!FCancelled && !FServed)
            if (FChanged.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
        // Once a connection is claimed, the wait lasts until its handler finishes. Transfer's idle
        // timeouts and Cancel's Interrupt keep this wait from lasting forever.
        while (FServed && !FFinished)
            FChanged.wait(lock);
        result = FFinished    ? FResult
                 : FCancelled ? TTransferResult::trCancelled
                              : TTransferResult::trNoConnection;
        // Connections that arrive from now on find the door shut.
        FServed = true;
    }
    FListener->Stop();
    FListener.reset();
    // Reached when no connection was claimed before the deadline.
    if (result == TTransferResult::trNoConnection)
        FError = "the partner did not connect";
    // Transfer discards on its own failures, but when no connection was served, the target created
    // by SetTarget is discarded only here.
    if (result != TTransferResult::trComplete)
        FTarget.Discard();
    return result;
}

TTransferResult TCvFileTransfer::RunConnecting(const std::string& host, uint16_t port, int connectTimeoutMs) {
    TTcpClient connection;
    {
        std::lock_guard lock(FMutex);
        if (FCancelled) {
            FTarget.Discard();
            return TTransferResult::trCancelled;
        }
        // FActive is set under the lock, right after the cancel check, so a Cancel during Connect
        // interrupts this connection.
        FActive = &connection;
    }
    TTransferResult r;
    if (!connection.Connect(host, port, connectTimeoutMs)) {
        r = FCancelled ? TTransferResult::trCancelled : TTransferResult::trNoConnection;
        FError = "cannot connect to " + host + ":" + std::to_string(port);
        FTarget.Discard();
    } else if (TokenUse() != TTokenUse::tuNone && !connection.Write(FToken.data(), FToken.size())) {
        r = FCancelled ? TTransferResult::trCancelled : TTransferResult::trConnectionLost;
        FError = "the partner closed the data connection";
        FTarget.Discard();
    } else {
        r = Transfer(connection);
    }
    std::lock_guard lock(FMutex);
    // FActive is cleared before connection leaves scope, so Cancel cannot interrupt a destroyed
    // object.
    FActive = nullptr;
    return r;
}

TTransferResult TCvFileTransfer::Transfer(TTcpClient& connection) {
    FPacer.Start(SteadyNowMs());
    TTransferResult r = FRole == TRole::Sender ? SendOver(connection) : ReceiveOver(connection);
    // The file is committed before the done mark is written, so a sender hears success only for a
    // file already saved under its name.
    if (r == TTransferResult::trComplete && FRole == TRole::Receiver) {
        if (!CommitTarget())
            r = TTransferResult::trFileError;
        else if (TokenUse() != TTokenUse::tuNone)
            // Saved: the sender may report it. A sender that no longer listens changes nothing here.
            connection.Write(kDoneMark, kDoneMarkLength);
    }
    if (r != TTransferResult::trComplete)
        FTarget.Discard();
    // A failure caused by Cancel is reported as cancelled, but a completed transfer stays
    // complete.
    if (FCancelled && r != TTransferResult::trComplete)
        r = TTransferResult::trCancelled;
    connection.Disconnect();
    Report(true);
    return r;
}

void TCvFileTransfer::Report(bool final) {
    if (!OnProgress)
        return;
    // FDone is read once, so the count reported and the count used for speed agree.
    const uint64_t done = FDone;
    double speed = 0;
    if (FPacer.Due(done, SteadyNowMs(), final, speed))
        OnProgress(TTransferProgress{done, FSize, speed});
}

TTransferResult TCvFileTransfer::SendOver(TTcpClient& connection) {
    // The block header and its data share one buffer, so each block goes out in a single Write.
    std::vector<char> buf(4 + kBlockSize);
    uint64_t done = 0;
    while (done < FSize) {
        if (FCancelled)
            return TTransferResult::trCancelled;
        const auto n = static_cast<size_t>(std::min<uint64_t>(FSize - done, kBlockSize));
        size_t got = 0;
        while (got < n) {
            // pread reads at an explicit offset, so the descriptor's file position never matters.
            // Example: FSize = kBlockSize + 10 gives a full block, then one of 10 bytes.
            const ssize_t r = pread(FFd, buf.data() + 4 + got, n - got, static_cast<off_t>(done + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                FError = r == 0 ? "the file became shorter while it was sent"
                                : std::string("cannot read the file: ") + std::strerror(errno);
                return TTransferResult::trFileError;
            }
            got += static_cast<size_t>(r);
        }
        PutBlockHeader(buf.data(), static_cast<int32_t>(n));
        if (!connection.Write(buf.data(), 4 + n)) {
            FError = "the partner closed the data connection";
            return FCancelled ? TTransferResult::trCancelled : TTransferResult::trConnectionLost;
        }
        done += n;
        FDone = done;
        Report(false);
    }
    return AwaitConfirmation(connection);
}

// Written blocks may still wait in buffers when the receiver drops: only the receiver's word
// says that the file arrived. Waiting for it also keeps our close from cutting off data still
// on its way.
TTransferResult TCvFileTransfer::AwaitConfirmation(TTcpClient& connection) {
    if (TokenUse() != TTokenUse::tuNone) {
        char mark[kDoneMarkLength];
        // A read that returns a wrong mark, or times out after FIdleTimeoutMs, counts as lost, not
        // complete.
        const TReadResult r = connection.ReadExact(mark, sizeof mark, FIdleTimeoutMs);
        if (r == TReadResult::rrInterrupted)
            return TTransferResult::trCancelled;
        if (r == TReadResult::rrLine && std::memcmp(mark, kDoneMark, kDoneMarkLength) == 0)
            return TTransferResult::trComplete;
        FError = "the partner did not confirm that it saved the file";
        return TTransferResult::trConnectionLost;
    }
    // An older receiver closes once it has every byte and says nothing. A receiver that dropped
    // earlier leaves unread data behind, and its system answers with a reset instead of an
    // orderly close; silence is no confirmation either.
    char probe;
    const TReadResult r = connection.ReadExact(&probe, 1, FIdleTimeoutMs);
    if (r == TReadResult::rrInterrupted)
        return TTransferResult::trCancelled;
    if (r == TReadResult::rrClosed)
        return TTransferResult::trComplete;
    FError = r == TReadResult::rrTimeout
                 ? "the partner did not close the data connection after the last block"
                 : "the data connection broke before the partner had every byte";
    return TTransferResult::trConnectionLost;
}

TTransferResult TCvFileTransfer::ReceiveOver(TTcpClient& connection) {
    TBlockReader reader(FSize);
    std::vector<char> buf(kBlockSize);
    bool writeFailed = false;
    // A failed write is recorded here. Feed then stops with bsSinkFailed, and FError already holds
    // TReceivedFile's text.
    const auto sink = [&](const char* data, size_t size) {
        writeFailed = !FTarget.Write(data, size, FError);
        return !writeFailed;
    };
    while (reader.State() == TBlockReader::TState::bsReading) {
        if (FCancelled)
            return TTransferResult::trCancelled;
        // want is at least 1 while the reader is reading, and at most one block.
        const size_t want = std::min(reader.Wanted(), buf.size());
        const TReadResult r = connection.ReadExact(buf.data(), want, FIdleTimeoutMs);
        if (r == TReadResult::rrInterrupted)
            return TTransferResult::trCancelled;
        if (r != TReadResult::rrLine) {
            FError = r == TReadResult::rrTimeout ? "the data connection stalled"
                                                 : "the data connection ended early";
            return TTransferResult::trConnectionLost;
        }
        // Feed's result is not needed here: the loop reads the reader's state instead.
        reader.Feed(buf.data(), want, sink);
        FDone = reader.Received();
        Report(false);
    }
    // Checked before writeFailed. Feed stops at the first problem, so only one of them can be set.
    if (reader.State() == TBlockReader::TState::bsBadLength) {
        FError = "the partner sent a block of an impossible length";
        return TTransferResult::trBadBlock;
    }
    if (writeFailed)
        return TTransferResult::trFileError;
    return TTransferResult::trComplete;
}

} // namespace cvfile
