#include "server/GameEvents.h"
#include "server/ServiceFixture.h"

#include "net/CvComMsg.h"
#include "support/Printers.h"
#include "support/Wait.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {
const std::string kFleet = "1|105|-873187034|77|kirk|Khan <b>|Vulcan|1:2:3|600|https://game.example/f/77";

class GameEventsTest : public ServiceTest {
protected:
    std::unique_ptr<TRawSession> Online(uint32_t number, const std::string& password) {
        return OnlineSession(*FService, number, password);
    }
    int64_t Queued() {
        return FService->Db().WithDb([](TSqlConnection* sql) {
            TStatement st(sql, "SELECT COUNT(*) FROM game_events");
            return st.Step() ? st.Int(0) : -1;
        });
    }
    // The running service takes its queue within a fraction of a second.
    bool QueueTaken() {
        return WaitUntil([&] { return Queued() == 0; }, 10000);
    }
};
} // namespace

TEST_F(GameEventsTest, ALoggedInPlayerGetsTheEventAtOnceFromTheServiceItself) {
    auto alice = Online(100001, "secret");
    std::string error;
    ASSERT_TRUE(QueueGameEvent(FService->Db(), 100001, kFleet, error)) << error;
    TCVComMsg msg;
    ASSERT_TRUE(alice->ReadMessage(msg));
    EXPECT_EQ(msg.Type(), TPeerMsg::DarkArmadaEvent);
    EXPECT_EQ(msg.Sender().ID, 0);
    EXPECT_EQ(msg.Receiver().ID, 100001);
    EXPECT_EQ(msg.Text(), kFleet);
}

TEST_F(GameEventsTest, APlayerNotLoggedInFindsTheEventWithItsTimeAtTheNextLogin) {
    Add(100004, "pw4", "Dave");
    std::string error;
    ASSERT_TRUE(QueueGameEvent(FService->Db(), 100004, kFleet, error)) << error;
    ASSERT_TRUE(QueueTaken());
    auto dave = Online(100004, "pw4");
    dave->Send(TRequestType::OfflineMessages, {{"ID", "100004"}});
    const TCvComRequest box = dave->ReadRequest(TRequestType::OfflineMessages);
    ASSERT_EQ(box.Stream().ReadInteger("COUNT", 0), 1);
    EXPECT_EQ(box.Stream().ReadInteger("MK_0", 0), static_cast<int>(TPeerMsg::DarkArmadaEvent));
    EXPECT_EQ(box.Stream().ReadString("FU_0", ""), "0");
    EXPECT_EQ(box.Stream().ReadText("MT_0", ""), kFleet);
    EXPECT_FALSE(box.Stream().ReadString("CT_0", "").empty());
}

TEST_F(GameEventsTest, OnlyEventsForExistingAccountsAreQueued) {
    std::string error;
    for (const std::string& text : {std::string(), std::string("0|105"), std::string("x|105"),
                                    std::string("1|105\r\n<0>[CV-MSG]</0>"), std::string(5000, '1')})
        EXPECT_FALSE(QueueGameEvent(FService->Db(), 100001, text, error)) << text;
    EXPECT_FALSE(QueueGameEvent(FService->Db(), 199999, kFleet, error));
    EXPECT_EQ(Queued(), 0);
}

TEST_F(GameEventsTest, NoUserCanSendAGameEvent) {
    Add(100004, "pw4", "Dave");
    auto alice = Online(100001, "secret");
    auto dave = Online(100004, "pw4");
    for (const TPeerMsg type : {TPeerMsg::DarkArmadaEvent, TPeerMsg::ChatText}) {
        TCVComMsg msg;
        msg.Sender().ID = 100001;
        msg.Receiver().ID = 100004;
        msg.SetMsgType(type);
        msg.SetText(type == TPeerMsg::ChatText ? "after" : kFleet);
        alice->Conn().WriteLine(msg.ToText());
    }
    TCVComMsg msg;
    ASSERT_TRUE(dave->ReadMessage(msg));
    EXPECT_EQ(msg.Type(), TPeerMsg::ChatText); // the event went nowhere; the chat line behind it arrived
    EXPECT_EQ(msg.Text(), "after");
}
