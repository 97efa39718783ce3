#pragma once
// The chat tests against the local service: a chat host on one of its clients, with the
// contacts the client receives in a merged store and the sounds it plays kept for the checks;
// and the two users Alice and Bob, each on the other's list.
#include "chat/uChatFrameIntf.h"
#include "settings/uAccounts.h"
#include "support/LocalService.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

constexpr uint32_t kAlice = 100001;
constexpr uint32_t kBob = 100002;
inline const char* const kPassword = "pw";

class TServiceChatHost : public TChatHost {
public:
    std::unique_ptr<TCvClient> Cv;
    TBuddyListExtended Store;
    TAccount Acc;
    std::vector<std::string> Sounds;

    // History is kept for new contacts: the files go to a folder of the test's own.
    TTempFolder HistoryTemp{"history"};
    std::string History = HistoryTemp.Path();
    std::string HistoryFolder() override { return History; }

    TCvClient& Client() override { return *Cv; }
    TAccount* Account() override { return &Acc; }
    TExtContact* FindContact(std::string_view key, TExtNetworkType network) override {
        return Store.Contacts().Find(key, network);
    }
    void PlaySound(const std::string& file) override {
        if (!file.empty())
            Sounds.push_back(file);
    }
    int SoundCount(const std::string& file) const {
        return static_cast<int>(std::count(Sounds.begin(), Sounds.end(), file));
    }
    // Every contact the client receives joins the store, as the buddy list does it.
    void StoreReceivedContacts() {
        Cv->OnReceiveContact = [this](TCvContact& c) {
            const std::string key = std::to_string(c.ID());
            if (!Store.Contacts().Find(key, 1))
                Store.Contacts().Add(std::make_unique<TExtContact>(1, key));
        };
    }
};

inline void AddAliceAndBob(TLocalService& service) {
    ASSERT_TRUE(service.Running());
    ASSERT_TRUE(service.AddListedPair(kAlice, "Alice", kBob, "Bob", kPassword));
}
