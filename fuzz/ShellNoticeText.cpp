// Received chat text on its way into a notice, and addresses clicked in a transcript: the plain
// text keeps to its length and never holds a half character or a control character, the escaped
// body holds no markup, and no address but the exact link of the chat's token answers a notice.
#include "chat/uChatNotices.h"
#include "chat/uNoticeLinks.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const WideString plain = NoticePlainText(text, 40);
    if (plain.size() > 40)
        abort();
    for (size_t i = 0; i < plain.size(); ++i) {
        const char16_t c = plain[i];
        if (c < 0x20)
            abort();
        const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        if ((high && (i + 1 >= plain.size() || plain[i + 1] < 0xDC00 || plain[i + 1] > 0xDFFF)) ||
            (low && (i == 0 || plain[i - 1] < 0xD800 || plain[i - 1] > 0xDBFF)))
            abort();
    }
    if (EscapeNotificationBody(plain).find_first_of(u"<>") != WideString::npos)
        abort();
    const std::string token = "0123456789abcdef";
    TNoticeLink link;
    if (ParseNoticeLink(text, token, link) && NoticeLinkAddress(token, link) != text)
        abort();
    return 0;
}
