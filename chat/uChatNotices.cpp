#include "chat/uChatNotices.h"

#include <algorithm>

namespace {
using TEntry = std::pair<std::string, TExtNetworkType>;

bool Same(const TEntry& e, const std::string& key, TExtNetworkType network) {
    return e.second == network && e.first == key;
}

void AppendCodePoint(WideString& out, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out += u'?';
    } else if (cp > 0xFFFF) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// The entity at text[pos] ('&') decoded onto out; the characters it took, 0 when it is none.
size_t DecodeEntity(std::string_view text, size_t pos, WideString& out) {
    const size_t semi = text.find(';', pos + 1);
    if (semi == std::string_view::npos || semi - pos > 10)
        return 0;
    const std::string_view body = text.substr(pos + 1, semi - pos - 1);
    static const std::pair<std::string_view, char16_t> kNamed[] = {
        {"lt", u'<'}, {"gt", u'>'}, {"amp", u'&'}, {"quot", u'"'}, {"apos", u'\''}, {"nbsp", u' '}};
    for (const auto& [name, ch] : kNamed)
        if (body == name) {
            out += ch;
            return semi - pos + 1;
        }
    if (body.size() < 2 || body[0] != '#')
        return 0;
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty())
        return 0;
    uint32_t value = 0;
    for (const char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return 0;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        if (value > 0x10FFFF)
            value = 0x110000; // stays out of range
    }
    AppendCodePoint(out, value);
    return semi - pos + 1;
}
} // namespace

TNoticePlan TUnreadChats::Arrived(const std::string& key, TExtNetworkType network, const TArrivalInfo& info,
                                  const TNoticeSwitches& switches) {
    TNoticePlan plan;
    // A request always offers its slide-in where the account asks for it: it carries the answers.
    if (info.Kind == TArrival::aRequest)
        plan.SlideIn = switches.UseSlideIn && switches.UseSlide4Requests;
    if (info.Seen)
        return plan;
    const bool wasUnread = IsUnread(key, network);
    if (!wasUnread)
        FUnread.emplace_back(key, network);
    plan.Mark = true;
    plan.MarkChanged = !wasUnread;
    if (info.Kind == TArrival::aMessage)
        plan.SlideIn = info.NewChat && switches.UseSlideIn && switches.SlideInOnNewMsg;
    plan.DesktopNotice = !plan.SlideIn && !wasUnread;
    return plan;
}

bool TUnreadChats::Read(const std::string& key, TExtNetworkType network) {
    const auto it =
        std::find_if(FUnread.begin(), FUnread.end(), [&](const TEntry& e) { return Same(e, key, network); });
    if (it == FUnread.end())
        return false;
    FUnread.erase(it);
    return true;
}

bool TUnreadChats::IsUnread(const std::string& key, TExtNetworkType network) const {
    return std::any_of(FUnread.begin(), FUnread.end(),
                       [&](const TEntry& e) { return Same(e, key, network); });
}

bool TUnreadChats::Oldest(std::string& key, TExtNetworkType& network) const {
    if (FUnread.empty())
        return false;
    key = FUnread.front().first;
    network = FUnread.front().second;
    return true;
}

std::vector<std::pair<std::string, TExtNetworkType>> TUnreadChats::Clear() {
    return std::exchange(FUnread, {});
}

WideString NoticePlainText(std::string_view markup, size_t maxChars) {
    WideString out;
    bool blank = true; // no leading blank, and one blank for any run of white space
    for (size_t i = 0; i < markup.size();) {
        const char c = markup[i];
        if (c == '<') {
            const size_t close = markup.find('>', i);
            if (close == std::string_view::npos)
                break; // an unfinished tag: the rest is no text
            // A line break in the markup still parts two words.
            if (!blank) {
                out += u' ';
                blank = true;
            }
            i = close + 1;
            continue;
        }
        WideString piece;
        size_t taken = 0;
        if (c == '&')
            taken = DecodeEntity(markup, i, piece);
        if (taken == 0) {
            piece = AnsiToWide(markup.substr(i, 1));
            taken = 1;
        }
        i += taken;
        for (char16_t ch : piece) {
            const bool space = ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n' || ch < 0x20;
            if (space) {
                if (!blank)
                    out += u' ';
                blank = true;
            } else {
                out += ch;
                blank = false;
            }
        }
    }
    while (!out.empty() && out.back() == u' ')
        out.pop_back();
    if (out.size() > maxChars) {
        size_t cut = maxChars > 3 ? maxChars - 3 : 0;
        if (cut > 0 && out[cut - 1] >= 0xD800 && out[cut - 1] <= 0xDBFF)
            --cut; // never half a character
        out = out.substr(0, cut) + u"...";
    }
    return out;
}

WideString EscapeNotificationBody(const WideString& text) {
    WideString out;
    out.reserve(text.size());
    for (char16_t ch : text) {
        if (ch == u'&')
            out += u"&amp;";
        else if (ch == u'<')
            out += u"&lt;";
        else if (ch == u'>')
            out += u"&gt;";
        else
            out += ch;
    }
    return out;
}
