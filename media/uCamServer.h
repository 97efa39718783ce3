#pragma once
// The webcam server of the "My webcam" window: viewers connect to the own webcam port, prove with
// one scrambled login line that they may watch ("IP:" with their address, or "MOD10:" with a
// number carrying its check digit), and then receive one length-prefixed JPEG picture per pass:
// grab time plus 100 ms. Both login forms can be made up by anyone who knows the format, so a
// connection is served only when it also comes from an address the service reported for one of
// the contacts the transmission was opened for. That address is checked as soon as a connection
// is accepted: one from anywhere else is closed at once, before any login is waited for. Each
// address holds at most MaxConnectionsPerAddress connections; when a new one from an address at
// its limit arrives, the oldest one of that address still waiting for its login makes room, so
// silent sockets never keep a viewer out. A contact taken off the list loses its connections at
// once. Dropping a viewer (or stopping) also shuts its socket down, so a write
// stuck on a viewer that stopped reading ends at once instead of after the write time-out.
#include "media/uImageWrapper.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TTcpClient;
class TTcpListener;
class TVideoCap;

enum class TCamLoginKind : uint8_t { lkNotAccepted = 0, lkAddress = 1, lkCheckNumber = 2 };

struct TCamLogin {
    TCamLoginKind Kind = TCamLoginKind::lkNotAccepted;
    std::string LoginLine; // what followed the prefix, the whole line, or empty
    std::string PeerText;  // the accepted address
};

// The longest login line read; a longer one ends the connection.
constexpr size_t MaxCamLoginLine = 512;

// Checks one received login line (still scrambled, without its line end) of a connection from
// peer. A line that is not scrambled does not unscramble into either form and is refused.
TCamLogin CheckCamLoginLine(const std::string& received, const std::string& peer);

class TCamServer {
public:
    static constexpr int LoginTimeoutMs = 7500;
    static constexpr int PauseMs = 100;
    // Connections served at once, and from one address.
    static constexpr size_t MaxConnections = 64;
    static constexpr size_t MaxConnectionsPerAddress = 4;

    explicit TCamServer(TVideoCap* capture);
    ~TCamServer();
    TCamServer(const TCamServer&) = delete;
    TCamServer& operator=(const TCamServer&) = delete;

    // Compression for connections made from now on (0 to 100).
    void SetCompression(int value);
    void SetLoginTimeoutMs(int value) { FLoginTimeoutMs = value; }

    // Whether a connection from peer comes from contact id; called on the connection's thread.
    // Without it no connection is served.
    std::function<bool(int32_t id, const std::string& peer)> IsContactAddress;
    // The number of viewers changed; called on a connection's thread.
    std::function<void(int viewers)> OnViewerCountChange;

    // Listens on port; an active server is left running with its viewers. False when it cannot.
    bool Start(uint16_t port, const std::string& bindAddress = "0.0.0.0");
    bool Active() const;
    uint16_t Port() const;
    // Drops every connection and stops listening.
    void Stop();
    // True from Stop until the next Start: a connection waiting for an answer gives up.
    bool Stopping() const;

    // The contacts the transmission is open for, in the order they were added.
    void AddContact(int32_t id);
    bool HasContact(int32_t id) const;
    std::vector<int32_t> Contacts() const;
    // Takes the contact off the list and drops its connections.
    void RemoveContact(int32_t id);

    // Viewers that logged in and are being served.
    int ViewerCount() const { return FViewers; }
    // Connections from listed contacts' addresses, logged in or still waiting for the login.
    size_t ConnectionCount() const;

private:
    // One connection from a listed contact's address.
    struct TViewer {
        int32_t Contact = 0;
        std::string Peer;
        bool LoggedIn = false;
        bool Drop = false;
        TTcpClient* Conn = nullptr; // valid while listed in FServed
    };
    // Lists a connection from peer, making room at its address; null when there is none.
    std::shared_ptr<TViewer> Admit(TTcpClient& conn, int32_t contact, const std::string& peer);
    // Under FMutex: marks the viewer dropped and wakes a write blocked on it.
    static void DropLocked(TViewer& viewer);
    void Serve(TTcpClient& conn);
    int32_t FindContactAt(const std::string& peer);
    void ChangeViewers(int delta);
    // Waits up to ms; false when the viewer is to be dropped or the server stops.
    bool Pause(const std::shared_ptr<TViewer>& viewer, int ms);

    TVideoCap* FCapture;
    std::atomic<int> FCompression{TImageWrapper::DefaultCompression};
    int FLoginTimeoutMs = LoginTimeoutMs;
    std::unique_ptr<TTcpListener> FListener;
    mutable std::mutex FMutex;
    std::condition_variable FWake;
    bool FStopping = false;
    std::vector<int32_t> FContacts;
    std::list<std::shared_ptr<TViewer>> FServed; // oldest first
    std::atomic<int> FViewers{0};
};
