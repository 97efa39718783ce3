#pragma once
// The answers that a chat's own notices carry as links: a file offer, a call, a webcam request or
// invitation shows Accept and Decline in the transcript beside its keyboard shortcuts.
//
// A link's address has a scheme that received text can never carry (the transcript's allow-list
// keeps only http, https and ftp links), the chat's own random token and the notice's number. A
// click answers only when the token is the chat's and the number is the notice that waits now, so a
// link can neither come from a partner's message nor answer a later request than the one it showed.
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::string_view NoticeLinkScheme = "cvnotice";

struct TNoticeLink {
    int Kind = 0; // the slide-in kinds of the requests: 2 webcam invitation, 3 webcam request, 4 call, 5 file
    bool Yes = false;
    uint32_t Notice = 0;
};

// A fresh random token for one chat (16 hexadecimal digits).
std::string NewNoticeToken();
std::string NoticeLinkAddress(std::string_view token, const TNoticeLink& link);
// True for an address with the notice scheme (whatever else it holds).
bool IsNoticeLinkAddress(std::string_view address);
// False unless the address is a well-formed notice link of this token and a request kind.
bool ParseNoticeLink(std::string_view address, std::string_view token, TNoticeLink& link);
// The markup of one answer link; label is our own text (escaped here all the same).
std::string NoticeLinkMarkup(std::string_view token, const TNoticeLink& link, std::string_view label);
