// Scrambled login lines and stored passwords: unscrambling must survive any text, and
// scrambling must be undone by the same function.
#include "net/CvStrTools.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string s(reinterpret_cast<const char*>(data), size);
    const std::string r = ScrambleText(s);
    if (!s.empty() && s[0] == '~') {
        if (r.size() != (s.size() - 1) / 2)
            abort();
    } else if (s.size() >= 128) {
        if (r != "NoData")
            abort();
    } else {
        if (r.size() != 1 + 2 * s.size() || r[0] != '~' || ScrambleText(r) != s)
            abort();
    }
    return 0;
}
