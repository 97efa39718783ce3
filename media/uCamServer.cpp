/*
 * Serves webcam pictures to contacts; Serve runs on each accepted connection's thread. It checks
 * the address with FindContactAt and lists the connection through Admit. It then reads and checks
 * the login line and sends pictures until Pause reports a drop or a stop. FMutex guards FStopping,
 * FContacts and FServed, and FWake wakes the paused loops. Dropping sets Drop and disconnects the
 * socket, and only the viewer's own Serve takes it off FServed.
 */
#include "media/uCamServer.h"

#include "media/Videocap.h"
#include "net/CvStrTools.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "platform/TextCodec.h"

#include <algorithm>

namespace {
// These are the longest texts kept after the "IP:" and "MOD10:" prefixes; the rest is cut off
// before checking.
constexpr size_t kMaxClaimedAddress = 25;
constexpr size_t kMaxCheckNumber = 100;

// An empty string gives false, so "MOD10:" with nothing after it is refused.
bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The length is written big-endian: 1000 gives 00 00 03 E8.
void PutLength(uint8_t* out, uint32_t n) {
    out[0] = static_cast<uint8_t>(n >> 24);
    out[1] = static_cast<uint8_t>(n >> 16);
    out[2] = static_cast<uint8_t>(n >> 8);
    out[3] = static_cast<uint8_t>(n);
}
} // namespace

TCamLogin CheckCamLoginLine(const std::string& received, const std::string& peer) {
    TCamLogin login;
    // Empty or over-long input is refused before unscrambling, and LoginLine stays empty.
    if (received.empty() || received.size() > MaxCamLoginLine)
        return login;
    const std::string line = ScrambleText(received);
    login.LoginLine = line;
    // Lines of five characters or fewer are refused, with LoginLine holding the whole unscrambled
    // line.
    if (line.size() <= 5)
        return login;
    if (line.starts_with("IP:")) {
        login.LoginLine = line.substr(3, kMaxClaimedAddress);
        // The claim must equal the connection's address exactly, and an empty peer never matches.
        if (!peer.empty() && login.LoginLine == peer) {
            login.Kind = TCamLoginKind::lkAddress;
            login.PeerText = login.LoginLine;
        }
    } else if (line.starts_with("MOD10:")) {
        login.LoginLine = line.substr(6, kMaxCheckNumber);
        // Digits only: a sign or a hexadecimal form is no check number.
        const int64_t n = AllDigits(login.LoginLine) ? StrToInt64Def(login.LoginLine, -1) : -1;
        // A connection whose address is unknown can never be matched to a contact's address.
        if (n >= 0 && VerifyCheckDigit(static_cast<uint64_t>(n)) && !peer.empty()) {
            login.Kind = TCamLoginKind::lkCheckNumber;
            login.PeerText = peer;
        }
    }
    return login;
}

TCamServer::TCamServer(TVideoCap* capture) : FCapture(capture) {}

TCamServer::~TCamServer() {
    Stop();
}

void TCamServer::SetCompression(int value) {
    // 150 becomes 100, and -5 becomes 0.
    FCompression = std::clamp(value, 0, 100);
}

bool TCamServer::Start(uint16_t port, const std::string& bindAddress) {
    if (Active())
        return true;
    {
        std::lock_guard lock(FMutex);
        // FStopping is cleared before listening, so connections accepted after a Stop are not
        // refused as stopping.
        FStopping = false;
    }
    auto listener = std::make_unique<TTcpListener>();
    listener->SetMaxConnections(MaxConnections);
    // On failure the new listener is destroyed here and FListener stays as it was.
    if (!listener->Start(
            port, [this](TTcpClient& conn) { Serve(conn); }, bindAddress))
        return false;
    FListener = std::move(listener);
    return true;
}

bool TCamServer::Active() const {
    return FListener && FListener->Active();
}

uint16_t TCamServer::Port() const {
    return FListener ? FListener->Port() : 0;
}

void TCamServer::Stop() {
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
        // Viewers are dropped under the lock and woken outside it, and only then does the listener
        // stop. Every paused Serve loop therefore returns at once rather than after its pause.
        for (const auto& v : FServed)
            DropLocked(*v);
    }
    FWake.notify_all();
    if (FListener)
        FListener->Stop();
    FListener.reset();
}

bool TCamServer::Stopping() const {
    std::lock_guard lock(FMutex);
    return FStopping;
}

void TCamServer::AddContact(int32_t id) {
    std::lock_guard lock(FMutex);
    if (std::find(FContacts.begin(), FContacts.end(), id) == FContacts.end())
        FContacts.push_back(id);
}

bool TCamServer::HasContact(int32_t id) const {
    std::lock_guard lock(FMutex);
    return std::find(FContacts.begin(), FContacts.end(), id) != FContacts.end();
}

std::vector<int32_t> TCamServer::Contacts() const {
    std::lock_guard lock(FMutex);
    return FContacts;
}

void TCamServer::RemoveContact(int32_t id) {
    {
        std::lock_guard lock(FMutex);
        // Later Admit calls for this contact fail, because it is no longer listed.
        std::erase(FContacts, id);
        for (const auto& v : FServed)
            if (v->Contact == id)
                DropLocked(*v);
    }
    FWake.notify_all();
}

void TCamServer::DropLocked(TViewer& viewer) {
    viewer.Drop = true;
    if (viewer.Conn)
        viewer.Conn->Disconnect();
}

int32_t TCamServer::FindContactAt(const std::string& peer) {
    if (!IsContactAddress || peer.empty())
        return 0;
    // Contacts() copies the list under the lock, so IsContactAddress runs without FMutex held. A
    // result of 0 means no contact, so a contact with id 0 is never served.
    for (const int32_t id : Contacts())
        if (IsContactAddress(id, peer))
            return id;
    return 0;
}

void TCamServer::ChangeViewers(int delta) {
    // The atomic add returns the new count, so each handler call gets the value its own change
    // produced.
    const int now = FViewers += delta;
    if (OnViewerCountChange)
        OnViewerCountChange(now);
}

bool TCamServer::Pause(const std::shared_ptr<TViewer>& viewer, int ms) {
    std::unique_lock lock(FMutex);
    // A timeout returns true and the loop sends the next picture. A wake for a drop or a stop
    // returns false.
    FWake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return viewer->Drop || FStopping; });
    return !viewer->Drop && !FStopping;
}

size_t TCamServer::ConnectionCount() const {
    std::lock_guard lock(FMutex);
    return FServed.size();
}

std::shared_ptr<TCamServer::TViewer> TCamServer::Admit(TTcpClient& conn, int32_t contact,
                                                       const std::string& peer) {
    auto viewer = std::make_shared<TViewer>();
    viewer->Contact = contact;
    viewer->Peer = peer;
    viewer->Conn = &conn;
    {
        std::lock_guard lock(FMutex);
        // This is checked again under the lock, because the contact may have been removed or the
        // server stopped since FindContactAt.
        if (FStopping || std::find(FContacts.begin(), FContacts.end(), contact) == FContacts.end())
            return nullptr;
        size_t atPeer = 0;
        TViewer* oldestWaiting = nullptr;
        for (const auto& v : FServed) {
            // Dropped viewers stay listed until their Serve ends, but they are not counted here.
            if (v->Drop || v->Peer != peer)
                continue;
            ++atPeer;
            if (!v->LoggedIn && !oldestWaiting)
                oldestWaiting = v.get();
        }
        // With four live connections from one address, one still without a login is dropped and
        // the new one makes four again. If all four are logged in, the new connection is refused.
        if (atPeer >= MaxConnectionsPerAddress) {
            // At the limit a new connection takes the place of the oldest silent one; an address
            // whose connections all watch takes no more.
            if (!oldestWaiting)
                return nullptr;
            DropLocked(*oldestWaiting);
        }
        FServed.push_back(viewer);
    }
    return viewer;
}

void TCamServer::Serve(TTcpClient& conn) {
    // The address first: a connection from where no listed contact is goes at once.
    const std::string peer = conn.PeerAddress();
    const int32_t contact = FindContactAt(peer);
    if (contact == 0)
        return;
    const std::shared_ptr<TViewer> viewer = Admit(conn, contact, peer);
    if (!viewer)
        return;
    std::string line;
    // The read is bounded by the login timeout and MaxCamLoginLine, so a silent or flooding socket
    // ends here.
    const bool loggedIn = conn.ReadLine(line, FLoginTimeoutMs, MaxCamLoginLine) == TReadResult::rrLine &&
                          CheckCamLoginLine(line, peer).Kind != TCamLoginKind::lkNotAccepted;
    {
        std::lock_guard lock(FMutex);
        // Nothing, too late, too long, refused, or dropped while waiting: the connection is closed.
        if (!loggedIn || viewer->Drop || FStopping) {
            FServed.remove(viewer);
            return;
        }
        // From here on, Admit no longer evicts this connection to make room for a newer one.
        viewer->LoggedIn = true;
    }
    ChangeViewers(+1);
    // Compression is read once per connection, so SetCompression affects only later viewers.
    TImageWrapper grabber(FCapture);
    grabber.SetCompression(FCompression);
    do {
        if (!conn.Connected())
            break;
        uint8_t length[4];
        const std::shared_ptr<const std::string> jpeg = grabber.GrabJpeg() ? grabber.Jpeg() : nullptr;
        // A picture too large for the 32-bit length is sent as no picture.
        if (jpeg && jpeg->size() <= UINT32_MAX) {
            PutLength(length, static_cast<uint32_t>(jpeg->size()));
            if (!conn.Write(length, 4) || !conn.Write(jpeg->data(), jpeg->size()))
                break;
        } else {
            // No picture this time: a length of 0 keeps the viewer's picture.
            PutLength(length, 0);
            if (!conn.Write(length, 4))
                break;
        }
    } while (Pause(viewer, PauseMs));
    {
        std::lock_guard lock(FMutex);
        // Only Serve removes its own viewer, so Conn stays valid for DropLocked until this point.
        FServed.remove(viewer);
    }
    conn.Disconnect();
    ChangeViewers(-1);
}
