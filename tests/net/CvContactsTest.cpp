/*
 * Tests contacts and contact groups kept in lists owned by a TCvClient. Colvane contacts are found
 * by number, and ICQ or MSN contacts by an Ident held in their attached data. The client's
 * OnDestroyContact and OnDestroyContactGroup hooks fire as the lists free items, so the fixture
 * records the destroyed numbers to show which items were freed, and in what order. Other tests
 * cover the defaults and length limits of a single contact, cloning a contact out of the list, and
 * the local-network check.
 */
#include "net/CvContacts.h"

#include "net/CvClient.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

namespace {

// Builds a Colvane contact; when not given, the status is offline and the group is 1, which suits
// tests that care only about the number.
std::unique_ptr<TCvContact> MakeContact(TCvClient* owner, int32_t id,
                                        TCvContactStatus status = TCvContactStatus::csOffline,
                                        int32_t group = 1) {
    auto c = std::make_unique<TCvContact>(owner);
    c->SetID(id);
    c->SetStatus(status);
    c->SetGroupID(group);
    return c;
}

std::unique_ptr<TCvContact> MakeForeign(TCvClient* owner, TCvContactType type, const std::string& ident) {
    auto c = std::make_unique<TCvContact>(owner);
    c->SetContactType(type);
    // Only ICQ gets ICQ data; any other type gets MSN data.
    if (type == TCvContactType::ctICQ) {
        auto d = std::make_unique<TIcqContactData>();
        d->Ident = ident;
        c->SetIcqData(std::move(d));
    } else {
        auto d = std::make_unique<TMsnContactData>();
        d->Ident = ident;
        c->SetMsnData(std::move(d));
    }
    return c;
}

// Counts the destroy events of a component's lists.
class CvContactsTest : public ::testing::Test {
protected:
    TCvClient Client;
    std::vector<int32_t> DestroyedContacts;
    std::vector<int32_t> DestroyedGroups;

    void SetUp() override {
        // The hooks are set before any test adds items, so every freed contact and group is
        // recorded.
        Client.OnDestroyContact = [this](TCvContact& c) { DestroyedContacts.push_back(c.ID()); };
        Client.OnDestroyContactGroup = [this](TCvContactGroup& g) { DestroyedGroups.push_back(g.ID()); };
    }
};

TEST(CvContact, StartsWithItsDefaultsAndCutsItsShortStrings) {
    TCvContact c;
    EXPECT_EQ(c.ID(), -1);
    EXPECT_EQ(c.Status(), TCvContactStatus::csOffline);
    EXPECT_EQ(c.ContactType(), TCvContactType::ctColvane);
    // A new contact has flag bits 0 to 7 set and bit 8 clear, which is 0xFF.
    for (int bit = 0; bit <= 7; ++bit)
        EXPECT_TRUE(c.HasFlag(bit)) << bit;
    EXPECT_FALSE(c.HasFlag(8));
    EXPECT_EQ(c.IcqData(), nullptr);

    c.SetServerHost(std::string(300, 'h'));
    // The server host is cut to 255 characters, and the external address and the version to 15,
    // the length of the longest dotted IPv4 address.
    EXPECT_EQ(c.ServerHost(), std::string(255, 'h'));
    c.SetExternalIP("123.123.123.123.1");
    EXPECT_EQ(c.ExternalIP(), "123.123.123.123");
    c.SetVersion("4.1.2.15-long-version");
    EXPECT_EQ(c.Version().size(), 15u);
    TCvContactGroup g;
    g.SetName(std::string(300, 'g'));
    EXPECT_EQ(g.Name().size(), 255u);

    c.SetFlag(6, false);
    c.SetFlag(8, true);
    // Starting from 0xFF, clearing bit 6 (0x40) gives 0xBF, and setting bit 8 (0x100) gives 0x1BF.
    EXPECT_EQ(c.Flags(), 0x1BFu);
}

TEST(CvContact, StatusFromServerDependsOnTheNumber) {
    struct Case {
        int32_t id;
        int code;
        TCvContactStatus status;
    };
    for (const Case& k :
         {Case{5, 1, TCvContactStatus::csOnline}, Case{-5, 1, TCvContactStatus::csSenderOn},
          Case{0, 1, TCvContactStatus::csSenderOn}, Case{5, 0, TCvContactStatus::csOffline},
          Case{-5, 0, TCvContactStatus::csSenderOff}, Case{5, 2, TCvContactStatus::csOnShortAway},
          Case{-5, 5, TCvContactStatus::csONInvisible}, Case{5, 6, TCvContactStatus::csOffline}}) {
        TCvContact c;
        c.SetID(k.id);
        // SetStatusFromServer applies the incoming mapping using the contact's own number, so the
        // number must be set first.
        c.SetStatusFromServer(k.code);
        EXPECT_EQ(c.Status(), k.status) << k.id << " " << k.code;
    }
}

TEST_F(CvContactsTest, FindsColvaneContactsByNumberAndForeignOnesByIdent) {
    TCvContactList& list = Client.Contacts();
    list.Add(MakeContact(&Client, 0));
    list.Add(MakeContact(&Client, 42));
    list.Add(MakeForeign(&Client, TCvContactType::ctICQ, "42"));
    list.Add(MakeForeign(&Client, TCvContactType::ctMSN, "a@b.c"));

    EXPECT_EQ(list.FindContact(TCvContactType::ctColvane, "0"), nullptr); // never, not even number 0
    EXPECT_EQ(list.FindContact(TCvContactType::ctColvane, "x"), nullptr);
    ASSERT_NE(list.FindByID(42), nullptr);
    EXPECT_EQ(list.FindByID(42)->ContactType(), TCvContactType::ctColvane);
    // The ICQ contact's Ident "42" does not collide with Colvane number 42, because the lookup is
    // by type as well.
    EXPECT_EQ(list.FindContact(TCvContactType::ctICQ, "42")->ContactType(), TCvContactType::ctICQ);
    EXPECT_TRUE(list.ContainsIdent(TCvContactType::ctMSN, "a@b.c"));
    // Ident comparison is case-sensitive: an upper-case first letter finds nothing.
    EXPECT_FALSE(list.ContainsIdent(TCvContactType::ctMSN, "A@b.c"));
    EXPECT_FALSE(list.Contains(7));
}

TEST_F(CvContactsTest, OnlineAndSenderNumbers) {
    TCvContactList& list = Client.Contacts();
    list.Add(MakeContact(&Client, 1, TCvContactStatus::csOnline));
    list.Add(MakeContact(&Client, 2, TCvContactStatus::csOffline));
    list.Add(MakeContact(&Client, -3, TCvContactStatus::csSenderOn));
    list.Add(MakeContact(&Client, -4, TCvContactStatus::csSenderOff));
    list.Add(MakeContact(&Client, 5, TCvContactStatus::csONInvisible));
    std::vector<std::string> online = {"stale"};
    // OnlineIDs clears the vector first, which drops "stale". It then lists, in list order, every
    // contact not offline or sender-off, including sender-on and invisible contacts.
    list.OnlineIDs(online);
    EXPECT_EQ(online, (std::vector<std::string>{"1", "-3", "5"}));
    // SenderIDs joins the negative numbers with commas whatever their state, and
    // SenderContactCount gives 2 for the two negative-numbered contacts here.
    EXPECT_EQ(list.SenderIDs(), "-3,-4");
    EXPECT_EQ(Client.SenderContactCount(), 2);
}

TEST_F(CvContactsTest, ClearingRaisesDestroyEventsAndSparesThePayChatContact) {
    TCvContactList& list = Client.Contacts();
    list.Add(MakeContact(&Client, 1));
    TCvContact* payChat = list.Add(MakeContact(&Client, -42));
    list.Add(MakeForeign(&Client, TCvContactType::ctICQ, "9"));
    list.Add(MakeForeign(&Client, TCvContactType::ctMSN, "m@n"));
    Client.SetPayChatContact(payChat);

    // Only the MSN contact goes, raising one destroy event.
    list.ClearOfType(TCvContactType::ctMSN);
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(DestroyedContacts.size(), 1u);

    list.ClearAll();
    // ClearAll frees every contact except the one set as the pay-chat contact, which stays as the
    // only item and is still usable.
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Items(0), payChat);
    EXPECT_EQ(payChat->ID(), -42); // alive
    EXPECT_EQ(DestroyedContacts.size(), 3u);
    Client.SetPayChatContact(nullptr);
}

TEST_F(CvContactsTest, RemovingGroupMembersFreesFromTheEnd) {
    TCvContactList& list = Client.Contacts();
    for (int32_t id : {1, 2, 3, 4})
        list.Add(MakeContact(&Client, id, TCvContactStatus::csOffline, id % 2 ? 7 : 8));
    list.RemoveGroupMembers(7);
    // Destroy order 3 then 1 shows that RemoveGroupMembers walks the list from the end.
    EXPECT_EQ(DestroyedContacts, (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(list.Count(), 2u);
    list.Remove(list.FindByID(2));
    EXPECT_EQ(list.Count(), 1u);
    list.Remove(nullptr); // not in the list: nothing
    EXPECT_EQ(list.Count(), 1u);
}

TEST_F(CvContactsTest, GroupsFindTheFirstMainGroup) {
    TCvContactGroupList& groups = Client.Groups();
    // An empty group list has no main group.
    EXPECT_EQ(groups.MainGroup(), nullptr);
    for (int32_t id : {1, 2, 3}) {
        auto g = std::make_unique<TCvContactGroup>(&Client);
        g->SetID(id);
        g->SetIsMain(id != 1);
        groups.Add(std::move(g));
    }
    // Group 1 is not main, so the first main group in list order is 2; once 2 is removed, 3
    // becomes the main group.
    EXPECT_EQ(groups.MainGroup()->ID(), 2);
    EXPECT_EQ(groups.FindGroup(3)->ID(), 3);
    EXPECT_EQ(groups.FindGroup(4), nullptr);
    groups.Remove(groups.FindGroup(2));
    EXPECT_EQ(groups.MainGroup()->ID(), 3);
    groups.ClearAll();
    EXPECT_EQ(groups.Count(), 0u);
    // Group 2 was destroyed by Remove, then ClearAll freed 1 and 3 front to back, unlike
    // RemoveGroupMembers.
    EXPECT_EQ(DestroyedGroups, (std::vector<int32_t>{2, 1, 3}));
}

TEST_F(CvContactsTest, CloneIsDetachedAndCarriesTheAddresses) {
    TCvContact* c = Client.Contacts().Add(MakeContact(&Client, 9, TCvContactStatus::csOnAway));
    c->SetExternalIP("198.51.100.9");
    c->SetClientPort(8100);
    c->SetFlag(6, false);
    std::unique_ptr<TCvContact> clone = Client.Contacts().CloneByID(9);
    ASSERT_NE(clone, nullptr);
    // The clone has no owner, so freeing it raises no client event. It still copies the address,
    // port, status and flags.
    EXPECT_EQ(clone->Owner(), nullptr);
    EXPECT_EQ(clone->ExternalIP(), "198.51.100.9");
    EXPECT_EQ(clone->ClientPort(), 8100);
    EXPECT_EQ(clone->Status(), TCvContactStatus::csOnAway);
    EXPECT_FALSE(clone->HasFlag(6));
    clone.reset();
    EXPECT_TRUE(DestroyedContacts.empty()); // a copy is no contact of the list
    // An unknown number gives no clone.
    EXPECT_EQ(Client.Contacts().CloneByID(10), nullptr);
}

TEST(CvContacts, SameNetworkComparesExternalAddressAndTwoLocalPieces) {
    struct Case {
        const char *ownExt, *ownLocal, *otherLocal, *otherExt;
        bool same;
    };
    // Two contacts share a network when their external addresses are equal and the first two
    // dotted pieces of their local addresses agree. A local address of only two pieces gives no
    // match, even when both are equal.
    for (const Case& k : {Case{"1.2.3.4", "192.168.1.5", "192.168.1.9", "1.2.3.4", true},
                          Case{"1.2.3.4", "192.168.1.5", "192.168.2.9", "1.2.3.4", true},
                          Case{"1.2.3.4", "10.0.0.5", "192.168.1.9", "1.2.3.4", false},
                          Case{"1.2.3.4", "192.168.1.5", "192.168.1.9", "1.2.3.5", false},
                          Case{"1.2.3.4", "192.168", "192.168", "1.2.3.4", false}})
        EXPECT_EQ(IsSameNetwork(k.ownExt, k.ownLocal, k.otherLocal, k.otherExt), k.same) << k.otherLocal;
}

} // namespace
