#include "shell/uReconnectPolicy.h"

#include <algorithm>
#include <cmath>
#include <random>

TReconnectPolicy::TReconnectPolicy(std::function<double()> random) : FRandom(std::move(random)) {
    if (!FRandom) {
        auto engine = std::make_shared<std::mt19937>(std::random_device{}());
        FRandom = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
    }
}

bool TReconnectPolicy::ReconnectsAfter(TConnectionThreadError error, bool autoLogin, bool saveUserData) {
    return autoLogin && saveUserData &&
           (error == TConnectionThreadError::teConnectionLost ||
            error == TConnectionThreadError::teReadLnException);
}

bool TReconnectPolicy::StopsAfter(TClientError error) {
    return error == TClientError::ceWrongUsernsameOrPassword || error == TClientError::ceUsernotVerifyed ||
           error == TClientError::ceUserAccountLocked;
}

void TReconnectPolicy::Start() {
    FActive = true;
    FAttempts = 0;
}

void TReconnectPolicy::Stop() {
    FActive = false;
    FAttempts = 0;
}

int TReconnectPolicy::NextDelayMs() {
    const int shift = std::min(FAttempts, 5); // 2 s * 2^5 = 64 s is past the cap already
    ++FAttempts;
    const int base = std::min(FirstDelayMs << shift, MaxDelayMs);
    // Up to a fifth either way, never past the cap.
    const double factor = 0.8 + 0.4 * std::clamp(FRandom(), 0.0, 1.0);
    return std::min(static_cast<int>(std::lround(base * factor)), MaxDelayMs);
}
