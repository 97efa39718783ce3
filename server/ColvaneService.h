#pragma once
// The local Colvane service: directory, address, port-check and communication servers on one
// host, with accounts in SQLite. One object runs them all; ServerMain wraps it in a process,
// and tests may run it in-process.
#include "server/BuddyService.h"
#include "server/CommServer.h"
#include "server/PeerRouter.h"
#include "server/ServiceDb.h"
#include "server/WebPages.h"
#include "server/WebServer.h"

#include <cstdint>
#include <memory>
#include <string>

class TTcpListener;

struct TServiceOptions {
    std::string DataFolder;
    std::string BindHost = "127.0.0.1";
    // The host named in the server list; empty: BindHost (127.0.0.1 when bound to every interface).
    std::string AdvertisedHost;
    // 0 picks a free port.
    uint16_t DirectoryPort = 24242;
    uint16_t AddressPort = 24243;
    uint16_t PortCheckPort = 24244;
    uint16_t CommPort = 24245;
    uint16_t RelayPort = 24246;
    // The port-check endpoint handed to accounts marked as behind a firewall: it never reaches them.
    uint16_t ClosedPortCheckPort = 24247;
    uint16_t WebPort = 24280;

    // Every endpoint on a free port of 127.0.0.1: the service as tests and benchmarks run it.
    static TServiceOptions OnFreePorts(const std::string& dataFolder) {
        TServiceOptions o;
        o.DataFolder = dataFolder;
        o.DirectoryPort = o.AddressPort = o.PortCheckPort = o.ClosedPortCheckPort = o.CommPort = o.RelayPort =
            o.WebPort = 0;
        return o;
    }
};

class TColvaneService {
public:
    explicit TColvaneService(TServiceOptions options);
    ~TColvaneService();
    TColvaneService(const TColvaneService&) = delete;
    TColvaneService& operator=(const TColvaneService&) = delete;

    bool Start(std::string& error);
    void Stop();

    uint16_t DirectoryPort() const;
    uint16_t AddressPort() const;
    uint16_t PortCheckPort() const;
    uint16_t ClosedPortCheckPort() const;
    uint16_t CommPort() const;
    uint16_t RelayPort() const;
    uint16_t WebPort() const;
    std::string AdvertisedHost() const;

    TServiceDb& Db() { return FDb; }
    TCommServer& Comm() { return *FComm; }
    TBuddyService& Buddies() { return *FBuddies; }

private:
    void HandleDirectory(TTcpClient& conn);
    void HandleAddress(TTcpClient& conn);
    void HandlePortCheck(TTcpClient& conn, bool closed);

    TServiceOptions FOptions;
    TServiceDb FDb;
    std::unique_ptr<TCommServer> FComm;
    std::unique_ptr<TBuddyService> FBuddies;
    std::unique_ptr<TPeerRouter> FRouter;
    TWebServer FWeb;
    TWebPages FWebPages{FDb}; // the pages the messenger opens in the browser
    std::unique_ptr<TTcpListener> FDirectory, FAddress, FPortCheck, FClosedPortCheck, FCommListener, FRelay,
        FWebListener;
};
