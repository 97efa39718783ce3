#pragma once
// Waiting in widget tests: the Qt events keep flowing (in steps of 10 ms) until the condition
// holds or the generous time-out passes. The time-out only bounds a failing test; it is long
// enough for a loaded machine or a sanitizer build.
#include "shell/uQtUiThread.h"

#include <functional>

inline bool WaitForUi(const std::function<bool()>& ready, int timeoutMs = 30000) {
    return ProcessMessagesUntil(ready, timeoutMs, 10);
}
