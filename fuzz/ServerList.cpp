// The directory server's answer and the joining of the lines the communication server sends:
// whatever arrives, the list holds only usable entries and the joiner hands over only
// complete records and never keeps more than its bound.
#include "net/CvClient.h"
#include "net/CvComMsg.h"
#include "net/CvComRequest.h"
#include "net/CvConnection2SvrThread.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    TCvServerList list;
    const size_t added = list.AddFromDirectoryAnswer(text);
    if (added != list.Count())
        std::abort();
    for (size_t i = 0; i < list.Count(); ++i) {
        const TCvServer* s = list.Items(i);
        if (s->Host.empty() || s->Port < 1 || s->Port > 65535 || static_cast<int>(s->Kind) > 3)
            std::abort();
    }
    for (int kind = 0; kind < 4; ++kind) {
        TCvServer* picked = list.PickServer(static_cast<TCvServerKind>(kind));
        if (picked && static_cast<int>(picked->Kind) != kind)
            std::abort();
    }

    constexpr size_t kMaxKept = 512;
    std::string kept, record;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (TCvConnection2SvrThread::JoinLine(kept, line, record, kMaxKept)) {
            if (!kept.empty() || !(IsCompleteRequest(record) || IsCompleteMessage(record)))
                std::abort();
        } else if (kept.size() > kMaxKept) {
            std::abort();
        }
        start = end + 1;
    }
    return 0;
}
