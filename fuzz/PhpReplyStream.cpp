// Answers of the service's web scripts: reading named values must survive any bytes and give
// exactly what the plain search of the wire records finds, also for answers long enough to be
// read through the stream's index.
#include "net/CvPHPReplyStream.h"
#include "platform/TextCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TCvPHPReplyStream s;
    s.SetText(text);
    if (s.Text() != text)
        abort();

    // Fixed names of the answers, then names taken from the text itself so that matches occur.
    std::vector<std::string> names{"BALANCE", "balance", "PRICE", "CID", "R",  "",
                                   "/",       "/R",      "<a",    "a>",  "I_0"};
    for (size_t p = text.find('<'); p != std::string::npos && names.size() < 48; p = text.find('<', p + 1)) {
        const size_t q = text.find('>', p + 1);
        if (q == std::string::npos)
            break;
        names.push_back(text.substr(p + 1, q - p - 1));
        names.push_back(UpperCase(names.back()));
    }

    for (const std::string& name : names) {
        TCvTagMatch m;
        const bool found = FindTaggedValue(text, name, m);
        const std::string expected = found ? text.substr(m.ValueBegin, m.ValueEnd - m.ValueBegin) : "\x01";
        if (s.ReadString(name, "\x01") != expected)
            abort();
        if (s.ReadInteger(name, -7) != (found ? StrToIntDef(expected, -7) : -7))
            abort();
    }

    s.SetText(text); // the same text again: nothing changes
    if (s.Text() != text)
        abort();
    s.Clear();
    if (!s.Text().empty() || s.ReadString(names.back(), "d") != "d")
        abort();
    return 0;
}
