#pragma once
// A contact's presence and its code on the wire.
#include <cstdint>

enum class TCvContactStatus : uint8_t {
    csOffline = 0,
    csSenderOff = 1, // a pay-chat sender (number 0 or below) that is not available
    csSenderOn = 2,
    csOnline = 3,
    csOnShortAway = 4,
    csOnAway = 5,
    csOnDND = 6,
    csONInvisible = 7,
};

// The server knows 1 (online) to 5 (invisible); offline and the sender states are sent as 1.
int ContactStatusToServer(TCvContactStatus status);

// The server's code for a contact with the given number: contacts numbered 0 or below are
// pay-chat senders and get csSenderOn / csSenderOff instead of csOnline / csOffline.
TCvContactStatus ContactStatusFromServer(int code, int32_t contactID);
