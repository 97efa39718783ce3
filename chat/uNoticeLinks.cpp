/*
 * Builds and checks the answer links of chat notices, addresses of the form
 * scheme:token/kind/yes/notice. NoticeLinkAddress writes them, ParseNoticeLink reads back only
 * that exact form, and NoticeLinkMarkup wraps an address in an escaped HTML anchor.
 */
#include "chat/uNoticeLinks.h"

#include "chat/uChatText.h"

#include <random>
#include <vector>

std::string NewNoticeToken() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device;
    std::string token;
    for (int i = 0; i < 16; ++i)
        token += kHex[device() & 0x0F];
    return token;
}

std::string NoticeLinkAddress(std::string_view token, const TNoticeLink& link) {
    return std::string(NoticeLinkScheme) + ":" + std::string(token) + "/" + std::to_string(link.Kind) + "/" +
           (link.Yes ? "1" : "0") + "/" + std::to_string(link.Notice);
}

bool IsNoticeLinkAddress(std::string_view address) {
    return address.size() > NoticeLinkScheme.size() &&
           address.substr(0, NoticeLinkScheme.size()) == NoticeLinkScheme &&
           address[NoticeLinkScheme.size()] == ':';
}

bool ParseNoticeLink(std::string_view address, std::string_view token, TNoticeLink& link) {
    if (!IsNoticeLinkAddress(address) || token.empty())
        return false;
    // Every piece counts, empty ones too: only the exact form the chat writes is taken.
    std::vector<std::string> parts(1);
    // After the scheme and its colon, "TOKEN/4/1/17" splits into four parts, while "TOKEN/4//17"
    // yields an empty part and a trailing slash a fifth part, both refused below.
    for (const char c : address.substr(NoticeLinkScheme.size() + 1)) {
        if (c == '/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts.size() != 4 || parts[0] != token)
        return false;
    const auto number = [](const std::string& s, int64_t& value) {
        // Only the form the chat writes: digits without a leading zero.
        if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos ||
            (s.size() > 1 && s[0] == '0'))
            return false;
        // At most ten digits stay well inside the int64_t range, so stoll cannot throw here;
        // values above UINT32_MAX are refused just below.
        value = std::stoll(s);
        return true;
    };
    int64_t kind = 0, yes = 0, notice = 0;
    if (!number(parts[1], kind) || !number(parts[2], yes) || !number(parts[3], notice))
        return false;
    // Kind must be one of the request kinds 2 to 5, yes must be 0 or 1, and notice number 0 is
    // refused.
    if (kind < 2 || kind > 5 || yes > 1 || notice == 0 || notice > UINT32_MAX)
        return false;
    link.Kind = static_cast<int>(kind);
    link.Yes = yes == 1;
    link.Notice = static_cast<uint32_t>(notice);
    return true;
}

std::string NoticeLinkMarkup(std::string_view token, const TNoticeLink& link, std::string_view label) {
    return "<a href=\"" + EscapeHtml(NoticeLinkAddress(token, link)) + "\">" + EscapeHtml(label) + "</a>";
}
