#pragma once
// Checks the logins of the directory and communication servers against guessing: growing delays
// after failures, per account and per address; an unknown number costs what a wrong password
// costs; and one password check per login (the communication server trusts a success at the
// directory for a few seconds, for the same number and password).
#include "server/ServiceDb.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

enum class TLoginStage { lsDirectory, lsCommunication, lsOther };

class TLoginGuard {
public:
    struct TPolicy {
        int FreeAccountFailures = 5;  // failures before the first delay, per account
        int FreeAddressFailures = 20; // the same per address
        int64_t FirstDelayMs = 1000;  // doubles with every further failure
        int64_t MaxDelayMs = 5 * 60 * 1000;
        int64_t ForgetMs = 15 * 60 * 1000; // failures older than this no longer count
        int64_t FreshMs = 10000;           // how long a directory success stands in for a check
    };

    explicit TLoginGuard(TServiceDb& db);

    // lcThrottled when the account or the address must still wait; reason then says how long.
    TLoginCheck Check(uint32_t number, const std::string& password, const std::string& address,
                      TLoginStage stage, std::string* reason = nullptr);

    TPolicy Policy;

private:
    using TClock = std::chrono::steady_clock;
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

    TServiceDb& FDb;
    std::mutex FMutex;
    std::unordered_map<uint32_t, TFailures> FAccounts;
    std::unordered_map<std::string, TFailures> FAddresses;
    std::unordered_map<uint32_t, TFresh> FFresh;
    TClock::time_point FLastPrune;
    std::array<unsigned char, 32> FKey{};
};
