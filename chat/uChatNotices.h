#pragma once
// Noticing what arrives while the user looks elsewhere: which contacts have unread messages or
// unanswered requests (the mark in the buddy list and the blinking tray icon), and which notices
// an arrival raises.
//
// A chat the user is looking at (its window is the active one and it is the chat shown there)
// raises no notice and no mark. Any other arrival marks its contact until that chat is read: it is
// activated (its window comes to the front or its tab becomes the current one) or closed. Only that
// chat's mark ends; other chats keep theirs.
//
// An arrival raises at most one visible notice: the slide-in where the account asks for one (for a
// message that opened a new chat, or for a request), otherwise the desktop notification, and that
// only for the first arrival of an unread run, so a flood of messages raises one notice until the
// chat is read.
#include "platform/TextCodec.h"
#include "settings/uBuddyListExtended.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class TArrival : uint8_t { aMessage, aRequest };

struct TArrivalInfo {
    TArrival Kind = TArrival::aMessage;
    bool NewChat = false; // the arrival opened the chat
    bool Seen = false;    // the chat is the one the user looks at
};

// The account's slide-in switches.
struct TNoticeSwitches {
    bool UseSlideIn = false;
    bool SlideInOnNewMsg = false;
    bool UseSlide4Requests = false;
};

struct TNoticePlan {
    bool Mark = false;          // the contact carries the unread mark now
    bool MarkChanged = false;   // ... and did not before
    bool SlideIn = false;       // the slide-in of the arrival (new message, or the request's kind)
    bool DesktopNotice = false; // the desktop notification
};

class TUnreadChats {
public:
    // Decides the notices of an arrival and marks the contact unless the chat is seen.
    TNoticePlan Arrived(const std::string& key, TExtNetworkType network, const TArrivalInfo& info,
                        const TNoticeSwitches& switches);
    // The chat was read or closed; true when its mark ended.
    bool Read(const std::string& key, TExtNetworkType network);
    bool IsUnread(const std::string& key, TExtNetworkType network) const;
    bool Any() const { return !FUnread.empty(); }
    // The contact marked longest ago; false when none is.
    bool Oldest(std::string& key, TExtNetworkType& network) const;
    // Every mark ends (log-off); the contacts that were marked.
    std::vector<std::pair<std::string, TExtNetworkType>> Clear();

private:
    std::vector<std::pair<std::string, TExtNetworkType>> FUnread; // in the order they were marked
};

// Received chat markup (Windows-1252, tags and entities as the transcript gets it) as the plain text
// a notice shows: tags dropped, entities and numeric references decoded, runs of white space one
// blank, cut to at most maxChars characters with "..." at the end.
WideString NoticePlainText(std::string_view markup, size_t maxChars = 160);
// Plain text for the body of a desktop notification: servers may read markup there, so every "&",
// "<" and ">" becomes its entity.
WideString EscapeNotificationBody(const WideString& text);
