// Date-times from server replies: any text must give the default, 0 or a real date-time.
#include "net/CvStrTools.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string s(reinterpret_cast<const char*>(data), size);
    const TDateTime def = -12345.5;
    const TDateTime t = ParseServerDateTime(s, def);
    if (t != def && (!std::isfinite(t) || t < -700000 || t > 3000000))
        abort();
    if (s.size() != 19 && s.size() != 10 && t != def)
        abort();
    return 0;
}
