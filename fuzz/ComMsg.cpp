// Peer message lines from other clients and from the server: parsing must survive any bytes,
// and whatever was read must be written back as a complete message.
#include "net/CvComMsg.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool RawFieldsFree(const TCVComMsg& m) {
    for (const std::string* s : {&m.Sender().Name, &m.Sender().Address, &m.Sender().Version,
                                 &m.Receiver().Address, &m.Receiver().Version, &m.AddOn()})
        if (s->find('<') != std::string::npos)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    (void)IsCompleteMessage(line);

    TCVComMsg m;
    m.FromText(line);
    const std::string text = m.ToText();
    if (!IsCompleteMessage(text))
        abort();

    // Raw fields travel unescaped, so only a message whose raw fields hold no "<" can come back
    // unchanged; the escaped text always does.
    if (RawFieldsFree(m)) {
        TCVComMsg back;
        back.FromText(text);
        if (!(back.Sender() == m.Sender()) || !(back.Receiver() == m.Receiver()) ||
            back.MsgType() != m.MsgType() || back.Text() != m.Text() || back.Tag() != m.Tag() ||
            back.AddOn() != m.AddOn() || back.ToText() != text)
            abort();
    }
    if (TCVComMsg::UnescapeText(TCVComMsg::EscapeText(line)) != line)
        abort();
    return 0;
}
