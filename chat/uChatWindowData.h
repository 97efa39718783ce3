#pragma once
// The registry of open chats: for every chat frame, the partner it talks to and where it is shown
// (an own window or a tab of the tabbed window), so that every network event finds its frame and
// a second request to chat with the same partner brings the open chat forward.
//
// The registry is read and changed only on the user-interface thread; the lock is kept so that a
// worker that must know whether a chat is open can still ask safely. An entry only points to its
// frame and windows; it owns none of them. Clearing the registry asks the own windows to close
// (their frames go with them) before the entries are freed.
#include "platform/SyncObjects.h"
#include "settings/uBuddyListExtended.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TChatFrameIntf;

class TChatWindowData {
public:
    int32_t ChatId = 0;
    bool Closing = false;
    TChatFrameIntf* Frame = nullptr;
    QWidget* Form = nullptr;     // the own window; nullptr for a tab
    QWidget* TabSheet = nullptr; // the tab page; nullptr for an own window
    QWidget* MultiChat = nullptr;
    TExtContact* Partner = nullptr;
    std::string ContactIdent = "0";
    int32_t ContactNumber = 0;
    TExtNetworkType Network = 1;

    ~TChatWindowData();
    bool HasOwnWindow() const { return Form != nullptr; }
    bool IsTab() const { return !HasOwnWindow(); }
    void SetContactIdent(const std::string& ident);
    // A tab: the tabbed window comes to the foreground (OnBringToFront); an own window: nothing.
    void BringToFront();
    std::function<void(TChatWindowData&)> OnBringToFront;
};

class TChatWindowList {
public:
    TChatWindowList() = default;
    ~TChatWindowList();
    TChatWindowList(const TChatWindowList&) = delete;
    TChatWindowList& operator=(const TChatWindowList&) = delete;

    // Marks every entry closing, asks its own window to close (OnCloseWindow), frees it and packs.
    void Clear();
    int Count();
    TChatWindowData* GetItem(int index);
    void SetItem(int index, TChatWindowData* entry);
    int32_t NextChatId();
    void Pack();

    int IndexOfChatId(int32_t id);
    int IndexOfFrame(const TChatFrameIntf* frame);
    int IndexOfContact(const std::string& ident, TExtNetworkType network);
    TChatWindowData* FindByChatId(int32_t id);
    TChatWindowData* FindByFrame(const TChatFrameIntf* frame);
    TChatWindowData* FindByContact(const std::string& ident, TExtNetworkType network);
    // Colvane chats only.
    TChatWindowData* FindByNumber(int32_t number);

    // Takes the entry, unless it is nullptr or has no frame or no partner (then it is freed).
    // Raises OnAdded (the avatar loader is told of the partner there).
    bool Add(std::unique_ptr<TChatWindowData> entry);
    // Frees the entry with the same ChatId; nothing when there is none.
    void Remove(TChatWindowData* entry);
    // Puts nullptr into the entry's slot and hands the entry to the caller (tab closing).
    std::unique_ptr<TChatWindowData> Detach(TChatWindowData* entry);

    // A window the registry asks to close while clearing (hidden, then closed).
    std::function<void(QWidget* window)> OnCloseWindow;
    std::function<void(TChatWindowData& entry)> OnAdded;
    // Diagnostic lines.
    std::function<void(const std::string& line)> OnDebug;

private:
    int IndexWhere(const std::function<bool(const TChatWindowData&)>& match);

    int32_t FCounter = 0;
    TCriticalSection FCounterLock;
    TCriticalSection FLock;
    std::vector<std::unique_ptr<TChatWindowData>> FItems;
};
