/*
 * Reads the host name and the passwd entry of the effective user, trimmed with Trim; both return
 * an empty string on failure.
 */
#include "platform/SystemInfo.h"

#include "platform/TextCodec.h"

#include <pwd.h>
#include <unistd.h>

std::string GetLocalComputerName() {
    char buf[256] = {};
    // Passing size-1 keeps the last zeroed byte as a terminator if the name is truncated.
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return Trim(buf);
}

std::string GetLoginUserName() {
    struct passwd pw{};
    struct passwd* result = nullptr;
    char buf[4096];
    // The effective uid is used, not the real one; an entry larger than the 4096-byte buffer gives
    // an empty string.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_name)
        return Trim(result->pw_name);
    return {};
}
