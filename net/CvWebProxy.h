#pragma once
// The HTTP proxy of the settings for the program's web requests (the service's scripts and
// content). Set by the messenger when the settings are loaded or saved; a request takes the
// proxy in force when it starts. Without a proxy set, no proxy is used, not even one from the
// environment: only the settings decide how the program reaches the network.
#include <cstdint>
#include <string>

struct TCvWebProxy {
    bool Use = false;
    std::string Host;
    int32_t Port = 80;
    bool BasicAuth = false;
    std::string User;
    std::string Password; // a secret: never logged
    bool operator==(const TCvWebProxy&) const = default;
};

TCvWebProxy WebProxy();
void SetWebProxy(const TCvWebProxy& proxy);
// Puts the proxy in force onto a libcurl handle (a CURL*); false when libcurl refused an option.
bool ApplyWebProxy(void* curl);
