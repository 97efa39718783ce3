#pragma once
// When and whether the messenger logs in again by itself after it lost its connection. Only an
// account that logs in automatically reconnects; the waits grow 2, 4, 8 ... up to 60 seconds, each
// shifted by up to a fifth at random so that many clients of one service do not return at once.
// A manual log-off, a refused password and a newer login of the same number elsewhere stop it.
#include "net/CvClient.h"

#include <functional>

class TReconnectPolicy {
public:
    static constexpr int FirstDelayMs = 2000;
    static constexpr int MaxDelayMs = 60000;

    // random() answers a number in [0, 1); the default is a real random source.
    explicit TReconnectPolicy(std::function<double()> random = {});

    // Whether a log-off for this reason starts reconnecting.
    static bool ReconnectsAfter(TConnectionThreadError error, bool autoLogin, bool saveUserData);
    // Whether a failed attempt for this reason ends reconnecting (the service refused the account).
    static bool StopsAfter(TClientError error);

    // True from Start until Stop.
    bool Active() const { return FActive; }
    int Attempts() const { return FAttempts; }
    void Start();
    void Stop();
    // The wait before the next attempt; every call counts one attempt.
    int NextDelayMs();

private:
    std::function<double()> FRandom;
    bool FActive = false;
    int FAttempts = 0;
};
