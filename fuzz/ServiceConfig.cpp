// The deployment's "service.conf": any file leaves usable endpoints and base addresses.
#include "net/CvServiceConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {
bool Usable(const TCvServiceEndpoint& e) {
    if (e.Host.empty() || e.Port == 0)
        return false;
    for (char c : e.Host)
        if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == ',')
            return false;
    return true;
}

// A base address is put in front of script names: it starts as an http(s) address, holds no
// blank, control character or quote, and ends without "/".
bool UsableBase(std::string_view base) {
    if (!(base.starts_with("http:") || base.starts_with("https:")) || base.ends_with("/"))
        return false;
    for (char c : base)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\x7f')
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TCvServiceConfig config;
    config.LoadFromText(text);
    if (!Usable(config.PrimaryDirectory()) || !Usable(config.SecondaryDirectory()))
        std::abort();
    if (!UsableBase(config.WebBase()) || !UsableBase(config.PayChatBase()))
        std::abort();
    TCvServiceEndpoint endpoint;
    if (ParseServiceEndpoint(text, 24242, endpoint) && !Usable(endpoint))
        std::abort();
    return 0;
}
