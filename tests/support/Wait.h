#pragma once
// Waiting with a deadline for something another thread or process does: the condition is checked
// every few milliseconds until it holds or the generous time-out passes. The time-out only bounds
// a failing test; a passing one returns as soon as the condition holds. Tests that own a user-
// interface thread wait through TUiThread::WaitUntil, widget tests through WaitForUi
// (support/qt/UiWait.h), so that the work handed to that thread keeps flowing.
#include <functional>

// True when ready() held before timeoutMs passed.
bool WaitUntil(const std::function<bool()>& ready, int timeoutMs = 15000);
