// The owner's check of a viewer's login line: any bytes a connection sends before its line end.
// The first input byte picks the connection's peer address.
#include "media/uCamServer.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const char* const peers[] = {"127.0.0.1", "10.0.0.6", "192.0.2.1", ""};
    const std::string peer = peers[data[0] % 4];
    const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
    const TCamLogin login = CheckCamLoginLine(line, peer);
    if (login.Kind != TCamLoginKind::lkNotAccepted && login.PeerText.empty())
        __builtin_trap(); // an accepted login always names its address
    return 0;
}
