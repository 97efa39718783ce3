// The data stream of a file transfer as a peer may send it: the block reader must never hand
// out more than the announced size, and must stop at the first impossible length.
#include "net/CvFileTransfer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes choose the announced size and how the stream is cut into reads.
    const uint64_t total = 1 + data[0] * 400;
    const size_t piece = 1 + data[1];
    data += 2;
    size -= 2;
    cvfile::TBlockReader reader(total);
    uint64_t out = 0;
    for (size_t i = 0; i < size; i += piece) {
        const size_t n = size - i < piece ? size - i : piece;
        reader.Feed(reinterpret_cast<const char*>(data) + i, n, [&](const char*, size_t k) {
            out += k;
            return true;
        });
        if (out > total || out != reader.Received())
            abort();
        if (reader.State() == cvfile::TBlockReader::TState::bsComplete && out != total)
            abort();
    }
    return 0;
}
