// Loads arbitrary text, saves it, loads the saved text and saves again: whatever the reader
// made of the input, the writer must write it so that it reads back the same.
#include "net/KZXml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TKZXML first;
    first.LoadFromText(text);
    const std::string saved = first.SaveToText();

    TKZXML second;
    if (!second.LoadFromText(saved))
        std::abort();
    if (second.SaveToText() != saved)
        std::abort();
    return 0;
}
