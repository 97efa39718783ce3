#pragma once
// The buddy list the server sends after login, held in memory only: contact groups and the
// contacts of all three networks, each in a lockable list that owns its entries. The lists are
// changed only on the user-interface thread; the sending thread reads contacts under the list's
// lock while it delivers a message.
#include "net/CvContactStatus.h"
#include "platform/DateTime.h"
#include "platform/LockableList.h"
#include "platform/TextCodec.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TCvClient;
class TExtContact;

enum class TCvContactType : uint8_t {
    ctUnknown = 0,
    ctColvane = 1,
    ctICQ = 2,
    ctMSN = 3,
    ctYahoo = 4,
    ctAOL = 5
};

// The server's record of a contact of the user's ICQ account.
struct TIcqContactData {
    TIcqContactData();
    std::string Ident; // the ICQ number as text
    int16_t GroupNumber = 0;
    int16_t ItemNumber = 0;
    TDateTime Created;
};

// The server's record of a contact of the user's MSN account.
struct TMsnContactData {
    TMsnContactData();
    std::string Ident; // the MSN address
    int32_t GroupNumber = 0;
    int32_t ItemNumber = 0;
    TDateTime Created;
};

// Flag bits of TCvContact::Flags.
namespace CvContactFlag {
constexpr int AllowsChat = 0;     // the contact allows me to chat with it
constexpr int AllowsCall = 1;     // ... to call it
constexpr int AllowsCam = 2;      // ... to see its webcam
constexpr int ChatAllowed = 3;    // I allow the contact to chat with me
constexpr int CallAllowed = 4;    // ... to call me
constexpr int CamAllowed = 5;     // ... to see my webcam
constexpr int BehindFirewall = 6; // reached only through the server
constexpr int StoredOnServer = 7; // in my contact list on the server
constexpr int WC = 8;             // stored and sent back, not used otherwise
} // namespace CvContactFlag

class TCvContact {
public:
    static constexpr size_t AddressLength = 15;
    static constexpr size_t VersionLength = 15;
    static constexpr size_t ServerHostLength = 255;
    static constexpr uint32_t InitialFlags = 0xFF; // bits 0 to 7
    // The colour of contacts the server or the client adds on its own (red 250, green 79, blue 5).
    static constexpr uint32_t AddedColor = 348154;

    explicit TCvContact(TCvClient* owner = nullptr);
    // Raises the owner's OnDestroyContact before anything else is freed.
    ~TCvContact();
    TCvContact(const TCvContact&) = delete;
    TCvContact& operator=(const TCvContact&) = delete;

    TCvClient* Owner() const { return FOwner; }
    void SetOwner(TCvClient* value) { FOwner = value; }
    int32_t ID() const { return FID; }
    void SetID(int32_t value) { FID = value; }
    const WideString& Nickname() const { return FNickname; }
    void SetNickname(WideString value) { FNickname = std::move(value); }
    const std::string& ExternalIP() const { return FExternalIP; }
    void SetExternalIP(std::string_view value);
    const std::string& LocalIP() const { return FLocalIP; }
    void SetLocalIP(std::string_view value);
    uint16_t ClientPort() const { return FClientPort; }
    void SetClientPort(uint16_t value) { FClientPort = value; }
    uint16_t AudioPort() const { return FAudioPort; }
    void SetAudioPort(uint16_t value) { FAudioPort = value; }
    uint16_t CamPort() const { return FCamPort; }
    void SetCamPort(uint16_t value) { FCamPort = value; }
    uint32_t Flags() const { return FFlags; }
    void SetFlags(uint32_t value) { FFlags = value; }
    bool HasFlag(int bit) const { return bit >= 0 && bit < 32 && (FFlags >> bit) & 1u; }
    void SetFlag(int bit, bool value);
    const std::string& Version() const { return FVersion; }
    void SetVersion(std::string_view value);
    TCvContactStatus Status() const { return FStatus; }
    void SetStatus(TCvContactStatus value) { FStatus = value; }
    // The server's status number, read as that of a contact with this number.
    void SetStatusFromServer(int code) { FStatus = ContactStatusFromServer(code, FID); }
    // Online means any status from csSenderOn up.
    bool IsOnline() const { return FStatus >= TCvContactStatus::csSenderOn; }
    const WideString& AwayMessage() const { return FAwayMessage; }
    void SetAwayMessage(WideString value) { FAwayMessage = std::move(value); }
    uint32_t Color() const { return FColor; }
    void SetColor(uint32_t value) { FColor = value; }
    const std::string& ServerHost() const { return FServerHost; }
    void SetServerHost(std::string_view value);
    uint16_t ServerPort() const { return FServerPort; }
    void SetServerPort(uint16_t value) { FServerPort = value; }
    uint8_t ClientType() const { return FClientType; }
    void SetClientType(uint8_t value) { FClientType = value; }
    int32_t GroupID() const { return FGroupID; }
    void SetGroupID(int32_t value) { FGroupID = value; }
    TCvContactType ContactType() const { return FContactType; }
    void SetContactType(TCvContactType value) { FContactType = value; }
    TIcqContactData* IcqData() const { return FIcqData.get(); }
    void SetIcqData(std::unique_ptr<TIcqContactData> value) { FIcqData = std::move(value); }
    TMsnContactData* MsnData() const { return FMsnData.get(); }
    void SetMsnData(std::unique_ptr<TMsnContactData> value) { FMsnData = std::move(value); }
    uint32_t ViewData() const { return FViewData; }
    void SetViewData(uint32_t value) { FViewData = value; }
    TExtContact* ExtContact() const { return FExtContact; }
    void SetExtContact(TExtContact* value) { FExtContact = value; }

    // A copy of the contact's data without an owner (so it raises no event when freed) and
    // without the user interface's references: what the sending thread keeps of a target.
    std::unique_ptr<TCvContact> CloneDetached() const;

private:
    TCvClient* FOwner;
    int32_t FID = -1;
    WideString FNickname;
    std::string FExternalIP;
    std::string FLocalIP;
    uint16_t FClientPort = 0;
    uint16_t FAudioPort = 0;
    uint16_t FCamPort = 0;
    uint32_t FFlags = InitialFlags;
    std::string FVersion;
    TCvContactStatus FStatus = TCvContactStatus::csOffline;
    WideString FAwayMessage;
    uint32_t FColor = 0;
    std::string FServerHost;
    uint16_t FServerPort = 0;
    uint8_t FClientType = 0;
    int32_t FGroupID = 0;
    TCvContactType FContactType = TCvContactType::ctColvane;
    std::unique_ptr<TIcqContactData> FIcqData;
    std::unique_ptr<TMsnContactData> FMsnData;
    uint32_t FViewData = 0;
    TExtContact* FExtContact = nullptr;
};

class TCvContactGroup {
public:
    static constexpr size_t NameLength = 255;

    explicit TCvContactGroup(TCvClient* owner = nullptr);
    // Raises the owner's OnDestroyContactGroup.
    ~TCvContactGroup();
    TCvContactGroup(const TCvContactGroup&) = delete;
    TCvContactGroup& operator=(const TCvContactGroup&) = delete;

    TCvClient* Owner() const { return FOwner; }
    void SetOwner(TCvClient* value) { FOwner = value; }
    int32_t ID() const { return FID; }
    void SetID(int32_t value) { FID = value; }
    const std::string& Name() const { return FName; }
    void SetName(std::string_view value);
    bool IsMain() const { return FIsMain; }
    void SetIsMain(bool value) { FIsMain = value; }
    uint32_t ViewData() const { return FViewData; }
    void SetViewData(uint32_t value) { FViewData = value; }
    uint32_t ViewData2() const { return FViewData2; }
    void SetViewData2(uint32_t value) { FViewData2 = value; }

private:
    TCvClient* FOwner;
    int32_t FID = 0;
    std::string FName;
    bool FIsMain = false;
    uint32_t FViewData = 0;
    uint32_t FViewData2 = 0;
};

// Every operation locks the list for its whole duration; entries are freed outside the lock, so
// a destroy handler may read the list.
class TCvContactGroupList : public TLockableList<std::unique_ptr<TCvContactGroup>> {
public:
    TCvContactGroup* Add(std::unique_ptr<TCvContactGroup> group);
    void ClearAll();
    void Remove(TCvContactGroup* group);
    TCvContactGroup* FindGroup(int32_t id);
    TCvContactGroup* MainGroup();
    size_t Count();
    TCvContactGroup* Items(size_t index);
};

class TCvContactList : public TLockableList<std::unique_ptr<TCvContact>> {
public:
    explicit TCvContactList(TCvClient* owner = nullptr) : FOwner(owner) {}
    TCvClient* Owner() const { return FOwner; }

    TCvContact* Add(std::unique_ptr<TCvContact> contact);
    // Frees every contact except the component's pay-chat contact, which stays in the list.
    void ClearAll();
    void ClearOfType(TCvContactType contactType);
    // For ctColvane the text read as a number (0 when it is none) must be non-zero and equal the
    // number; for ctICQ and ctMSN it must equal the network's identity exactly.
    TCvContact* FindContact(TCvContactType contactType, std::string_view ident);
    TCvContact* FindByID(int32_t id);
    bool Contains(int32_t id) { return FindByID(id) != nullptr; }
    bool ContainsIdent(TCvContactType contactType, std::string_view ident) {
        return FindContact(contactType, ident) != nullptr;
    }
    // The numbers of all online Colvane contacts, in decimal.
    void OnlineIDs(std::vector<std::string>& list);
    // The negative numbers of the Colvane contacts, comma-separated.
    std::string SenderIDs();
    void Remove(TCvContact* contact);
    // Takes the contact out without freeing it; nullptr when it is not in the list.
    std::unique_ptr<TCvContact> Extract(TCvContact* contact);
    void RemoveGroupMembers(int32_t groupID);
    size_t Count();
    TCvContact* Items(size_t index);
    // A detached copy of the Colvane contact with that number, taken under the lock; nullptr when
    // there is none. Safe from any thread.
    std::unique_ptr<TCvContact> CloneByID(int32_t id);

private:
    void FreeWhere(const std::function<bool(const TCvContact&)>& pred, bool fromEnd = false);
    TCvContact* FindByIDLocked(std::vector<std::unique_ptr<TCvContact>>& items, int32_t id);

    TCvClient* FOwner;
};
