// Loads the settings from arbitrary XML and saves them: a saved file must always load in
// full, and after one more round the saved text must not change any more (a password too
// long to scramble is stored as "NoData" by the first save).
#include "settings/uSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TSettings first;
    first.LoadFromText(text);
    const std::string saved = first.SaveToText();

    TSettings second;
    if (!second.LoadFromText(saved))
        std::abort();
    const std::string again = second.SaveToText();

    TSettings third;
    if (!third.LoadFromText(again) || third.SaveToText() != again)
        std::abort();
    return 0;
}
