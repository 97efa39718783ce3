#pragma once
// Named values in the answer of a web script, in the tag form of the wire records:
// "<NAME>value</NAME>", read exactly as a request's stream reads them.
#include "net/CvComBasic.h"

#include <cstdint>
#include <string>
#include <string_view>

class TCvPHPReplyStream {
public:
    const std::string& Text() const { return FStream.Text(); }
    // Replaces the text only when it differs, so a repeated answer keeps its lookup index.
    void SetText(const std::string& text);
    void Clear();

    // The first opening and the first closing tag of the name, letter case ignored; the value is
    // returned as it stands. A missing value, or an integer that is not one, gives def.
    std::string ReadString(std::string_view name, const std::string& def) const;
    int32_t ReadInteger(std::string_view name, int32_t def) const;

private:
    TCvComStream FStream;
};
