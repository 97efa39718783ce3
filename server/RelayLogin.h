#pragma once
// The file relay's logins: every logged-in session gets a relay password of its own (the user name
// is the Colvane number), and failed relay logins are throttled per address across connections.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

// 32 hexadecimal digits from the system's random source.
std::string NewRelaySecret();
// Compares two secrets in a time that does not depend on where they differ.
bool SameRelaySecret(const std::string& a, const std::string& b);

// Failed logins per address: a few at once, then one per interval. An address out of tries is
// not even asked for its password until the interval has passed. IPv6 addresses count per /64.
class TLoginFailureThrottle {
public:
    using TClock = std::chrono::system_clock;
    TLoginFailureThrottle(int burst, std::chrono::milliseconds interval)
        : FBurst(burst), FInterval(interval) {}

    // True when the address may try a password now; otherwise waitSeconds says how long to wait,
    // and firstRefusal whether it is the first refusal since the last failure (worth a log line:
    // a guesser reconnecting in a loop would otherwise fill the log).
    bool MayTry(const std::string& address, TClock::time_point now, int& waitSeconds, bool& firstRefusal);
    // Counts a failed try.
    void Failed(const std::string& address, TClock::time_point now);
    // Drops the addresses whose tries have all come back.
    void Prune(TClock::time_point now);
    size_t Tracked();

    // The key an address counts under.
    static std::string KeyOf(const std::string& address);

private:
    struct TEntry {
        double Used = 0; // tries spent, given back one per interval
        TClock::time_point At;
        bool Refused = false; // refused since the last failure
    };
    double UsedNow(TEntry& e, TClock::time_point now) const;
    void PruneLocked(TClock::time_point now);

    const int FBurst;
    const std::chrono::milliseconds FInterval;
    std::mutex FMutex;
    std::map<std::string, TEntry> FEntries;
};
