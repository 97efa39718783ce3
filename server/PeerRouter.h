#pragma once
// Routes peer messages between users through the service: those that arrive on a user's own
// connection (a receiver behind a firewall, or the fallback when a direct send fails) and those
// that arrive on the relay port (off by default). The authenticated sender and its account's name are
// stamped into every routed record, so no one can speak as another user through the service.
#include <cstdint>
#include <string>

class TCommServer;
class TServiceDb;
class TTcpClient;

class TPeerRouter {
public:
    TPeerRouter(TServiceDb& db, TCommServer& comm);
    void Install();
    // One connection to the relay port: the user's login line, then its peer message lines.
    void HandleRelayConnection(TTcpClient& conn);
    // Delivers a peer message line from sender, stamped with its number and its account's name;
    // chat text to an offline receiver is stored.
    bool Route(uint32_t sender, const std::string& senderName, const std::string& line);

private:
    TServiceDb& FDb;
    TCommServer& FComm;
};
