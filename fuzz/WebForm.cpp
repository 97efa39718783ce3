// The service's web scripts take form fields from anyone who can reach the port.
#include "server/WebServer.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto fields = TWebServer::ParseForm(text);
    for (const auto& [name, value] : fields) {
        // A decoded field never grows: every escape stands for one byte.
        if (name.size() > text.size() || value.size() > text.size())
            __builtin_trap();
    }
    const std::string decoded = TWebServer::UrlDecode(text);
    if (decoded.size() > text.size())
        __builtin_trap();
    return 0;
}
