#include "server/LoginGuard.h"

#include <algorithm>
#include <sodium.h>

namespace {
constexpr size_t kPruneAbove = 10000;
}

TLoginGuard::TLoginGuard(TServiceDb& db) : FDb(db), FLastPrune(TClock::now()) {
    if (sodium_init() < 0)
        std::abort();
    randombytes_buf(FKey.data(), FKey.size());
}

std::array<unsigned char, 32> TLoginGuard::Digest(uint32_t number, const std::string& password) const {
    std::array<unsigned char, 32> out{};
    const std::string text = std::to_string(number) + '|' + password;
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), FKey.data(), FKey.size());
    return out;
}

int64_t TLoginGuard::WaitMs(const TFailures& f, int free, TClock::time_point now) const {
    if (f.Count < free)
        return 0;
    const int doublings = std::min(f.Count - free, 30);
    const int64_t delay = std::min(Policy.FirstDelayMs << doublings, Policy.MaxDelayMs);
    const int64_t since = std::chrono::duration_cast<std::chrono::milliseconds>(now - f.Last).count();
    return std::max<int64_t>(0, delay - since);
}

void TLoginGuard::CountFailure(TFailures& f, TClock::time_point now) {
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - f.Last).count() > Policy.ForgetMs)
        f.Count = 0;
    ++f.Count;
    f.Last = now;
}

std::string TLoginGuard::PairKey(uint32_t number, const std::string& address) {
    return std::to_string(number) + ' ' + address;
}

void TLoginGuard::Prune(TClock::time_point now) {
    if (FAccounts.size() + FPairs.size() + FAddresses.size() + FKnown.size() + FFresh.size() < kPruneAbove &&
        now - FLastPrune < std::chrono::minutes(1))
        return;
    FLastPrune = now;
    const auto stale = [&](const auto& entry) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.second.Last).count() >
               Policy.ForgetMs;
    };
    std::erase_if(FAccounts, stale);
    std::erase_if(FPairs, stale);
    std::erase_if(FAddresses, stale);
    std::erase_if(FKnown, [&](const auto& entry) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.second).count() >
               Policy.KnownMs;
    });
    std::erase_if(FFresh, [&](const auto& entry) { return entry.second.Expires < now; });
}

TLoginCheck TLoginGuard::Check(uint32_t number, const std::string& password, const std::string& address,
                               TLoginStage stage, std::string* reason) {
    const auto digest = Digest(number, password);
    bool fresh = false;
    {
        std::lock_guard lock(FMutex);
        const TClock::time_point now = FClock();
        Prune(now);
        // Failures from elsewhere do not slow the account at an address where it logged in before.
        const bool known = FKnown.count(PairKey(number, address)) > 0;
        const auto failures = [&](const auto& map, const auto& key, int free) {
            const auto it = map.find(key);
            return it == map.end() ? int64_t{0} : WaitMs(it->second, free, now);
        };
        const int64_t wait = std::max({known ? 0 : failures(FAccounts, number, Policy.FreeAccountFailures),
                                       failures(FPairs, PairKey(number, address), Policy.FreePairFailures),
                                       failures(FAddresses, address, Policy.FreeAddressFailures)});
        if (wait > 0) {
            if (reason)
                *reason = std::to_string((wait + 999) / 1000);
            return TLoginCheck::lcThrottled;
        }
        if (stage == TLoginStage::lsCommunication) {
            const auto it = FFresh.find(number);
            if (it != FFresh.end()) {
                fresh = it->second.Expires >= now &&
                        sodium_memcmp(it->second.Digest.data(), digest.data(), digest.size()) == 0;
                FFresh.erase(it);
            }
        }
    }
    TLoginCheck result = TLoginCheck::lcWrong;
    if (fresh) {
        const auto account = FDb.FindAccount(number);
        if (!account)
            result = TLoginCheck::lcWrong;
        else if (account->Locked)
            result = TLoginCheck::lcLocked;
        else
            result = account->Verified ? TLoginCheck::lcOk : TLoginCheck::lcUnverified;
        if (account && reason && result == TLoginCheck::lcLocked)
            *reason = account->LockReason;
    } else {
        ++FPasswordChecks;
        result = FDb.CheckLogin(number, password, reason);
    }
    std::lock_guard lock(FMutex);
    const TClock::time_point now = FClock();
    if (result == TLoginCheck::lcWrong) {
        CountFailure(FAccounts[number], now);
        CountFailure(FPairs[PairKey(number, address)], now);
        CountFailure(FAddresses[address], now);
        return result;
    }
    // The right password ends the account's run of failures and makes the address the owner's;
    // the address keeps its own count, so one known account cannot be used to reset the guessing
    // of others.
    FAccounts.erase(number);
    FPairs.erase(PairKey(number, address));
    if (result == TLoginCheck::lcOk)
        FKnown[PairKey(number, address)] = now;
    if (result == TLoginCheck::lcOk && stage == TLoginStage::lsDirectory)
        FFresh[number] = {digest, now + std::chrono::milliseconds(Policy.FreshMs)};
    return result;
}
