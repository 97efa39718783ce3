// Request lines from the server: the header and the named values must read without faults,
// and the stream's index must answer exactly as the direct search for every name.
#include "net/CvComRequest.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void CrossCheck(const std::string& text, const std::vector<std::string>& names) {
    TCvComStream indexed, direct;
    indexed.SetIndexThreshold(0);
    direct.SetIndexThreshold(SIZE_MAX);
    indexed.SetText(text);
    direct.SetText(text);
    for (const std::string& name : names) {
        if (indexed.ReadString(name, "\x01") != direct.ReadString(name, "\x01"))
            abort();
        if (indexed.ReadInteger(name, -7) != direct.ReadInteger(name, -7))
            abort();
    }
    if (indexed.Text() != text)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    (void)IsCompleteRequest(line);

    TCvComRequest r;
    r.FromText(line);
    const std::string text = r.ToText();
    const bool endsWithTag = r.Stream().Text().empty() || r.Stream().Text().back() == '>';
    if (IsCompleteRequest(text) != endsWithTag)
        abort();

    TCvComRequest back;
    back.FromText(text);
    if (back.Number() != r.Number() || back.RequestType() != r.RequestType() ||
        back.Stream().Text() != r.Stream().Text())
        abort();

    // Fixed names of the replies, then names taken from the text itself so that matches occur.
    std::vector<std::string> names{"ID",         "COUNT", "count", "R",  "CI_0", "CI_1", "CI_10",
                                   "GroupCount", "",      "/R",    "//", "<a",   "a>",   "UI_"};
    const std::string& stream = r.Stream().Text();
    for (size_t p = stream.find('<'); p != std::string::npos && names.size() < 40;
         p = stream.find('<', p + 1)) {
        const size_t q = stream.find('>', p + 1);
        if (q == std::string::npos)
            break;
        names.push_back(stream.substr(p + 1, q - p - 1));
    }
    CrossCheck(stream, names);
    return 0;
}
