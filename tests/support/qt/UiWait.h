#pragma once
// Waiting in widget tests: the Qt events keep flowing (in steps of 10 ms) until the condition
// holds or the generous time-out passes.
#include "shell/uQtUiThread.h"

#include <functional>

inline bool WaitForUi(const std::function<bool()>& ready, int timeoutMs = 15000) {
    return ProcessMessagesUntil(ready, timeoutMs, 10);
}
