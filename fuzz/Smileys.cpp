// Smiley codes replaced in received text on each network: the pictures never land inside a tag or
// a link, and nothing but the allowed links and pictures from the smiley folder comes out.
#include "chat/uChatText.h"
#include "chat/uSmilies.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t network = uint8_t(data[0] % 4);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string folder = "/home/u/Smilies/";
    const std::string out = ReplaceSmileys(SanitizeReceivedText(text, data[0] & 0x80), network, folder);
    if (!IsSafeTranscriptMarkup(out, folder))
        abort();
    // Raw input (not through the allow-list) must not crash it either.
    (void)ReplaceSmileys(text, network, folder);
    return 0;
}
