#pragma once
// Checks the logins of the directory and communication servers and of the pay-chat web login
// against guessing: growing delays after failures, counted per address, per account at one
// address, and per account from addresses it never logged in from. An address where the account
// logged in before is not slowed by failures from elsewhere, so someone guessing from another
// address slows only himself. An unknown number costs what a wrong password costs; and one
// password check per login (the communication server trusts a success at the directory for a few
// seconds, for the same number and password).
#include "server/ServiceDb.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

enum class TLoginStage { lsDirectory, lsCommunication, lsOther };

class TLoginGuard {
public:
    struct TPolicy {
        int FreeAccountFailures = 5;  // failures before the first delay, per account (unknown addresses)
        int FreePairFailures = 5;     // the same per account at one address
        int FreeAddressFailures = 20; // the same per address
        int64_t FirstDelayMs = 1000;  // doubles with every further failure
        int64_t MaxDelayMs = 5 * 60 * 1000;
        int64_t ForgetMs = 15 * 60 * 1000; // failures older than this no longer count
        int64_t FreshMs = 10000;           // how long a directory success stands in for a check
        int64_t KnownMs =
            int64_t{30} * 24 * 3600 * 1000; // how long an address of a success stays the owner's
    };

    explicit TLoginGuard(TServiceDb& db);

    // lcThrottled when the login must still wait: the password was not checked and reason holds the
    // whole seconds to wait, in decimal. lcLocked: reason holds the administrator's reason.
    TLoginCheck Check(uint32_t number, const std::string& password, const std::string& address,
                      TLoginStage stage, std::string* reason = nullptr);

    // Passwords checked so far (a throttled login checks none); for the load tools.
    uint64_t PasswordChecks() const { return FPasswordChecks.load(); }

    TPolicy Policy;

    // The clock of the delays (tests move it).
    using TClock = std::chrono::steady_clock;
    void SetClock(std::function<TClock::time_point()> clock) { FClock = std::move(clock); }

private:
    struct TFailures {
        int Count = 0;
        TClock::time_point Last;
    };
    struct TFresh {
        std::array<unsigned char, 32> Digest{};
        TClock::time_point Expires;
    };
    int64_t WaitMs(const TFailures& f, int free, TClock::time_point now) const;
    void CountFailure(TFailures& f, TClock::time_point now);
    void Prune(TClock::time_point now);
    std::array<unsigned char, 32> Digest(uint32_t number, const std::string& password) const;
    static std::string PairKey(uint32_t number, const std::string& address);

    TServiceDb& FDb;
    std::mutex FMutex;
    std::unordered_map<uint32_t, TFailures> FAccounts;
    std::unordered_map<std::string, TFailures> FPairs;
    std::unordered_map<std::string, TFailures> FAddresses;
    std::unordered_map<std::string, TClock::time_point> FKnown; // pair key: last success
    std::unordered_map<uint32_t, TFresh> FFresh;
    TClock::time_point FLastPrune;
    std::array<unsigned char, 32> FKey{};
    std::atomic<uint64_t> FPasswordChecks{0};
    std::function<TClock::time_point()> FClock = [] { return TClock::now(); };
};
