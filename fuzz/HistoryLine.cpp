// History lines from any name and text: always exactly one line with its three tabs in place, so
// a partner can never forge a line of the file.
#include "chat/uChatText.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9)
        return 0;
    double when;
    std::memcpy(&when, data, sizeof when);
    if (!(when >= 0 && when < 2958466)) // up to the year 9999
        when = 46000.5;
    const std::string rest(reinterpret_cast<const char*>(data + 8), size - 8);
    const size_t cut = rest.size() / 3;
    const std::string line = FormatHistoryLine(when, rest.substr(0, cut), rest.substr(cut));
    if (line.find_first_of("\r\n") != std::string::npos || line.find('\0') != std::string::npos)
        abort();
    const size_t tab1 = line.find('\t');
    if (tab1 != 19 || line.compare(tab1 + 1 + cut, 2, "\t\t") != 0 ||
        line.find('\t', tab1 + cut + 3) != std::string::npos)
        abort();
    return 0;
}
