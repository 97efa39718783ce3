#include "server/RelayLogin.h"

#include <asio/ip/address.hpp>
#include <cmath>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdexcept>

std::string NewRelaySecret() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random bytes for a relay password");
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

bool SameRelaySecret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string TLoginFailureThrottle::KeyOf(const std::string& address) {
    asio::error_code ec;
    const asio::ip::address a = asio::ip::make_address(address, ec);
    if (ec || !a.is_v6())
        return address;
    asio::ip::address_v6::bytes_type bytes = a.to_v6().to_bytes();
    if (a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    for (size_t i = 8; i < bytes.size(); ++i)
        bytes[i] = 0;
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

double TLoginFailureThrottle::UsedNow(TEntry& e, TClock::time_point now) const {
    if (now > e.At) {
        const double back = std::chrono::duration<double>(now - e.At) / FInterval;
        e.Used = e.Used > back ? e.Used - back : 0;
        e.At = now;
    }
    return e.Used;
}

bool TLoginFailureThrottle::MayTry(const std::string& address, TClock::time_point now, int& waitSeconds,
                                   bool& firstRefusal) {
    std::lock_guard lock(FMutex);
    const auto it = FEntries.find(KeyOf(address));
    if (it == FEntries.end())
        return true;
    const double over = UsedNow(it->second, now) + 1 - FBurst;
    if (over <= 0)
        return true;
    const auto wait = std::chrono::duration<double>(FInterval) * over;
    waitSeconds = static_cast<int>(std::ceil(wait.count()));
    firstRefusal = !it->second.Refused;
    it->second.Refused = true;
    return false;
}

void TLoginFailureThrottle::Failed(const std::string& address, TClock::time_point now) {
    std::lock_guard lock(FMutex);
    // Many guessing addresses at once: those that have waited long enough go early.
    if (FEntries.size() >= 100000)
        PruneLocked(now);
    auto [it, added] = FEntries.try_emplace(KeyOf(address));
    if (added)
        it->second.At = now;
    UsedNow(it->second, now);
    it->second.Used += 1;
    it->second.Refused = false;
}

void TLoginFailureThrottle::Prune(TClock::time_point now) {
    std::lock_guard lock(FMutex);
    PruneLocked(now);
}

void TLoginFailureThrottle::PruneLocked(TClock::time_point now) {
    for (auto it = FEntries.begin(); it != FEntries.end();)
        it = UsedNow(it->second, now) <= 0 ? FEntries.erase(it) : std::next(it);
}

size_t TLoginFailureThrottle::Tracked() {
    std::lock_guard lock(FMutex);
    return FEntries.size();
}
