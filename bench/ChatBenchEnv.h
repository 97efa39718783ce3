#pragma once
// The benchmarks' chat set-up: the service in this process on free loopback ports and four logged-in
// clients, 1 -> 2 reaching each other directly and 3 -> 4 with the receiver behind a firewall, each
// sender knowing where its receiver is. Ready is false when any step failed.
#include "net/CvClient.h"
#include "platform/TcpListener.h"
#include "platform/UiThread.h"
#include "server/ColvaneService.h"
#include "server/ServiceLog.h"

#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <string>

struct TChatBenchEnv {
    TUiThread Ui;
    std::string Dir;
    std::unique_ptr<TColvaneService> Service;
    std::unique_ptr<TCvClient> Clients[4]; // 1 -> 2 direct, 3 -> 4 behind a firewall
    size_t Received[4] = {};
    bool Ready = false;

    TChatBenchEnv() {
        TUiThread::Install(&Ui);
        SetServiceLogEnabled(false);
        char templ[] = "/tmp/colvane-bench-XXXXXX";
        const char* made = mkdtemp(templ);
        if (!made)
            return;
        Dir = made;
        Service = std::make_unique<TColvaneService>(TServiceOptions::OnFreePorts(Dir));
        std::string error;
        if (!Service->Start(error))
            return;
        for (uint32_t n = 1; n <= 4; ++n) {
            TAccountRecord a;
            a.Number = 100000 + n;
            a.Nickname = "User" + std::to_string(n);
            a.Verified = true;
            if (!Service->Db().AddAccount(a, "pw", error))
                return;
        }
        Service->Db().SetFirewalled(100004, true);
        Service->Buddies().AddContact(100001, 100002);
        Service->Buddies().AddContact(100002, 100001);
        Service->Buddies().AddContact(100003, 100004);
        Service->Buddies().AddContact(100004, 100003);
        for (int i = 0; i < 4; ++i) {
            auto c = std::make_unique<TCvClient>();
            TCvServiceConfig config;
            config.SetPrimaryDirectory({"127.0.0.1", Service->DirectoryPort()});
            config.SetSecondaryDirectory({});
            c->SetServiceConfig(config);
            c->SetUserID(100001 + i);
            c->SetPassword(u"pw");
            c->SetConnectTimeout(3000);
            c->SetCvPort(TTcpListener::UnusedPort());
            bool listed = false;
            c->OnReceiveContactList = [&listed](TCvClient&) { listed = true; };
            c->OnReceiveMessage = [this, i](int32_t, const std::string&, const std::string&,
                                            const std::string&, int32_t) { ++Received[i]; };
            if (!c->Login() || !c->RequestContactList() || !Ui.WaitUntil([&] { return listed; }, 5000))
                return;
            c->OnReceiveContactList = nullptr;
            Clients[i] = std::move(c);
        }
        // Each sender knows where its receiver is, as an open chat window does.
        for (int i : {0, 2}) {
            const int32_t other = 100002 + i;
            Clients[i]->RequestContactData(other);
            if (!Ui.WaitUntil(
                    [&] {
                        auto lock = Clients[i]->Contacts().LockList();
                        const TCvContact* c = Clients[i]->Contacts().FindByID(other);
                        return c && c->IsOnline() && !c->ExternalIP().empty();
                    },
                    5000))
                return;
        }
        Ready = true;
    }
    ~TChatBenchEnv() {
        for (auto& c : Clients)
            c.reset();
        Service.reset();
        TUiThread::Install(nullptr);
        std::error_code ignored;
        if (!Dir.empty())
            std::filesystem::remove_all(Dir, ignored);
    }
};
