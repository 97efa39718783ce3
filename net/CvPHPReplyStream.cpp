#include "net/CvPHPReplyStream.h"

void TCvPHPReplyStream::SetText(const std::string& text) {
    if (text != FStream.Text())
        FStream.SetText(text);
}

void TCvPHPReplyStream::Clear() {
    if (!FStream.Text().empty())
        FStream.SetText(std::string());
}

std::string TCvPHPReplyStream::ReadString(std::string_view name, const std::string& def) const {
    return FStream.ReadString(name, def);
}

int32_t TCvPHPReplyStream::ReadInteger(std::string_view name, int32_t def) const {
    return FStream.ReadInteger(name, def);
}
