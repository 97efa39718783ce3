#pragma once
// The rules of the buddy list, without widgets: what kind a node is, which picture of ImgL_TV a
// contact's presence shows, which of them count as offline, how two nodes compare, and the texts
// of captions and hints. The tree window (uBuddyTreeView) only shows what these decide, so the
// slide-ins, the chat tabs and the search list share the same pictures.
#include "net/CvContacts.h"
#include "platform/TextCodec.h"

#include <cstdint>
#include <functional>
#include <string>

class TExtContact;
class TExtContactGroup;

// The node kinds; the numbers are stored nowhere, but every rule below is written in them.
enum class TBuddyNodeKind : uint8_t {
    nkPycRoot = 0,       // the pay-chat root "PYC-Online"
    nkCvContact = 1,     // a Colvane contact that is not a buddy, or a pay-chat user
    nkRestoredGroup = 2, // a group restored from the store; also a contact of an unknown network
    nkCvGroup = 3,
    nkCvBuddy = 4,
    nkIcqGroup = 5,
    nkIcqContact = 6,
    nkMsnGroup = 7,
    nkMsnContact = 8,
};

// What a node of the tree carries.
struct TBuddyNodeData {
    WideString Caption;
    TBuddyNodeKind Kind = TBuddyNodeKind::nkRestoredGroup;
    // ImgL_TV index of the contact's presence; 0 exactly for groups and the root, -1 for a contact
    // of an unknown network.
    int32_t StatusImage = 0;
    TExtContact* Contact = nullptr;
    TExtContactGroup* Group = nullptr;
    std::string AvatarFile; // full path in the cache folder, or empty
    bool Fresh = true;      // the first presence report of a new ICQ or MSN node raises no notice
    bool Unread =
        false; // the contact's chat has unread messages: the new-message picture, shown even offline

    bool IsContact() const { return StatusImage != 0; }
};

constexpr const char* PycRootCaption = "PYC-Online";
// The picture of a contact with unread messages (the same as the chat tabs').
constexpr int NewMessageImage = 34;

// --- Pictures -------------------------------------------------------------------------------
// The picture of an own or contact Colvane status (bit 7 ignored), as anyone but staff sees it.
int CvStatusImage(TCvContactStatus status);
// A Colvane contact's picture (bit 7 of the status ignored); an invisible contact shows 9 only to
// the staff accounts. Without a contact: 3.
int CvContactImage(const TCvContact* contact, int32_t ownAccount);
bool IsStaffAccount(int32_t account);
// An ICQ status word; without buddy information 10.
int IcqStatusImage(bool known, int32_t status);
// An MSN status value; without a buddy object 18.
int MsnStatusImage(bool known, int32_t status);
// The contacts hidden while offline buddies are hidden. A new node also hides ICQ "invisible"
// (16) until its first presence report.
bool IsOfflineImage(int image);
bool IsOfflineImageAtCreation(int image);
// The network-independent presence picture beside a caption; -1 for none.
int CaptionImage(int statusImage);

// --- Order ------------------------------------------------------------------------------------
enum class TGroupSortMode : uint8_t { gsAlphabetic = 0, gsCustom = 1 };
enum class TBuddySortMode : uint8_t { bsAlphabetic = 0, bsStatus = 1 };
// Compares two captions without regard to letter case, in the user's locale.
using TCaptionCompare = std::function<int(const TBuddyNodeData&, const TBuddyNodeData&)>;
// A total order of siblings (negative: a first). Groups and the root come before contacts;
// groups by caption, or by descending custom position; contacts by caption, or by descending
// presence picture and then caption. Ties are broken by the exact caption, the kind and the key,
// so that no two different nodes compare equal in one direction only.
int CompareNodes(const TBuddyNodeData& a, const TBuddyNodeData& b, TGroupSortMode groups,
                 TBuddySortMode buddies, const TCaptionCompare& captions);

// --- Texts -----------------------------------------------------------------------------------
// Column 0: the caption, with "(children)" for the root and "(online/children)" for groups.
WideString NodeText(const TBuddyNodeData& node, int onlineChildren, int children);
// The captions of the presence actions, as the language gives them.
struct TStatusCaptions {
    WideString Online, ShortAway, Away, DND, Offline;
};
// Line 1 of a contact's hint: display name and number or key.
WideString HintLine1(const TBuddyNodeData& node);
// Line 2: the presence, followed by " - " and the away text or personal message.
WideString HintLine2(const TBuddyNodeData& node, const TStatusCaptions& captions, const WideString& message);

// Names and identifiers the user types go to the wire: line breaks and other control characters
// are dropped and blanks around them trimmed.
WideString CleanTypedText(const WideString& text);
// A Colvane number typed by the user: a whole number above 0, else 0.
int32_t ParseColvaneNumber(const std::string& text);

// Age in whole years on the given day; the birthday counts as reached once its month has passed,
// or in its month on its day or later. -1 without a birthday.
int AgeInYears(double birthday, double today);
