#pragma once
// The chat host the chat tests run the chat frames in: a real client, an in-memory buddy store,
// one account, and the sounds the frames asked for. Each test adds what it needs to see.
#include "chat/uChatFrameIntf.h"
#include "net/CvClient.h"
#include "settings/uAccounts.h"
#include "settings/uBuddyListExtended.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TChatTestHost : public TChatHost {
public:
    std::unique_ptr<TCvClient> Cv;
    TBuddyListExtended Store;
    TAccount Acc;
    std::vector<std::string> Sounds;

    TCvClient& Client() override { return *Cv; }
    TAccount* Account() override { return &Acc; }
    TExtContact* FindContact(std::string_view key, TExtNetworkType network) override {
        return Store.Contacts().Find(key, network);
    }
    void PlaySound(const std::string& file) override {
        if (!file.empty())
            Sounds.push_back(file);
    }
};
