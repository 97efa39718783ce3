#include "server/ServiceFixture.h"

#include "platform/TextCodec.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

namespace {
class BuddyServiceTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        Add(100004, "pw4", "Dave");
        Add(100005, "pw5", "Eve");
        ASSERT_TRUE(FService->Buddies().AddContact(100001, 100004));
        ASSERT_TRUE(FService->Buddies().AddContact(100001, 100005, "Work"));
        ASSERT_TRUE(FService->Buddies().AddContact(100004, 100001));
    }
    // Logs in and announces one of the accounts.
    std::unique_ptr<TRawSession> Online(uint32_t number, const std::string& password, int status = 1) {
        auto s = std::make_unique<TRawSession>();
        EXPECT_TRUE(s->Login(FService->CommPort(), number, password));
        EXPECT_TRUE(s->Announce(status));
        return s;
    }
};
} // namespace

TEST_F(BuddyServiceTest, ContactListCarriesGroupsContactsFlagsAndLivePresence) {
    auto dave = Online(100004, "pw4", 3);
    auto alice = Online(100001, "secret");
    alice->Send(TRequestType::ContactList, {{"ID", "100001"}});
    const TCvComRequest list = alice->ReadRequest(TRequestType::ContactList);
    const TCvComStream& s = list.Stream();
    ASSERT_EQ(s.ReadInteger("GroupCount", 0), 2);
    EXPECT_EQ(s.ReadString("GN_0", ""), "Contacts");
    EXPECT_EQ(s.ReadInteger("GR_0", 0), 1);
    EXPECT_EQ(s.ReadString("GN_1", ""), "Work");
    ASSERT_EQ(s.ReadInteger("ConCount", 0), 2);
    EXPECT_EQ(s.ReadInteger("CI_0", 0), 100004);
    EXPECT_EQ(s.ReadString("CN_0", ""), "Dave");
    EXPECT_EQ(s.ReadInteger("CS_0", -1), 3); // away, as Dave announced
    EXPECT_EQ(s.ReadInteger("CG_0", 0), s.ReadInteger("GI_0", -1));
    EXPECT_EQ(s.ReadString("CF_0", ""), "01111000");
    EXPECT_EQ(s.ReadInteger("CS_1", -1), 0); // Eve is offline
    EXPECT_EQ(s.ReadInteger("CG_1", 0), s.ReadInteger("GI_1", -1));
}

TEST_F(BuddyServiceTest, WatchersHearOfLoginStatusChangeAndLogoffAtOnce) {
    auto alice = Online(100001, "secret");
    auto dave = Online(100004, "pw4");
    TCVComMsg msg;
    ASSERT_TRUE(alice->ReadMessage(msg));
    EXPECT_EQ(msg.Type(), TPeerMsg::ContactChanged);
    EXPECT_EQ(msg.Sender().ID, 100004);
    EXPECT_EQ(msg.Receiver().ID, 100001);

    ASSERT_TRUE(dave->Announce(3, TRequestType::ChangeStatus));
    ASSERT_TRUE(alice->ReadMessage(msg));
    EXPECT_EQ(msg.Type(), TPeerMsg::ContactStatusChanged);

    alice->Send(TRequestType::ContactData, {{"ID", "100004"}});
    const TCvComRequest data = alice->ReadRequest(TRequestType::ContactData);
    EXPECT_EQ(data.Stream().ReadInteger("OS", -1), 3);
    EXPECT_EQ(data.Stream().ReadString("CIP", ""), "127.0.0.1");
    EXPECT_EQ(data.Stream().ReadString("LIP", ""), "10.1.1.1");
    // The relay is off: a user behind a firewall is reached through the communication server.
    EXPECT_EQ(data.Stream().ReadInteger("SPO", 0), FService->CommPort());

    dave->Conn().Disconnect(); // a lost connection counts as a log-off
    ASSERT_TRUE(alice->ReadMessage(msg));
    EXPECT_EQ(msg.Type(), TPeerMsg::ContactChanged);
    alice->Send(TRequestType::StatusPoll, {{"ID", "100001"}});
    EXPECT_EQ(alice->ReadRequest(TRequestType::StatusPoll).Stream().ReadInteger("COUNT", -1), 0);
}

TEST_F(BuddyServiceTest, ContactDataOnlyForListedUsersWhoDoNotIgnore) {
    auto eve = Online(100005, "pw5");
    auto dave = Online(100004, "pw4");
    // Eve does not list Dave: no addresses for her.
    eve->Send(TRequestType::ContactData, {{"ID", "100004"}});
    const TCvComRequest data = eve->ReadRequest(TRequestType::ContactData);
    EXPECT_EQ(data.Stream().ReadInteger("OS", -1), 0);
    EXPECT_EQ(data.Stream().ReadString("CIP", "none"), "none");
    // Dave lists Alice but Alice ignores Dave.
    auto alice = Online(100001, "secret");
    alice->Send(TRequestType::Ignore, {{"ID", "100001"}, {"IGNOREID", "100004"}});
    alice->Send(TRequestType::BlockLists, {{"ID", "100001"}});
    EXPECT_EQ(alice->ReadRequest(TRequestType::BlockLists).Stream().ReadString("myBL", ""), "100004");
    dave->Send(TRequestType::BlockLists, {{"ID", "100004"}});
    EXPECT_EQ(dave->ReadRequest(TRequestType::BlockLists).Stream().ReadString("inBL", ""), "100001");
    dave->Send(TRequestType::ContactData, {{"ID", "100001"}});
    EXPECT_EQ(dave->ReadRequest(TRequestType::ContactData).Stream().ReadString("CIP", "none"), "none");
    alice->Send(TRequestType::Unignore, {{"ID", "100001"}, {"IGNOREID", "100004"}});
    alice->Send(TRequestType::BlockLists, {{"ID", "100001"}});
    EXPECT_EQ(alice->ReadRequest(TRequestType::BlockLists).Stream().ReadString("myBL", "x"), "");
}

TEST_F(BuddyServiceTest, OfflineMessagesAreStoredForTheReceiverAndDeletedOnlyByIt) {
    {
        auto dave = Online(100004, "pw4");
        dave->Send(TRequestType::StoreOfflineMessage,
                   {{"FromID", "100004"}, {"ToID", "100001"}, {"Txt", "see you &lt;3"}});
        dave->Send(TRequestType::StoreOfflineMessage,
                   {{"FromID", "100001"}, {"ToID", "100004"}, {"Txt", "forged"}}); // not Dave's own
        dave->Send(TRequestType::StoreOfflineMessage,
                   {{"FromID", "100004"}, {"ToID", "100001"}, {"Txt", "second"}});
        dave->Send(TRequestType::OfflineMessages, {{"ID", "100004"}});
        EXPECT_EQ(dave->ReadRequest(TRequestType::OfflineMessages).Stream().ReadInteger("COUNT", -1), 0);
    }
    auto alice = Online(100001, "secret");
    alice->Send(TRequestType::OfflineMessages, {{"ID", "100001"}});
    TCvComRequest box = alice->ReadRequest(TRequestType::OfflineMessages);
    ASSERT_EQ(box.Stream().ReadInteger("COUNT", 0), 2);
    EXPECT_EQ(box.Stream().ReadInteger("FU_0", 0), 100004);
    EXPECT_EQ(box.Stream().ReadText("MT_0", ""), "see you &lt;3");
    EXPECT_EQ(box.Stream().ReadString("CT_0", "").size(), 19u);
    EXPECT_EQ(box.Stream().ReadInteger("MK_0", -1), 0);
    const std::string first = box.Stream().ReadString("MI_0", "");

    auto eve = Online(100005, "pw5");
    eve->Send(TRequestType::DeleteOfflineMessages, {{"IDS", first}}); // not Eve's message: nothing happens
    alice->Send(TRequestType::DeleteOfflineMessages, {{"IDS", first}});
    alice->Send(TRequestType::OfflineMessages, {{"ID", "100001"}});
    box = alice->ReadRequest(TRequestType::OfflineMessages);
    ASSERT_EQ(box.Stream().ReadInteger("COUNT", 0), 1);
    EXPECT_EQ(box.Stream().ReadString("MT_0", ""), "second");
}

TEST_F(BuddyServiceTest, EditingTheListAndBeingAddedByAnother) {
    auto alice = Online(100001, "secret");
    auto eve = Online(100005, "pw5");
    alice->Send(TRequestType::AddGroup, {{"UI", "100001"}, {"NA", "Friends"}, {"RO", "0"}});
    const int group = alice->ReadRequest(TRequestType::AddGroup).Stream().ReadInteger("R", 0);
    ASSERT_GT(group, 0);
    eve->Send(TRequestType::AddGroup, {{"UI", "100001"}, {"NA", "Not hers"}, {"RO", "0"}});
    EXPECT_EQ(eve->ReadRequest(TRequestType::AddGroup).Stream().ReadInteger("R", -1), 0);

    // Alice takes Eve off her list and adds her again into the new group: Eve, who does not list
    // Alice, is told, and her own list stays as it was.
    alice->Send(TRequestType::DeleteContact, {{"UI", "100001"}, {"CI", "100005"}});
    alice->Send(TRequestType::AddContact, {{"UI", "100001"},
                                           {"CI", "100005"},
                                           {"GI", std::to_string(group)},
                                           {"NA", "Evie"},
                                           {"CC", "255"},
                                           {"WC", "0"},
                                           {"AA", "1"},
                                           {"CH", "1"},
                                           {"CA", "0"},
                                           {"VI", "1"}});
    const TCvComRequest added = eve->ReadRequest(TRequestType::AddedByServer);
    EXPECT_EQ(added.Stream().ReadInteger("COUNT", 0), 1);
    EXPECT_EQ(added.Stream().ReadInteger("I_0", 0), 100001);
    EXPECT_EQ(added.Stream().ReadString("N_0", ""), "Alice");

    alice->Send(TRequestType::ChangeGroup,
                {{"GI", std::to_string(group)}, {"NA", "Best friends"}, {"RO", "0"}});
    alice->Send(TRequestType::ContactList, {{"ID", "100001"}});
    TCvComRequest list = alice->ReadRequest(TRequestType::ContactList);
    EXPECT_EQ(list.Stream().ReadString("GN_2", ""), "Best friends");
    EXPECT_EQ(list.Stream().ReadString("CN_1", ""), "Evie");
    EXPECT_EQ(list.Stream().ReadString("CF_1", ""), "01101000");

    alice->Send(TRequestType::DeleteGroup, {{"GI", std::to_string(group)}});
    alice->Send(TRequestType::ContactList, {{"ID", "100001"}});
    list = alice->ReadRequest(TRequestType::ContactList);
    EXPECT_EQ(list.Stream().ReadInteger("GroupCount", 0), 2);
    EXPECT_EQ(list.Stream().ReadInteger("ConCount", 0), 1);

    eve->Send(TRequestType::ContactList, {{"ID", "100005"}});
    list = eve->ReadRequest(TRequestType::ContactList);
    EXPECT_EQ(list.Stream().ReadInteger("ConCount", -1), 0);
}

TEST_F(BuddyServiceTest, SearchMatchesProfileFieldsLiterally) {
    TAccountRecord dave = *FService->Db().FindAccount(100004);
    dave.City = "Berlin";
    dave.Sex = 1;
    dave.Birthday = "1980-05-17";
    FService->Db().SetProfile(dave);
    TAccountRecord eve = *FService->Db().FindAccount(100005);
    eve.City = "Bern";
    eve.Sex = 2;
    FService->Db().SetProfile(eve);
    auto alice = Online(100001, "secret");
    auto search = [&](std::vector<std::pair<std::string, std::string>> values) {
        values.push_back({"MR", "100"});
        alice->Send(TRequestType::SearchUsers, values);
        return alice->ReadRequest(TRequestType::SearchUsers);
    };
    TCvComRequest r = search({{"CI", "ber"}});
    EXPECT_EQ(r.Stream().ReadInteger("HITS", 0), 2);
    r = search({{"CI", "ber"}, {"SE", "1"}});
    ASSERT_EQ(r.Stream().ReadInteger("COUNT", 0), 1);
    EXPECT_EQ(r.Stream().ReadString("NI_0", ""), "Dave");
    EXPECT_EQ(r.Stream().ReadString("BD_0", ""), "1980-05-17");
    EXPECT_EQ(search({{"CI", "%"}}).Stream().ReadInteger("HITS", -1), 0);
    EXPECT_EQ(search({{"NI", "' OR 1=1 --"}}).Stream().ReadInteger("HITS", -1), 0);
    EXPECT_EQ(search({{"CI", "ber"}, {"OO", "1"}}).Stream().ReadInteger("HITS", -1), 0);
    EXPECT_EQ(search({{"UI", "100001"}}).Stream().ReadInteger("OS_0", -1), 1);
}

TEST_F(BuddyServiceTest, SenderContactsAndForeignContacts) {
    ASSERT_TRUE(FService->Buddies().AddForeignContact(100001, 2, "123456789", "Icq pal"));
    auto alice = Online(100001, "secret");
    alice->Send(TRequestType::SenderContacts, {{"FILTER", "-1001"}});
    const TCvComRequest senders = alice->ReadRequest(TRequestType::SenderContacts);
    ASSERT_EQ(senders.Stream().ReadInteger("COUNT", 0), 1);
    EXPECT_EQ(senders.Stream().ReadInteger("UI_0", 0), -1002);

    alice->Send(TRequestType::ContactList, {{"ID", "100001"}});
    alice->ReadRequest(TRequestType::ContactList);
    const TCvComRequest icq = alice->ReadRequest(TRequestType::ForeignContacts);
    EXPECT_EQ(icq.Number(), 2u);
    EXPECT_EQ(icq.Stream().ReadString("ID_0", ""), "123456789");
    EXPECT_EQ(icq.Stream().ReadString("NA_0", ""), "Icq pal");
}

TEST(SplitForClient, PiecesJoinBackAndNeverEndInATagOrABlank) {
    const std::string record = "<0>[CV-REQ]</0><1>0</1><2>3</2><CN_0>a b  c</CN_0><CN_1>> >x</CN_1>"
                               "<AM_1>   </AM_1><CC_1>1</CC_1>";
    for (size_t chunk : {16, 17, 20, 31, 64, 1000}) {
        std::string joined;
        const auto pieces = SplitForClient(record, chunk);
        for (size_t i = 0; i < pieces.size(); ++i) {
            ASSERT_FALSE(pieces[i].empty());
            EXPECT_EQ(Trim(pieces[i]), pieces[i]) << chunk;
            if (i + 1 < pieces.size()) {
                EXPECT_LE(pieces[i].size(), chunk);
                EXPECT_NE(pieces[i].back(), '>') << chunk;
            }
            joined += pieces[i];
        }
        EXPECT_EQ(joined, record) << chunk;
    }
}

TEST_F(BuddyServiceTest, AContactListLongerThanALineArrivesInPiecesThatJoin) {
    FService->Db().WithDb([](TSqlConnection* db) {
        TStatement group(db, "SELECT id FROM groups WHERE owner = 100001 AND is_main = 1");
        group.Step();
        const int64_t main = group.Int(0);
        for (int i = 0; i < 2500; ++i) {
            TStatement st(
                db, "INSERT INTO contacts (owner, contact, group_id, nickname) VALUES (100001, ?, ?, ?)");
            st.Bind(1, 200000 + i)
                .Bind(2, main)
                .Bind(3, "A rather long nickname for contact " + std::to_string(i));
            st.Execute();
        }
        return 0;
    });
    auto alice = Online(100001, "secret");
    alice->Send(TRequestType::ContactList, {{"ID", "100001"}});
    std::string joined, line;
    int lines = 0;
    while (!IsCompleteRequest(joined) &&
           alice->Conn().ReadLine(line, 5000, kClientLineLimit) == TReadResult::rrLine) {
        if (line.rfind("<0>[CV-MSG]</0>", 0) == 0)
            continue;
        joined += line;
        ++lines;
    }
    EXPECT_GT(lines, 1);
    TCvComRequest list;
    list.FromText(joined);
    EXPECT_EQ(list.Stream().ReadInteger("ConCount", 0), 2502);
    EXPECT_EQ(list.Stream().ReadString("CN_2501", ""), "A rather long nickname for contact 2499");
}
