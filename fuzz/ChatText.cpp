// Chat text from other people through the transcript's allow-list: whatever arrives, the markup
// holds no tag but the allowed links, the allow-list leaves its own output alone, and our own
// cleaned text passes it too.
#include "chat/uChatText.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool lineBreaks : {false, true}) {
        const std::string safe = SanitizeReceivedText(text, lineBreaks);
        if (!IsSafeTranscriptMarkup(safe, "/s/"))
            abort();
        // The line breaks of a system line are our own markup, which received text may not bring.
        if (!lineBreaks && SanitizeReceivedText(safe) != safe)
            abort();
    }
    for (bool icq : {false, true}) {
        const std::string cleaned = CleanTextForSending(text, icq);
        if (!IsSafeTranscriptMarkup(SanitizeReceivedText(cleaned), "/s/"))
            abort();
    }
    const std::string name = EscapeHtml(text);
    if (name.find_first_of("<>\"") != std::string::npos)
        abort();
    return 0;
}
