// The registration form's fields arrive as UTF-8 (or as anything) from anyone who reaches the port.
#include "server/FormText.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TFormText form = ReadFormText(text);
    // Every accepted character is one byte of the code page, and never a control character.
    if (form.Acceptable()) {
        if (form.Ansi.size() != form.Characters)
            __builtin_trap();
        for (unsigned char c : form.Ansi)
            if (c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D)
                __builtin_trap();
    }
    for (unsigned char c : TerminalSafe(text))
        if (c < 0x20 || c == 0x7F)
            __builtin_trap();
    return 0;
}
