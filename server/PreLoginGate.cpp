#include "server/PreLoginGate.h"

void TPreLoginGate::TTicket::Release() {
    if (FGate)
        FGate->Leave(FAddress);
    FGate = nullptr;
}

TPreLoginGate::TTicket TPreLoginGate::Enter(const std::string& address) {
    std::lock_guard lock(FMutex);
    size_t& mine = FPerAddress[address];
    if (FTotal >= MaxTotal || mine >= MaxPerAddress) {
        if (mine == 0)
            FPerAddress.erase(address);
        return {};
    }
    ++mine;
    ++FTotal;
    return TTicket(this, address);
}

void TPreLoginGate::Leave(const std::string& address) {
    std::lock_guard lock(FMutex);
    --FTotal;
    const auto it = FPerAddress.find(address);
    if (it != FPerAddress.end() && --it->second == 0)
        FPerAddress.erase(it);
}

size_t TPreLoginGate::Count() {
    std::lock_guard lock(FMutex);
    return FTotal;
}
