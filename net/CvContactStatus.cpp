/*
 * Translates contact presence to and from the server's codes 1 to 5. Sending folds every state the
 * server lacks into 1. Receiving reads code 1 and unknown codes as online or offline, and picks
 * the sender variants for contact numbers 0 or below.
 */
#include "net/CvContactStatus.h"

int ContactStatusToServer(TCvContactStatus status) {
    switch (status) {
    case TCvContactStatus::csOnShortAway:
        return 2;
    case TCvContactStatus::csOnAway:
        return 3;
    case TCvContactStatus::csOnDND:
        return 4;
    case TCvContactStatus::csONInvisible:
        return 5;
    default:
        return 1;
    }
}

TCvContactStatus ContactStatusFromServer(int code, int32_t contactID) {
    const bool sender = contactID <= 0;
    switch (code) {
    case 1:
        return sender ? TCvContactStatus::csSenderOn : TCvContactStatus::csOnline;
    case 2:
        return TCvContactStatus::csOnShortAway;
    case 3:
        return TCvContactStatus::csOnAway;
    case 4:
        return TCvContactStatus::csOnDND;
    case 5:
        return TCvContactStatus::csONInvisible;
    // Any code outside 1 to 5, such as 0 or 9, reads as offline.
    default:
        return sender ? TCvContactStatus::csSenderOff : TCvContactStatus::csOffline;
    }
}
