// The web server reads requests from anyone who can reach its port, in pieces as they arrive.
#include "server/HttpRequestReader.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kMaxHead = 2048, kMaxBody = 512;
    const char* text = reinterpret_cast<const char*>(data);
    // The first byte picks where the input is cut, as the network might cut it.
    const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    THttpRequestReader whole(kMaxHead, kMaxBody), split(kMaxHead, kMaxBody);
    whole.Feed(text, size);
    split.Feed(text, cut);
    split.Feed(text + cut, size - cut);
    // However the bytes arrive, the outcome is the same, and nothing kept exceeds its cap.
    if (whole.State() != split.State() || whole.ErrorStatus() != split.ErrorStatus() ||
        whole.Body() != split.Body() || whole.Path() != split.Path() || whole.Headers() != split.Headers())
        __builtin_trap();
    if (whole.Body().size() > kMaxBody || whole.Path().size() > kMaxHead)
        __builtin_trap();
    if (whole.State() == THttpRequestReader::TState::rsFailed && whole.ErrorStatus() < 400)
        __builtin_trap();
    return 0;
}
