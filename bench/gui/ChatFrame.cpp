// Chat text from the partner's SendChatMessage to the text in the receiving chat frame's
// document, next to the core's own latency (SendChatMessage to OnReceiveMessage) and one bare
// QTextBrowser append of the same block, in the same run; and the first message, which has to
// create the chat window, measured the same way. The service runs in this process on free
// loopback ports; the windows on the offscreen platform unless another is set.
//
// The frame's latency ends when the text is in the document, that is when the receiving handler
// returns (the baseline's append is never painted either). The ...Painted figures run on to the
// return of the wait for the message, after the paint that the same pass of the event loop does.
#include "chat/fra_ChatWindow.h"
#include "chat/uChatEvents.h"
#include "chat/uChatWindows.h"
#include "chat/uChatWritter.h"
#include "net/CvClient.h"
#include "platform/TcpListener.h"
#include "server/ColvaneService.h"
#include "server/ServiceLog.h"
#include "settings/uAccounts.h"
#include "shell/uQtUiThread.h"

#include <QApplication>
#include <QTextBrowser>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

class TBenchHost : public TChatHost {
public:
    TCvClient* Cv = nullptr;
    TBuddyListExtended Store;
    TAccount Acc;
    std::string Folder;
    TCvClient& Client() override { return *Cv; }
    TAccount* Account() override { return &Acc; }
    TExtContact* FindContact(std::string_view key, TExtNetworkType network) override {
        return Store.Contacts().Find(key, network);
    }
    void ShowMessage(int, const WideString&) override {}
    std::string HistoryFolder() override { return Folder; }
};

const std::string kText = "How are you today? The weather here is fine, see www.example.org";

struct TEnv {
    std::string Dir;
    std::unique_ptr<TColvaneService> Service;
    std::unique_ptr<TCvClient> Alice, Bob;
    TBenchHost Host;
    std::unique_ptr<TChatWindows> Windows;
    std::unique_ptr<TChatEvents> Events;
    bool ToChat = false; // the received text goes on into the chat
    size_t Received = 0;
    std::chrono::steady_clock::time_point Handled; // when the last handler returned
    bool Ready = false;

    TEnv() {
        SetServiceLogEnabled(false);
        char templ[] = "/tmp/colvane-bench-XXXXXX";
        Dir = mkdtemp(templ);
        Host.Folder = Dir + "/";
        Service = std::make_unique<TColvaneService>(TServiceOptions::OnFreePorts(Dir));
        std::string error;
        if (!Service->Start(error))
            return;
        for (uint32_t n : {100001u, 100002u}) {
            TAccountRecord a;
            a.Number = n;
            a.Nickname = n == 100001 ? "Alice" : "Bob";
            a.Verified = true;
            if (!Service->Db().AddAccount(a, "pw", error))
                return;
        }
        Service->Buddies().AddContact(100001, 100002);
        Service->Buddies().AddContact(100002, 100001);
        Alice = Login(100001);
        Bob = Login(100002);
        if (!Alice || !Bob)
            return;
        Host.Cv = Alice.get();
        Host.Acc.UseSingleWindow = true;
        Host.Acc.ShowNewMsgOnTop = true;
        auto bob = std::make_unique<TExtContact>(1, "100002");
        bob->DisplayName = u"Bob";
        Host.Store.Contacts().Add(std::move(bob));
        Windows = std::make_unique<TChatWindows>(Host);
        Events = std::make_unique<TChatEvents>(Host, Windows->List());
        Events->OpenChat = [this](TExtContact& c, bool activate) { Windows->OpenChat(c, activate); };
        Alice->OnReceiveMessage = [this](int32_t id, const std::string&, const std::string& text,
                                         const std::string& addOn, int32_t) {
            if (ToChat)
                Events->ReceiveMessage(id, text, addOn);
            ++Received;
            Handled = std::chrono::steady_clock::now();
        };
        Bob->RequestContactData(100001);
        Ready = Wait([&] {
            const TCvContact* c = Bob->FindContactByID(100001);
            return c && c->IsOnline() && !c->ExternalIP().empty();
        });
    }
    ~TEnv() {
        Windows.reset();
        Events.reset();
        Alice.reset();
        Bob.reset();
        Service.reset();
        [[maybe_unused]] int rc = std::system(("rm -rf '" + Dir + "'").c_str());
    }

    static bool Wait(const std::function<bool()>& ready) { return ProcessMessagesUntil(ready, 10000, 1); }

    std::unique_ptr<TCvClient> Login(uint32_t user) {
        auto c = std::make_unique<TCvClient>();
        TCvServiceConfig config;
        config.SetPrimaryDirectory({"127.0.0.1", Service->DirectoryPort()});
        config.SetSecondaryDirectory({});
        c->SetServiceConfig(config);
        c->SetUserID(user);
        c->SetPassword(u"pw");
        c->SetConnectTimeout(3000);
        c->SetCvPort(TTcpListener::UnusedPort());
        bool listed = false;
        c->OnReceiveContactList = [&listed](TCvClient&) { listed = true; };
        if (!c->Login() || !c->RequestContactList() || !Wait([&] { return listed; }))
            return nullptr;
        c->OnReceiveContactList = nullptr;
        return c;
    }

    bool SendOne() {
        const size_t before = Received;
        return Bob->SendChatMessage(100001, kText) && Wait([&] { return Received > before; });
    }

    // What the event loop has left to do after a message: the frame's paint.
    static void Settle() {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
};

std::unique_ptr<TEnv>& EnvPtr() {
    static std::unique_ptr<TEnv> env;
    return env;
}

TEnv& Env() {
    if (!EnvPtr())
        EnvPtr() = std::make_unique<TEnv>();
    return *EnvPtr();
}

// One message into the open chat, timed up to the text in the document or, when painted is set,
// up to the return of the wait. The event loop's remaining work runs untimed after it.
bool MessageIntoFrame(benchmark::State& state, bool painted) {
    TEnv& env = Env();
    const auto start = std::chrono::steady_clock::now();
    if (!env.SendOne())
        return false;
    const auto end = painted ? std::chrono::steady_clock::now() : env.Handled;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    TEnv::Settle();
    return true;
}

void BM_CoreChatLatency(benchmark::State& state) {
    TEnv& env = Env();
    if (!env.Ready) {
        state.SkipWithError("the service or the clients did not start");
        return;
    }
    env.ToChat = false;
    double toHandler = 0; // for comparison only: the same up to the handler's return
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!env.SendOne())
            state.SkipWithError("a message did not arrive");
        toHandler += std::chrono::duration<double, std::micro>(env.Handled - start).count();
    }
    state.counters["to_handler_us"] = toHandler / double(std::max<int64_t>(1, state.iterations()));
}

void BM_BareBrowserAppend(benchmark::State& state) {
    // The block the transcript appends for one partner message, into a plain QTextBrowser.
    QTextBrowser browser;
    browser.resize(560, 300);
    browser.show();
    const QString block = QString::fromStdString(
        "<span class=\"cvuserstart\">Bob&nbsp;:&nbsp;</span><span class=\"cvuser\">" + kText + "</span><BR>");
    for (auto _ : state) {
        browser.append(block);
        if (browser.document()->blockCount() > 100) {
            state.PauseTiming();
            browser.clear();
            state.ResumeTiming();
        }
    }
}

void IntoFrame(benchmark::State& state, bool painted) {
    TEnv& env = Env();
    if (!env.Ready) {
        state.SkipWithError("the service or the clients did not start");
        return;
    }
    env.ToChat = true;
    if (!env.SendOne() || env.Windows->List().Count() != 1) {
        state.SkipWithError("no chat opened");
        return;
    }
    TEnv::Settle();
    for (auto _ : state)
        if (!MessageIntoFrame(state, painted))
            state.SkipWithError("a message did not arrive");
    env.ToChat = false;
}

void BM_ChatLatencyIntoFrame(benchmark::State& state) {
    IntoFrame(state, false);
}

void BM_ChatLatencyIntoFramePainted(benchmark::State& state) {
    IntoFrame(state, true);
}

// The same while the transcript is below its block limit: the chat is opened anew (not timed)
// after every 90 messages, so no block leaves the top of the display.
void BelowLimit(benchmark::State& state, bool painted) {
    TEnv& env = Env();
    if (!env.Ready) {
        state.SkipWithError("the service or the clients did not start");
        return;
    }
    env.ToChat = true;
    int inChat = 90;
    for (auto _ : state) {
        if (inChat++ >= 90) {
            env.Windows->CloseAll();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            env.SendOne();
            TEnv::Settle();
            inChat = 1;
        }
        if (!MessageIntoFrame(state, painted))
            state.SkipWithError("a message did not arrive");
    }
    env.ToChat = false;
}

void BM_ChatLatencyIntoFrameBelowLimit(benchmark::State& state) {
    BelowLimit(state, false);
}

void BM_ChatLatencyIntoFrameBelowLimitPainted(benchmark::State& state) {
    BelowLimit(state, true);
}

void FirstMessage(benchmark::State& state, bool painted) {
    TEnv& env = Env();
    if (!env.Ready) {
        state.SkipWithError("the service or the clients did not start");
        return;
    }
    env.ToChat = true;
    for (auto _ : state) {
        env.Windows->CloseAll();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!MessageIntoFrame(state, painted) || env.Windows->List().Count() != 1)
            state.SkipWithError("no chat opened");
    }
    env.ToChat = false;
}

void BM_FirstMessageOpensTheWindow(benchmark::State& state) {
    FirstMessage(state, false);
}

void BM_FirstMessageOpensTheWindowPainted(benchmark::State& state) {
    FirstMessage(state, true);
}

} // namespace

BENCHMARK(BM_CoreChatLatency)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareBrowserAppend)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatLatencyIntoFrame)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_ChatLatencyIntoFrameBelowLimit)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_FirstMessageOpensTheWindow)->Unit(benchmark::kMicrosecond)->Iterations(50)->UseManualTime();
BENCHMARK(BM_ChatLatencyIntoFramePainted)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_ChatLatencyIntoFrameBelowLimitPainted)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_FirstMessageOpensTheWindowPainted)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50)
    ->UseManualTime();

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    TQtUiThread ui;
    TUiThread::Install(&ui);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    EnvPtr().reset(); // the windows go while the application still exists
    TUiThread::Install(nullptr);
    return 0;
}
