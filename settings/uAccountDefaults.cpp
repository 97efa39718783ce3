/*
 * Turns on the slide-ins for new chats, requests and every status change, and message times.
 */
#include "settings/uAccountDefaults.h"

#include "settings/uAccounts.h"

void SetNewAccountDefaults(TAccount& account) {
    account.UseSlideIn = true;
    account.SlideInOnNewMsg = true;
    account.UseSlide4Requests = true;
    account.SlideIn4StatusChange = true;
    account.OnOffSlideIn = false;
    account.ShowMsgTime = true;
}
