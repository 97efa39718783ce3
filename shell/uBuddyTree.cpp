/*
 * Works out what the buddy tree draws for a node, using plain functions with no state of their
 * own. It maps each network's raw status to an image, tells whether an image counts as offline,
 * picks the caption image, orders siblings, and builds the node text and hint lines. A node's
 * StatusImage then drives the status sort, the caption image and the second hint line. It also
 * cleans typed text and parses numbers and ages.
 */
#include "shell/uBuddyTree.h"

#include "platform/DateTime.h"
#include "settings/uBuddyListExtended.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The accounts of the service's staff, who see invisible contacts as such.
constexpr int32_t kStaffAccounts[] = {100000, 100001, 100002, 100003, 100004, 100005};

bool In(int value, std::initializer_list<int> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

bool IsGroupKind(TBuddyNodeKind kind) {
    return kind == TBuddyNodeKind::nkPycRoot || kind == TBuddyNodeKind::nkRestoredGroup ||
           kind == TBuddyNodeKind::nkCvGroup || kind == TBuddyNodeKind::nkIcqGroup ||
           kind == TBuddyNodeKind::nkMsnGroup;
}

int Sign(long long v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

} // namespace

bool IsStaffAccount(int32_t account) {
    return std::find(std::begin(kStaffAccounts), std::end(kStaffAccounts), account) !=
           std::end(kStaffAccounts);
}

int CvStatusImage(TCvContactStatus status) {
    // Only the low seven bits choose the image, so the high bit makes no difference. Any unlisted
    // value gets image 3.
    switch (static_cast<TCvContactStatus>(static_cast<uint8_t>(status) & 0x7F)) {
    case TCvContactStatus::csSenderOff:
        return 1;
    case TCvContactStatus::csSenderOn:
        return 2;
    case TCvContactStatus::csOnline:
        return 4;
    case TCvContactStatus::csOnShortAway:
        return 5;
    case TCvContactStatus::csOnAway:
        return 6;
    case TCvContactStatus::csOnDND:
        return 7;
    case TCvContactStatus::csONInvisible:
        return 8;
    default:
        return 3;
    }
}

int CvContactImage(const TCvContact* contact, int32_t ownAccount) {
    if (!contact)
        return 3;
    const int image = CvStatusImage(contact->Status());
    // An invisible contact, image 8, shows as image 9 only to the accounts in kStaffAccounts.
    return image == 8 && IsStaffAccount(ownAccount) ? 9 : image;
}

int IcqStatusImage(bool known, int32_t status) {
    if (!known)
        return 10;
    // Several raw values share an image. An unknown contact and any unlisted value both fall back
    // to image 10.
    switch (status) {
    case 0:
    case 32:
        return 11;
    case 1:
        return 12;
    case 2:
    case 8193:
    case 16384:
    case 24576:
        return 14;
    case 4:
        return 13;
    case 16:
        return 15;
    case 256:
        return 16;
    default:
        return 10;
    }
}

int MsnStatusImage(bool known, int32_t status) {
    if (!known)
        return 18;
    // An unknown contact and any unlisted value both fall back to image 18.
    switch (status) {
    case 0:
    case 3:
        return 19;
    case 1:
        return 21;
    case 2:
    case 4:
        return 20;
    case 5:
        return 23;
    case 6:
        return 22;
    case 7:
        return 24;
    default:
        return 18;
    }
}

bool IsOfflineImage(int image) {
    return In(image, {1, 3, 8, 10, 18, 24});
}

// Differs from IsOfflineImage only in that it also counts image 16 as offline.
bool IsOfflineImageAtCreation(int image) {
    return In(image, {1, 3, 8, 10, 16, 18, 24});
}

int CaptionImage(int statusImage) {
    // Images 0 and 17 get no caption image (-1). The rest fall into buckets 27 to 31, and an
    // unlisted image such as 3 or 10 gets 26.
    if (statusImage == 0 || statusImage == 17)
        return -1;
    if (In(statusImage, {2, 4, 11, 19}))
        return 27;
    if (In(statusImage, {5, 12, 20, 23}))
        return 28;
    if (In(statusImage, {6, 13, 22}))
        return 29;
    if (In(statusImage, {7, 14, 15, 21}))
        return 30;
    if (In(statusImage, {9, 16, 24}))
        return 31;
    return 26;
}

int CompareNodes(const TBuddyNodeData& a, const TBuddyNodeData& b, TGroupSortMode groups,
                 TBuddySortMode buddies, const TCaptionCompare& captions) {
    // Groups and the root first: they never share a parent with contacts, but a total order
    // must place them somewhere.
    const bool aGroup = !a.IsContact() && IsGroupKind(a.Kind);
    const bool bGroup = !b.IsContact() && IsGroupKind(b.Kind);
    if (aGroup != bGroup)
        return aGroup ? -1 : 1;
    int result = 0;
    if (aGroup) {
        // Custom order puts the larger Position first: with a at 5 and b at 2, pb - pa is -3, so a
        // comes first. A node without a group counts as -1. The subtraction is done in 64 bits so
        // that extreme positions cannot overflow.
        if (groups == TGroupSortMode::gsCustom) {
            const int32_t pa = a.Group ? a.Group->Position : -1;
            const int32_t pb = b.Group ? b.Group->Position : -1;
            result = Sign(static_cast<long long>(pb) - pa);
        }
    } else if (buddies == TBuddySortMode::bsStatus) {
        // The status sort likewise puts the higher image number first.
        result = Sign(static_cast<long long>(b.StatusImage) - a.StatusImage);
    }
    // Ties fall through to the caller's caption comparison, then the raw caption, the kind, and
    // finally network type and key for contacts or the group number for groups.
    if (result == 0)
        result = Sign(captions(a, b));
    if (result == 0)
        result = Sign(a.Caption.compare(b.Caption));
    if (result == 0)
        result = Sign(static_cast<int>(a.Kind) - static_cast<int>(b.Kind));
    if (result == 0 && a.Contact && b.Contact) {
        result = Sign(static_cast<int>(a.Contact->NetworkType) - static_cast<int>(b.Contact->NetworkType));
        if (result == 0)
            result = Sign(a.Contact->Key.compare(b.Contact->Key));
    }
    if (result == 0 && a.Group && b.Group)
        result = Sign(static_cast<long long>(a.Group->GroupNumber) - b.Group->GroupNumber);
    return result;
}

WideString NodeText(const TBuddyNodeData& node, int onlineChildren, int children) {
    if (node.IsContact())
        return node.Caption;
    // The root counts all its children, as in "Pay (5)". A group with 2 of 5 contacts online reads
    // "Friends (2/5)".
    if (node.Kind == TBuddyNodeKind::nkPycRoot)
        return node.Caption + W(" (") + W(std::to_string(children)) + W(")");
    if (IsGroupKind(node.Kind))
        return node.Caption + W(" (") + W(std::to_string(onlineChildren)) + W("/") +
               W(std::to_string(children)) + W(")");
    return node.Caption;
}

WideString HintLine1(const TBuddyNodeData& node) {
    const TExtContact* contact = node.Contact;
    if (!contact)
        return node.Caption;
    switch (contact->NetworkType) {
    case 1: {
        // A key that is not a number parses as 0. Any value that is not above zero is shown as its
        // absolute value after a "v", so the key "-42" gives "(v42)" and a non-numeric key gives
        // "(v0)".
        const int64_t number = StrToInt64Def(contact->Key, 0);
        if (number > 0)
            return contact->DisplayName + W(" (") + W(std::to_string(number)) + W(")");
        return contact->DisplayName + W(" (v") + W(std::to_string(std::llabs(number))) + W(")");
    }
    case 2:
    case 3:
        return contact->DisplayName + W(" (") + AnsiToWide(contact->Key) + W(")");
    default:
        return W("Error wrong/invalid contact type");
    }
}

WideString HintLine2(const TBuddyNodeData& node, const TStatusCaptions& captions, const WideString& message) {
    const int image = node.StatusImage;
    WideString line;
    if (In(image, {2, 4, 11, 19}))
        line = captions.Online;
    else if (In(image, {5, 12, 20}))
        line = captions.ShortAway;
    else if (In(image, {6, 13}))
        line = captions.Away;
    else if (In(image, {7, 14, 15, 21}))
        line = captions.DND;
    else if (image == 22)
        line = captions.Away + W("(Out for lunch)");
    else if (image == 23)
        line = captions.ShortAway + W("(On phone)");
    else if (image == 0 || image == 17)
        return {};
    else
        line = captions.Offline;
    // A non-empty message goes after a dash, as in "Away - back soon". Images 0 and 17 returned
    // earlier with no line at all, and unlisted images read as Offline.
    if (!message.empty())
        line += W(" - ") + message;
    return line;
}

WideString CleanTypedText(const WideString& text) {
    WideString clean;
    clean.reserve(text.size());
    // Drops C0 controls, DEL, C1 controls and the Unicode line and paragraph separators. Tabs and
    // newlines go here too, so the trim that follows only has to strip spaces.
    for (char16_t c : text)
        if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && c != 0x2028 && c != 0x2029)
            clean.push_back(c);
    const size_t first = clean.find_first_not_of(u' ');
    if (first == WideString::npos)
        return {};
    const size_t last = clean.find_last_not_of(u' ');
    return clean.substr(first, last - first + 1);
}

int32_t ParseColvaneNumber(const std::string& text) {
    const std::string trimmed = Trim(text);
    // Only 1 to 10 ASCII digits pass after trimming, and the value must also lie in 1..INT32_MAX.
    // So both "0" and "2147483648" give 0, the same result as any other rejected input.
    if (trimmed.empty() || trimmed.size() > 10 ||
        !std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const int64_t value = StrToInt64Def(trimmed, 0);
    return value > 0 && value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
}

int AgeInYears(double birthday, double today) {
    // A birthday below 1.0 counts as unset and gives -1.
    if (birthday < 1.0)
        return -1;
    int by = 0, bm = 0, bd = 0, ty = 0, tm = 0, td = 0;
    DecodeDate(birthday, by, bm, bd);
    DecodeDate(today, ty, tm, td);
    int age = ty - by;
    // The year difference drops by one until the birthday's month and day are reached: 20 years
    // apart, with today one day before the birthday, gives 19.
    if (tm < bm || (tm == bm && td < bd))
        --age;
    return age;
}
