#include "server/ServiceLog.h"

#include "platform/DateTime.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::mutex gLogMutex;
std::atomic<bool> gEnabled{true};
} // namespace

void ServiceLog(const std::string& area, const std::string& message) {
    if (!gEnabled)
        return;
    std::string line = FormatDateTimeIso(Now()) + " " + area + ": ";
    // Control bytes from the wire must not forge log lines.
    for (char c : message)
        line += static_cast<unsigned char>(c) < 32 ? '?' : c;
    line += '\n';
    std::lock_guard lock(gLogMutex);
    std::fputs(line.c_str(), stderr);
}

void SetServiceLogEnabled(bool enabled) {
    gEnabled = enabled;
}
