#include "chat/uChatWindowData.h"

#include "chat/uChatFrameIntf.h"
#include "net/CvStrTools.h"

#include <mutex>

TChatWindowData::~TChatWindowData() {
    Form = nullptr;
    MultiChat = nullptr;
}

void TChatWindowData::SetContactIdent(const std::string& ident) {
    ContactIdent = ident;
    ContactNumber = StrToIntDef(ident, 0);
}

void TChatWindowData::BringToFront() {
    if (IsTab() && OnBringToFront)
        OnBringToFront(*this);
}

TChatWindowList::~TChatWindowList() {
    Clear();
}

void TChatWindowList::Clear() {
    std::vector<std::unique_ptr<TChatWindowData>> entries;
    {
        std::lock_guard lock(FLock);
        for (auto& e : FItems)
            if (e && !e->Closing)
                entries.push_back(std::move(e));
        FItems.clear();
    }
    // Outside the lock: a closing window looks its entry up and finds it gone.
    for (auto& e : entries) {
        e->Closing = true;
        if (e->HasOwnWindow() && OnCloseWindow)
            OnCloseWindow(e->Form);
    }
    entries.clear();
}

int TChatWindowList::Count() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FItems.size());
}

TChatWindowData* TChatWindowList::GetItem(int index) {
    std::lock_guard lock(FLock);
    return index >= 0 && index < static_cast<int>(FItems.size()) ? FItems[index].get() : nullptr;
}

void TChatWindowList::SetItem(int index, TChatWindowData* entry) {
    std::lock_guard lock(FLock);
    if (index >= 0 && index < static_cast<int>(FItems.size()))
        FItems[index].reset(entry);
}

int32_t TChatWindowList::NextChatId() {
    std::lock_guard lock(FCounterLock);
    return ++FCounter;
}

void TChatWindowList::Pack() {
    std::lock_guard lock(FLock);
    const auto debug = [&](const char* text) {
        if (OnDebug)
            OnDebug(text + std::to_string(FItems.size()) + " Capacity: " + std::to_string(FItems.capacity()));
    };
    debug("ChatWindowList Size before pack: ");
    std::erase_if(FItems, [](const auto& e) { return !e; });
    debug("ChatWindowList Size after pack Count: ");
}

int TChatWindowList::IndexWhere(const std::function<bool(const TChatWindowData&)>& match) {
    std::lock_guard lock(FLock);
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i] && match(*FItems[i]))
            return static_cast<int>(i);
    return -1;
}

int TChatWindowList::IndexOfChatId(int32_t id) {
    return IndexWhere([id](const TChatWindowData& e) { return e.ChatId == id; });
}

int TChatWindowList::IndexOfFrame(const TChatFrameIntf* frame) {
    if (!frame)
        return -1;
    return IndexWhere([frame](const TChatWindowData& e) { return e.Frame == frame; });
}

int TChatWindowList::IndexOfContact(const std::string& ident, TExtNetworkType network) {
    return IndexWhere(
        [&](const TChatWindowData& e) { return e.Network == network && e.ContactIdent == ident; });
}

TChatWindowData* TChatWindowList::FindByChatId(int32_t id) {
    return GetItem(IndexOfChatId(id));
}

TChatWindowData* TChatWindowList::FindByFrame(const TChatFrameIntf* frame) {
    return GetItem(IndexOfFrame(frame));
}

TChatWindowData* TChatWindowList::FindByContact(const std::string& ident, TExtNetworkType network) {
    return GetItem(IndexOfContact(ident, network));
}

TChatWindowData* TChatWindowList::FindByNumber(int32_t number) {
    return FindByContact(std::to_string(number), 1);
}

bool TChatWindowList::Add(std::unique_ptr<TChatWindowData> entry) {
    if (!entry || !entry->Frame || !entry->Partner)
        return false;
    TChatWindowData* added = entry.get();
    {
        std::lock_guard lock(FLock);
        FItems.push_back(std::move(entry));
    }
    if (OnAdded)
        OnAdded(*added);
    return true;
}

void TChatWindowList::Remove(TChatWindowData* entry) {
    if (!entry)
        return;
    std::unique_ptr<TChatWindowData> freed;
    std::lock_guard lock(FLock);
    const int32_t id = entry->ChatId;
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
        if (*it && (*it)->ChatId == id) {
            freed = std::move(*it);
            FItems.erase(it);
            return;
        }
}

std::unique_ptr<TChatWindowData> TChatWindowList::Detach(TChatWindowData* entry) {
    std::lock_guard lock(FLock);
    for (auto& e : FItems)
        if (e && e.get() == entry)
            return std::move(e);
    return nullptr;
}
