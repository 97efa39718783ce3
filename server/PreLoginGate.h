#pragma once
// Counts the connections that have not logged in (or, on the servers without a login, that have
// not been answered yet), overall and per address, apart from the logged-in sessions: a flood of
// idle sockets is refused at once and never takes the places of real users.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class TPreLoginGate {
public:
    size_t MaxTotal = 512;
    size_t MaxPerAddress = 32;

    // A place for one connection from address; empty (and false) when there is none left.
    class TTicket {
    public:
        TTicket() = default;
        TTicket(TPreLoginGate* gate, std::string address) : FGate(gate), FAddress(std::move(address)) {}
        TTicket(TTicket&& other) noexcept : FGate(other.FGate), FAddress(std::move(other.FAddress)) {
            other.FGate = nullptr;
        }
        TTicket& operator=(TTicket&& other) noexcept {
            if (this != &other) {
                Release();
                FGate = other.FGate;
                FAddress = std::move(other.FAddress);
                other.FGate = nullptr;
            }
            return *this;
        }
        ~TTicket() { Release(); }
        explicit operator bool() const { return FGate != nullptr; }
        // Gives the place back (once logged in, or at the end of the connection).
        void Release();

    private:
        TPreLoginGate* FGate = nullptr;
        std::string FAddress;
    };

    TTicket Enter(const std::string& address);
    size_t Count();

private:
    void Leave(const std::string& address);
    std::mutex FMutex;
    size_t FTotal = 0;
    std::map<std::string, size_t> FPerAddress;
};
