#pragma once
// The service's log: one line per event on stderr, with time and area. Never given a password.
#include <string>

void ServiceLog(const std::string& area, const std::string& message);
// Silences the log (the tests that run the service in-process keep their output readable).
void SetServiceLogEnabled(bool enabled);
