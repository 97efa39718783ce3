// The reply handler on recorded reply lines, in a client logged in at the scripted service, so
// that the follow-up requests it sends can be seen on the wire.
#include "net/CvHandleServerReply.h"

#include "FakeColvaneService.h"
#include "net/CvClient.h"
#include "platform/UiThread.h"
#include "support/Printers.h"

#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>

namespace {

// The logged-in user's id. Peer addresses messages to it, and OwnNickname replies for 4712 instead
// are ignored.
constexpr uint32_t kUser = 4711;

using TValues = std::vector<std::pair<std::string, std::string>>;

// Builds a reply record in the text form HandleServerRecord parses. The number is set with
// SetNumber; the ForeignContacts test passes 2 and 3 there and expects ICQ and MSN contacts in
// turn.
std::string Reply(TRequestType type, const TValues& values, uint32_t number = 0) {
    TCvComRequest r;
    r.SetNumber(number);
    r.SetRequestType(type);
    for (const auto& [name, value] : values)
        r.Stream().WriteString(name, value);
    return r.ToText();
}

// Builds a peer message from sender to kUser with the given text, add-on, tag and sender name.
std::string Peer(int32_t sender, TPeerMsg type, const std::string& text = "", const std::string& addOn = "",
                 int32_t tag = 0, const std::string& name = "") {
    TCVComMsg m;
    m.Sender().ID = sender;
    m.Sender().Name = name;
    m.Receiver().ID = kUser;
    m.SetMsgType(type);
    m.SetText(text);
    m.SetAddOn(addOn);
    m.SetTag(tag);
    return m.ToText();
}

// Two groups (20 is the main one) and contacts 5 (online), 6 (invisible), 7 (online), 8 (offline).
std::string ContactListLine() {
    // Keys carry an index suffix matching GroupCount and ConCount. Group 20 is the only one with
    // GR "1", and the tests expect it as the main group. Contacts 7 and 8 have no CG, Carol's flag
    // string is short, and 5 has a color.
    return Reply(TRequestType::ContactList,
                 {{"GroupCount", "2"}, {"GI_0", "10"},       {"GN_0", "Friends"}, {"GR_0", "0"},
                  {"GI_1", "20"},      {"GN_1", "Contacts"}, {"GR_1", "1"},       {"ConCount", "4"},
                  {"CI_0", "5"},       {"CS_0", "1"},        {"CG_0", "10"},      {"CN_0", "Bob"},
                  {"CC_0", "255"},     {"CF_0", "10101000"}, {"CI_1", "6"},       {"CS_1", "5"},
                  {"CN_1", "Carol"},   {"CF_1", "00010"},    {"CI_2", "7"},       {"CS_2", "1"},
                  {"CN_2", "Dave"},    {"CI_3", "8"},        {"CS_3", "0"},       {"CF_3", "0"}});
}

bool IsRequest(const std::string& line, TRequestType type) {
    TCvComRequest r;
    r.FromText(line);
    // A line counts only when it begins with the request marker and parses to the wanted type, so
    // other record kinds on the wire are skipped.
    return line.starts_with("<0>[CV-REQ]</0>") && r.Type() == type;
}

class CvHandleServerReplyTest : public ::testing::Test {
protected:
    TUiThread Ui;
    TFakeColvaneService Service;
    std::unique_ptr<TCvClient> Client;
    std::vector<std::string> Events;
    std::vector<std::string> Logs;

    // The UI thread is installed before any client exists, and the destructor destroys the client
    // before uninstalling it, so the client never outlives the thread it posts to.
    CvHandleServerReplyTest() { TUiThread::Install(&Ui); }
    ~CvHandleServerReplyTest() override {
        Client.reset();
        TUiThread::Install(nullptr);
    }

    void SetUp() override {
        Client = std::make_unique<TCvClient>();
        TCvClient& c = *Client;
        c.SetServiceConfig(Service.Config());
        c.SetUserID(kUser);
        c.SetPassword(u"pw");
        c.SetConnectTimeout(2000);
        // An unused port keeps the client's own listener from clashing with other tests.
        c.SetCvPort(TTcpListener::UnusedPort());
        c.SetAppVersion("4.1.2.15");
        Record(c);
        ASSERT_TRUE(c.Login());
        // Work posted during login is run now, and the clear that follows leaves each test only
        // its own events. Logs are kept.
        Ui.ProcessPending();
        Events.clear();
    }

    // Each callback appends a short text to Events, so a test can compare a whole sequence at
    // once. Log events go to Logs as "group: message".
    void Record(TCvClient& c) {
        const auto id = [](const TCvContact& x) { return std::to_string(x.ID()); };
        c.OnLogEvent = [this](TCvClient&, const WideString& g, const WideString& m) {
            Logs.push_back(WideToUtf8(g) + ": " + WideToUtf8(m));
        };
        c.OnReceiveContact = [this, id](TCvContact& x) { Events.push_back("contact " + id(x)); };
        c.OnDestroyContact = [this, id](TCvContact& x) { Events.push_back("destroy " + id(x)); };
        c.OnReceiveContactGroup = [this](TCvContactGroup& g) {
            Events.push_back("group " + std::to_string(g.ID()));
        };
        c.OnDestroyContactGroup = [this](TCvContactGroup& g) {
            Events.push_back("destroyGroup " + std::to_string(g.ID()));
        };
        c.OnReceiveContactList = [this](TCvClient&) { Events.push_back("list"); };
        c.OnContactOnline = [this, id](TCvContact& x) { Events.push_back("online " + id(x)); };
        c.OnContactOffline = [this, id](TCvContact& x) { Events.push_back("offline " + id(x)); };
        c.OnContactStatusChanged = [this, id](TCvContact& x) { Events.push_back("changed " + id(x)); };
        c.OnStatusChange = [this](TCvClient&) { Events.push_back("statusChange"); };
        c.OnReceiveMessage = [this](int32_t from, const std::string& name, const std::string& text,
                                    const std::string& addOn, int32_t tag) {
            Events.push_back("message " + std::to_string(from) + " " + name + " " + text + " " + addOn + " " +
                             std::to_string(tag));
        };
        c.OnReceiveOfflineMessage = [this](int32_t from, const std::string& text, TDateTime) {
            Events.push_back("offline message " + std::to_string(from) + " " + text);
        };
        c.OnContactTyping = [this](int32_t from, bool on) {
            Events.push_back("typing " + std::to_string(from) + (on ? " on" : " off"));
        };
        c.OnSearchContact = [this](int32_t shown, int32_t found) {
            Events.push_back("search " + std::to_string(shown) + " " + std::to_string(found));
        };
        c.OnSearchContactFound = [this](int32_t id2, const std::string& nick, const std::string&,
                                        const std::string&, const std::string& city, const std::string&,
                                        const std::string&, TDateTime birthday, const std::string&,
                                        TCvContactStatus status, bool last) {
            int y = 0, m = 0, d = 0;
            // Only the birthday's year goes into the event.
            DecodeDate(birthday, y, m, d);
            Events.push_back("found " + std::to_string(id2) + " " + nick + " " + city + " " +
                             std::to_string(y) + " " + std::to_string(static_cast<int>(status)) +
                             (last ? " last" : ""));
        };
        c.OnCallRequest = [this](int32_t from) { Events.push_back("call " + std::to_string(from)); };
        c.OnCallAnswer = [this](int32_t from, TCallRequestAnswer a) {
            Events.push_back("callAnswer " + std::to_string(from) + " " +
                             std::to_string(static_cast<int>(a)));
        };
        c.OnCallEnd = [this](int32_t from) { Events.push_back("callEnd " + std::to_string(from)); };
        c.OnCamRequest = [this](int32_t from) { Events.push_back("camRequest " + std::to_string(from)); };
        c.OnCamInvite = [this](int32_t from) { Events.push_back("camInvite " + std::to_string(from)); };
        c.OnCamAnswer = [this](int32_t from, TCamAnswer a) {
            Events.push_back("camAnswer " + std::to_string(from) + " " + std::to_string(static_cast<int>(a)));
        };
        c.OnCamDisconnect = [this](int32_t from) {
            Events.push_back("camDisconnect " + std::to_string(from));
        };
        c.OnCamStopViewing = [this](int32_t from) { Events.push_back("camStop " + std::to_string(from)); };
        c.OnFileSendRequest = [this](int32_t from, const std::string& file, uint32_t size, int32_t port,
                                     const std::string& token) {
            Events.push_back("file " + std::to_string(from) + " " + file + " " + std::to_string(size) + " " +
                             std::to_string(port) + (token.empty() ? "" : " " + token));
        };
        c.OnFileSendEvent = [this](int32_t from, TFileSendEvents e, uint16_t port, const std::string& token) {
            Events.push_back("fileEvent " + std::to_string(from) + " " + std::to_string(static_cast<int>(e)) +
                             " " + std::to_string(port) + (token.empty() ? "" : " " + token));
        };
        c.OnForeignContactsReceived = [this](TCvContactType t) {
            Events.push_back("foreign " + std::to_string(static_cast<int>(t)));
        };
        c.OnDarkArmadaEvent = [this](int32_t kind, const std::vector<std::string>& data, TDateTime) {
            std::string joined;
            for (const std::string& d : data)
                joined += "[" + d + "]";
            Events.push_back("da " + std::to_string(kind) + " " + joined);
        };
    }

    // The line is handled synchronously, as if it came from the service.
    void Handle(const std::string& line) { Client->HandleServerRecord(line); }

    void LoadList() {
        Handle(ContactListLine());
        Events.clear();
    }

    // The requests of a type the client sent, once they have arrived.
    std::vector<TCvComRequest> Sent(TRequestType type, size_t atLeast = 1) {
        std::vector<TCvComRequest> out;
        // WaitUntil keeps the UI thread running until at least atLeast matching requests have
        // reached the service, or 3000 ms pass. out is rebuilt on each poll so nothing is counted
        // twice. On timeout it returns what it found, so the caller's size check shows the
        // shortfall.
        Ui.WaitUntil(
            [&] {
                out.clear();
                for (const std::string& line : Service.CommLines())
                    if (IsRequest(line, type)) {
                        out.emplace_back();
                        out.back().FromText(line);
                    }
                return out.size() >= atLeast;
            },
            3000);
        return out;
    }
};

TEST_F(CvHandleServerReplyTest, ContactListFillsGroupsAndContactsThenAsksForBlockLists) {
    Handle(ContactListLine());
    // Groups come first, then contacts in list order, then one "list" event.
    EXPECT_EQ(Events, (std::vector<std::string>{"group 10", "group 20", "contact 5", "contact 6", "contact 7",
                                                "contact 8", "list"}));
    EXPECT_EQ(Client->Groups().Count(), 2u);
    EXPECT_EQ(Client->MainGroup()->ID(), 20);
    const TCvContact* bob = Client->Contacts().FindByID(5);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->Nickname(), u"Bob");
    EXPECT_EQ(bob->GroupID(), 10);
    EXPECT_EQ(bob->Color(), 255u);
    EXPECT_EQ(bob->Status(), TCvContactStatus::csOnline);
    // "10101000": bit 8 from the first character, 3 to 5 from the third to fifth; 7 always.
    EXPECT_TRUE(bob->HasFlag(8));
    EXPECT_TRUE(bob->HasFlag(3));
    EXPECT_FALSE(bob->HasFlag(4));
    EXPECT_TRUE(bob->HasFlag(5));
    EXPECT_TRUE(bob->HasFlag(7));
    EXPECT_TRUE(bob->HasFlag(6)); // behind a firewall until its data arrive
    const TCvContact* carol = Client->Contacts().FindByID(6);
    EXPECT_EQ(carol->Status(), TCvContactStatus::csONInvisible);
    EXPECT_FALSE(carol->HasFlag(8));
    EXPECT_TRUE(carol->HasFlag(4));
    EXPECT_FALSE(carol->HasFlag(5)); // a missing character counts as not "1"
    // Contact 8 has no CG entry and is expected in group -2.
    EXPECT_EQ(Client->Contacts().FindByID(8)->GroupID(), -2);
    // A full list with groups makes the client ask for the block lists once.
    EXPECT_EQ(Sent(TRequestType::BlockLists).size(), 1u);

    // A second list replaces the first, with a destroy event for every entry.
    Events.clear();
    Handle(ContactListLine());
    // Four destroys for the four old contacts, yet the count stays 4, so the second list replaces
    // the first rather than adding to it.
    EXPECT_EQ(std::count_if(Events.begin(), Events.end(), [](auto& e) { return e.starts_with("destroy "); }),
              4);
    EXPECT_EQ(std::count(Events.begin(), Events.end(), "destroyGroup 10"), 1);
    EXPECT_EQ(Client->Contacts().Count(), 4u);
}

TEST_F(CvHandleServerReplyTest, ContactListWithoutGroupsAddsContactsButIsNoList) {
    Handle(Reply(TRequestType::ContactList,
                 {{"GroupCount", "0"}, {"ConCount", "2"}, {"CI_0", "5"}, {"CS_1", "1"}}));
    // Entry 1 has no CI, so it gets id -2, the default nickname and the sender status. GroupCount
    // 0 means no "list" event.
    EXPECT_EQ(Events, (std::vector<std::string>{"contact 5", "contact -2"}));
    const TCvContact* unnamed = Client->Contacts().FindByID(-2);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->Nickname(), u"Error while loading");
    EXPECT_EQ(unnamed->Status(), TCvContactStatus::csSenderOn); // number -2 is a sender's
    // A request sent after the list, once at the service, shows none was asked for before it.
    Ui.ProcessPending();
    ASSERT_TRUE(Client->RequestContactData(4711));
    ASSERT_TRUE(Ui.WaitUntil(
        [&] {
            return Service.HasCommLine([](const std::string& l) {
                return IsRequest(l, TRequestType::ContactData) && l.find("4711") != std::string::npos;
            });
        },
        3000));
    EXPECT_FALSE(
        Service.HasCommLine([](const std::string& l) { return IsRequest(l, TRequestType::BlockLists); }));
    // A count far beyond what the line holds does not run away.
    Events.clear();
    Handle(Reply(TRequestType::ContactList, {{"GroupCount", "2000000000"}, {"ConCount", "2000000000"}}));
    // Bounded at 200 contacts: the handler must not trust a count of two billion.
    EXPECT_LE(Client->Contacts().Count(), 200u);
}

TEST_F(CvHandleServerReplyTest, ContactListEntryThatFailsIsLoggedAndTheRestStillArrive) {
    // The recording callbacks are saved so the wrappers can pass non-failing entries on to them.
    const auto onGroup = Client->OnReceiveContactGroup;
    Client->OnReceiveContactGroup = [&](TCvContactGroup& g) {
        if (g.ID() == 10)
            throw std::runtime_error("group handler broke");
        onGroup(g);
    };
    const auto onContact = Client->OnReceiveContact;
    Client->OnReceiveContact = [&](TCvContact& x) {
        if (x.ID() == 6)
            throw 42; // not a std::exception
        onContact(x);
    };
    Handle(ContactListLine());
    EXPECT_EQ(Events, (std::vector<std::string>{"group 20", "contact 5", "contact 7", "contact 8", "list"}));
    std::vector<std::string> errors;
    std::copy_if(Logs.begin(), Logs.end(), std::back_inserter(errors),
                 [](const std::string& l) { return l.starts_with("ERROR: "); });
    // Each log names the entry's position in the list, not its id: group index 0 is id 10, and
    // contact index 1 is id 6. A non-std::exception is reported as "unknown exception".
    EXPECT_EQ(errors,
              (std::vector<std::string>{"ERROR: Contact list: group 0 skipped: group handler broke",
                                        "ERROR: Contact list: contact 1 skipped: unknown exception"}));
}

TEST_F(CvHandleServerReplyTest, ContactDataFillsTheContactAndRaisesTheStatusChange) {
    LoadList();
    Handle(Reply(TRequestType::ContactData, {{"ID", "8"},
                                             {"CIP", "198.51.100.8"},
                                             {"LIP", "192.168.1.8"},
                                             {"SIP", "relay.example"},
                                             {"SPO", "9096"},
                                             {"CPO", "8101"},
                                             {"VER", "4.1.2.15"},
                                             {"OS", "3"},
                                             {"AM", "lunch <1h> &lt;"},
                                             {"bFW", "0"}}));
    // Contact 8 was offline in the list, so data with OS 3 brings it online, as away.
    EXPECT_EQ(Events, std::vector<std::string>{"online 8"});
    const TCvContact* c = Client->Contacts().FindByID(8);
    EXPECT_EQ(c->ExternalIP(), "198.51.100.8");
    EXPECT_EQ(c->LocalIP(), "192.168.1.8");
    EXPECT_EQ(c->ServerHost(), "relay.example");
    EXPECT_EQ(c->ServerPort(), 9096);
    EXPECT_EQ(c->ClientPort(), 8101);
    EXPECT_EQ(c->AudioPort(), 8004);
    EXPECT_EQ(c->CamPort(), 8002);
    EXPECT_EQ(c->Status(), TCvContactStatus::csOnAway);
    // The away text is stored verbatim, with no markup decoding.
    EXPECT_EQ(c->AwayMessage(), u"lunch <1h> &lt;") << "the away text arrives as it was written";
    EXPECT_FALSE(c->HasFlag(6));
    // A webcam port above 32767 is a port like any other.
    Handle(Reply(TRequestType::ContactData, {{"ID", "8"}, {"VPO", "40002"}, {"OS", "3"}}));
    EXPECT_EQ(Client->Contacts().FindByID(8)->CamPort(), 40002);

    struct Case {
        const char* os;
        const char* event;
    };
    // From away (5): to online is a change, to offline goes offline, back online comes online.
    for (const Case& k :
         {Case{"1", "changed 8"}, Case{"0", "offline 8"}, Case{"0", nullptr}, Case{"1", "online 8"}}) {
        Events.clear();
        Handle(Reply(TRequestType::ContactData, {{"ID", "8"}, {"OS", k.os}}));
        EXPECT_EQ(Events, k.event ? std::vector<std::string>{k.event} : std::vector<std::string>{}) << k.os;
    }
    EXPECT_TRUE(Client->Contacts().FindByID(8)->HasFlag(6)); // "bFW" defaults to 1
    Events.clear();
    // An unknown id changes nothing and raises no event.
    Handle(Reply(TRequestType::ContactData, {{"ID", "99"}, {"OS", "1"}})); // no such contact: ignored
    EXPECT_TRUE(Events.empty());
}

TEST_F(CvHandleServerReplyTest, StatusPollAppliesTheVisibilityRules) {
    LoadList();
    // 5 online (3) is not listed again; 6 invisible -> online; 7 online -> away; 8 stays offline.
    Handle(Reply(TRequestType::StatusPoll, {{"COUNT", "3"},
                                            {"UI_0", "6"},
                                            {"OS_0", "1"},
                                            {"UI_1", "7"},
                                            {"OS_1", "3"},
                                            {"AM_1", "brb"},
                                            {"UI_2", "0"}}));
    // Listed entries are applied first. Contact 5, not listed, then goes offline and gets a log
    // line naming it. Entry 2 has id 0, which matches no contact.
    EXPECT_EQ(Events, (std::vector<std::string>{"online 6", "changed 7", "offline 5"}));
    EXPECT_EQ(Client->Contacts().FindByID(5)->Status(), TCvContactStatus::csOffline);
    EXPECT_EQ(Client->Contacts().FindByID(7)->AwayMessage(), u"brb");
    EXPECT_NE(std::find(Logs.begin(), Logs.end(), "Contact went offline: Bob goes offline"), Logs.end());

    Events.clear();
    Handle(Reply(TRequestType::StatusPoll,
                 {{"COUNT", "2"}, {"UI_0", "6"}, {"OS_0", "5"}, {"UI_1", "7"}, {"OS_1", "3"}}));
    // Contact 7 is unchanged and raises nothing, and 5 is already offline, so only Carol's move to
    // invisible shows.
    EXPECT_EQ(Events, std::vector<std::string>{"offline 6"}); // online -> invisible
}

TEST_F(CvHandleServerReplyTest, SenderContactsComeAndGo) {
    // Sender contacts have negative ids and their own list, yet FindContactByID finds them too. A
    // missing name gets the default nickname.
    Handle(Reply(TRequestType::SenderContacts,
                 {{"COUNT", "2"}, {"UI_0", "-42"}, {"UN_0", "Sunny"}, {"UI_1", "-43"}}));
    EXPECT_EQ(Events, (std::vector<std::string>{"contact -42", "contact -43"}));
    const TCvContact* sunny = Client->SenderContacts().FindByID(-42);
    ASSERT_NE(sunny, nullptr);
    EXPECT_EQ(sunny->Status(), TCvContactStatus::csSenderOn);
    EXPECT_EQ(sunny->Color(), TCvContact::AddedColor);
    EXPECT_FALSE(sunny->HasFlag(7));
    EXPECT_EQ(Client->SenderContacts().FindByID(-43)->Nickname(), u"Error while loading");
    EXPECT_EQ(Client->FindContactByID(-42), sunny);

    Events.clear();
    Handle(Reply(TRequestType::SenderContacts, {{"COUNT", "1"}, {"UI_0", "-42"}}));
    // Only the missing -43 is destroyed. The same -42 object stays, not a new one.
    EXPECT_EQ(Events, std::vector<std::string>{"destroy -43"});
    EXPECT_EQ(Client->SenderContacts().FindByID(-42), sunny); // left as it was
}

TEST_F(CvHandleServerReplyTest, SmallRepliesSetTheComponentState) {
    // R "0" raises nothing and R "1" raises the status change.
    Handle(Reply(TRequestType::ChangeStatus, {{"R", "0"}}));
    Handle(Reply(TRequestType::ChangeStatus, {{"R", "1"}}));
    EXPECT_EQ(Events, std::vector<std::string>{"statusChange"});
    Handle(Reply(TRequestType::BlockLists, {{"myBL", "1,2"}, {"inBL", "3"}}));
    EXPECT_EQ(Client->IgnoreList(), "1,2");
    EXPECT_TRUE(Client->IsIgnored(2));
    EXPECT_TRUE(Client->IsIgnoredBy(3));
    Handle(Reply(TRequestType::OwnNickname, {{"ID", "4712"}, {"N", "Someone else"}}));
    EXPECT_TRUE(Client->Nickname().empty());
    Handle(Reply(TRequestType::OwnNickname, {{"ID", "4711"}, {"N", "Alice"}}));
    EXPECT_EQ(Client->Nickname(), u"Alice");
    Handle(Reply(TRequestType::WebmasterID, {{"WI", "77"}}));
    EXPECT_EQ(Client->WebmasterID(), 77);
    // Not a record: ignored.
    Handle("stray" + Reply(TRequestType::ChangeStatus, {{"R", "1"}}));
    EXPECT_EQ(Events.size(), 1u);
}

TEST_F(CvHandleServerReplyTest, ContactsAddedByTheServerNeedTheMainGroup) {
    Handle(
        Reply(TRequestType::AddedByServer, {{"COUNT", "1"}, {"I_0", "30"}, {"N_0", "Early"}, {"S_0", "1"}}));
    // Before a main group exists, a server-added contact is discarded with no event.
    EXPECT_TRUE(Events.empty()); // no main group yet: freed without a word
    LoadList();
    Handle(Reply(TRequestType::AddedByServer, {{"COUNT", "1"}, {"I_0", "31"}, {"N_0", "Eve"}, {"S_0", "1"}}));
    EXPECT_EQ(Events, std::vector<std::string>{"contact 31"});
    const TCvContact* eve = Client->Contacts().FindByID(31);
    // After the list, it goes into main group 20 with the added color, flag 8 and online status.
    EXPECT_EQ(eve->GroupID(), 20);
    EXPECT_EQ(eve->Color(), TCvContact::AddedColor);
    EXPECT_TRUE(eve->HasFlag(8));
    EXPECT_EQ(eve->Status(), TCvContactStatus::csOnline);
}

TEST_F(CvHandleServerReplyTest, OfflineMessagesAreDeletedOnlyWhenDeliveredOrUndeliverable) {
    LoadList();
    // 5 from a contact, 6 with an empty text, 7 of an unknown kind, 8 from a stranger (added).
    Handle(Reply(TRequestType::OfflineMessages, {{"COUNT", "4"},
                                                 {"MI_0", "5"},
                                                 {"FU_0", "7"},
                                                 {"CT_0", "2008-12-31 23:59:59"},
                                                 {"MT_0", "hi <3"},
                                                 {"MK_0", "0"},
                                                 {"MI_1", "6"},
                                                 {"FU_1", "7"},
                                                 {"MT_1", ""},
                                                 {"MI_2", "7"},
                                                 {"FU_2", "7"},
                                                 {"MT_2", "x"},
                                                 {"MK_2", "3"},
                                                 {"MI_3", "8"},
                                                 {"FU_3", "555"},
                                                 {"MT_3", "who am I"}}));
    // The stranger 555 is added as a contact before its message is raised. The messages with an
    // empty text and with kind 3 raise nothing.
    EXPECT_EQ(Events, (std::vector<std::string>{"offline message 7 hi <3", "contact 555",
                                                "offline message 555 who am I"}));
    const std::vector<TCvComRequest> deletes = Sent(TRequestType::DeleteOfflineMessages);
    ASSERT_EQ(deletes.size(), 1u);
    // One delete request carries all four ids: the two delivered messages, and the two that can
    // never be delivered.
    EXPECT_EQ(deletes[0].Stream().ReadString("IDS", ""), "5,6,7,8");
    EXPECT_EQ(Sent(TRequestType::AddContact).size(), 1u); // the stranger stored as a contact
    const TCvContact* stranger = Client->Contacts().FindByID(555);
    EXPECT_EQ(stranger->GroupID(), 20);
    // The stranger is stored in the main group with its id as nickname.
    EXPECT_EQ(stranger->Nickname(), u"555");
}

TEST_F(CvHandleServerReplyTest, OfflineMessagesOfAnUnknownSenderWaitForTheMainGroup) {
    // No buddy list yet: message 1 of a contact-less sender cannot be shown, and with it nothing
    // after it; message 3 with an empty text never can be.
    Handle(Reply(TRequestType::OfflineMessages, {{"COUNT", "3"},
                                                 {"MI_0", "3"},
                                                 {"FU_0", "7"},
                                                 {"MT_0", ""},
                                                 {"MI_1", "1"},
                                                 {"FU_1", "555"},
                                                 {"MT_1", "first"},
                                                 {"MI_2", "2"},
                                                 {"FU_2", "556"},
                                                 {"MT_2", "second"}}));
    EXPECT_TRUE(Events.empty());
    const std::vector<TCvComRequest> deletes = Sent(TRequestType::DeleteOfflineMessages);
    ASSERT_EQ(deletes.size(), 1u);
    // Only 3 is deleted. Message 2 stays on the service with message 1, so order is kept for a
    // later try.
    EXPECT_EQ(deletes[0].Stream().ReadString("IDS", ""), "3");
}

TEST_F(CvHandleServerReplyTest, DarkArmadaOfflineEventsAndTheirDeletion) {
    LoadList();
    Handle(
        Reply(TRequestType::OfflineMessages, {{"COUNT", "2"},
                                              {"MI_0", "40"},
                                              {"FU_0", "1"},
                                              {"MT_0", "12|fleet|home"},
                                              {"MK_0", "175"},
                                              {"MI_1", "41"},
                                              {"FU_1", "1"},
                                              {"MT_1", "x|y"},
                                              {"MK_1", "431"}})); // low byte 175, kind "x" never deliverable
    // Message 40's text splits on '|': the first field is the kind, 12, and the rest are the data.
    // Its MK, 431, is 256 + 175 with low byte 175, but kind "x" is not a number, so message 41 is
    // not raised and is still deleted.
    EXPECT_EQ(Events, std::vector<std::string>{"da 12 [fleet][home]"});
    EXPECT_EQ(Sent(TRequestType::DeleteOfflineMessages)[0].Stream().ReadString("IDS", ""), "40,41");
}

TEST_F(CvHandleServerReplyTest, GroupCreationAnswer) {
    // AddGroup keeps the group as pending until the service answers.
    auto group = std::make_unique<TCvContactGroup>(Client.get());
    group->SetName("New");
    ASSERT_TRUE(Client->AddGroup(std::move(group)));
    ASSERT_NE(Client->PendingGroup(), nullptr);
    Handle(Reply(TRequestType::AddGroup, {{"R", "0"}}));
    EXPECT_EQ(Client->PendingGroup(), nullptr);
    EXPECT_EQ(Client->Groups().Count(), 0u);
    // R "0" refuses: the pending group is dropped with its id still 0 and never enters Groups.
    EXPECT_EQ(Events, std::vector<std::string>{"destroyGroup 0"});

    Events.clear();
    group = std::make_unique<TCvContactGroup>(Client.get());
    group->SetName("Newer");
    ASSERT_TRUE(Client->AddGroup(std::move(group)));
    Handle(Reply(TRequestType::AddGroup, {{"R", "44"}}));
    EXPECT_EQ(Events, std::vector<std::string>{"group 44"});
    // A positive R becomes the group's id, and the group joins the list.
    EXPECT_EQ(Client->FindGroup(44)->Name(), "Newer");
    // An answer with nothing pending adds nothing.
    Handle(Reply(TRequestType::AddGroup, {{"R", "45"}})); // nothing pending
    EXPECT_EQ(Client->Groups().Count(), 1u);
}

TEST_F(CvHandleServerReplyTest, SearchResults) {
    Handle(Reply(TRequestType::SearchUsers, {{"HITS", "250"},
                                             {"COUNT", "2"},
                                             {"UI_0", "9"},
                                             {"NI_0", "Nina"},
                                             {"CI_0", "Bern"},
                                             {"BD_0", " 1980-02-03 "},
                                             {"OS_0", "2"},
                                             {"UI_1", "10"},
                                             {"NI_1", "Otto"}}));
    // The first event carries the count shown (2) and the total hits (250). The birthday is
    // trimmed before its year is read. Status 4 for OS 2 shows the raw number is mapped. The
    // second entry has no birthday and no status, and gets "last".
    EXPECT_EQ(Events, (std::vector<std::string>{"search 2 250", "found 9 Nina Bern 1980 4",
                                                "found 10 Otto  1899 0 last"}));
}

TEST_F(CvHandleServerReplyTest, ForeignContactsReplaceOnlyTheirNetwork) {
    Handle(Reply(TRequestType::ForeignContacts,
                 {{"ConCount", "1"}, {"ID_0", "123456"}, {"IG_0", "2"}, {"II_0", "3"}, {"NA_0", "Icq"}}, 2));
    Handle(Reply(TRequestType::ForeignContacts, {{"ConCount", "1"}, {"ID_0", "m@example.com"}}, 3));
    Events.clear();
    Handle(Reply(TRequestType::ForeignContacts,
                 {{"ConCount", "1"}, {"ID_0", "n@example.com"}, {"NA_0", "Msn"}}, 3));
    // The new network 3 reply replaces the old network 3 contact and ends with "foreign 3". The
    // ICQ contact from network 2 keeps its group and item numbers.
    ASSERT_EQ(Events.size(), 3u);
    EXPECT_EQ(Events[2], "foreign 3");
    const TCvContact* icq = Client->Contacts().FindContact(TCvContactType::ctICQ, "123456");
    ASSERT_NE(icq, nullptr);
    EXPECT_EQ(icq->IcqData()->GroupNumber, 2);
    EXPECT_EQ(icq->IcqData()->ItemNumber, 3);
    EXPECT_EQ(Client->Contacts().FindContact(TCvContactType::ctMSN, "m@example.com"), nullptr);
    EXPECT_EQ(Client->Contacts().FindContact(TCvContactType::ctMSN, "n@example.com")->Nickname(), u"Msn");
}

TEST_F(CvHandleServerReplyTest, PeerMessagesRaiseTheirEvents) {
    LoadList();
    const std::string kToken = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string line;
        std::vector<std::string> events;
    };
    // Types 23 and 99 have no handler and raise nothing. File offers are cleaned like SafeFileName
    // and refused without a usable name or size. A token is passed on only in the exact form of
    // kToken: one extra character or markup drops it, but the offer still arrives. Denials never
    // pass a token. Ports -8003 and 65536 + 8003 both come out as 8003. Dark Armada events count
    // only from sender 0 with a non-zero kind.
    const std::vector<Case> cases = {
        {Peer(5, TPeerMsg::ChatText, "a<b>", "add", 3, "Bob"), {"message 5 Bob a<b> add 3"}},
        {Peer(5, TPeerMsg::TypingStarted), {"typing 5 on"}},
        {Peer(5, TPeerMsg::TypingStopped), {"typing 5 off"}},
        {Peer(5, TPeerMsg::CallRequest), {"call 5"}},
        {Peer(5, TPeerMsg::CallDenied), {"callAnswer 5 0"}},
        {Peer(5, TPeerMsg::CallNotAuthorized), {"callAnswer 5 1"}},
        {Peer(5, static_cast<TPeerMsg>(23)), {}},
        {Peer(5, TPeerMsg::CallUserInCall), {"callAnswer 5 2"}},
        {Peer(5, TPeerMsg::CallOkButTechnicalProbs), {"callAnswer 5 3"}},
        {Peer(5, TPeerMsg::CallOk), {"callAnswer 5 4"}},
        {Peer(5, TPeerMsg::CallEnd), {"callEnd 5"}},
        {Peer(5, TPeerMsg::CamRequest), {"camRequest 5"}},
        {Peer(5, TPeerMsg::CamOk), {"camAnswer 5 0"}},
        {Peer(5, TPeerMsg::CamOkButTechnicalProbs), {"camAnswer 5 1"}},
        {Peer(5, TPeerMsg::CamDenied), {"camAnswer 5 2"}},
        {Peer(5, TPeerMsg::CamNotAuthorized), {"camAnswer 5 3"}},
        {Peer(5, TPeerMsg::CamInvite), {"camInvite 5"}},
        {Peer(5, TPeerMsg::CamInviteRejected), {"camAnswer 5 4"}},
        {Peer(5, TPeerMsg::CamDisconnect), {"camDisconnect 5"}},
        {Peer(5, TPeerMsg::CamStopViewing), {"camStop 5"}},
        {Peer(5, TPeerMsg::FileOffer, "", "song.mp3||12345||0", -8003), {"file 5 song.mp3 12345 -8003"}},
        {Peer(5, TPeerMsg::FileOffer, "", "song.mp3||0||0", 8003), {}},
        {Peer(5, TPeerMsg::FileOffer, "", "song.mp3", 8003), {}},
        {Peer(5, TPeerMsg::FileOffer, "", "../../x||7||0", 8003), {"file 5 x 7 8003"}},
        {Peer(5, TPeerMsg::FileOffer, "", "x||-7||0", 8003), {}},
        {Peer(5, TPeerMsg::FileOffer, "", "..||7||0", 8003), {}},
        {Peer(5, TPeerMsg::FileOffer, "", "a||7||0||" + kToken, 8003), {"file 5 a 7 8003 " + kToken}},
        {Peer(5, TPeerMsg::FileOffer, "", "a||7||0||" + kToken + "0", 8003), {"file 5 a 7 8003"}},
        {Peer(5, TPeerMsg::FileOffer, "", "a||7||0||<b>", 8003), {"file 5 a 7 8003"}},
        {Peer(5, TPeerMsg::FileDenied, "", "", 8003), {"fileEvent 5 0 8003"}},
        {Peer(5, TPeerMsg::FileDenied, "", "0||" + kToken, 8003), {"fileEvent 5 0 8003"}},
        {Peer(5, TPeerMsg::FileAccepted, "", "7", -8003), {"fileEvent 5 1 8003"}},
        {Peer(5, TPeerMsg::FileAccepted, "", "0||" + kToken, 8003), {"fileEvent 5 1 8003 " + kToken}},
        {Peer(5, TPeerMsg::FileAccepted, "", "0||" + kToken.substr(1), 8003), {"fileEvent 5 1 8003"}},
        {Peer(5, TPeerMsg::FileBusy, "", "", 65536 + 8003), {"fileEvent 5 2 8003"}},
        {Peer(5, TPeerMsg::FileTooBig), {"fileEvent 5 6 0"}},
        {Peer(0, TPeerMsg::DarkArmadaEvent, "9|a|b"), {"da 9 [a][b]"}},
        {Peer(0, TPeerMsg::DarkArmadaEvent, "0|a"), {}},
        {Peer(0, TPeerMsg::DarkArmadaEvent, ""), {}},
        {Peer(5, TPeerMsg::DarkArmadaEvent, "9|a|b"), {}}, // only the service speaks for the game
        {Peer(5, static_cast<TPeerMsg>(99)), {}},
    };
    for (const Case& k : cases) {
        Events.clear();
        Handle(k.line);
        EXPECT_EQ(Events, k.events) << k.line;
    }
}

TEST_F(CvHandleServerReplyTest, PeerMessagesChangeListsAndAsk) {
    LoadList();
    Handle(Peer(5, TPeerMsg::IgnoreNotice));
    Handle(Peer(6, TPeerMsg::IgnoreNotice));
    Handle(Peer(5, TPeerMsg::IgnoreNotice));
    // Repeated ignore notices are not listed twice, and unignore removes only that id.
    EXPECT_EQ(Client->IgnoredByList(), "5,6");
    Handle(Peer(5, TPeerMsg::UnignoreNotice));
    EXPECT_EQ(Client->IgnoredByList(), "6");

    Handle(Peer(7, TPeerMsg::Permissions, "", "101"));
    const TCvContact* dave = Client->Contacts().FindByID(7);
    EXPECT_TRUE(dave->HasFlag(0));
    EXPECT_FALSE(dave->HasFlag(1));
    EXPECT_TRUE(dave->HasFlag(2));
    Handle(Peer(7, TPeerMsg::Permissions, "", "11"));
    // A second Permissions message replaces the earlier flags: after "11", flags 0 and 2 are both
    // clear.
    EXPECT_FALSE(dave->HasFlag(0));
    EXPECT_FALSE(dave->HasFlag(2));

    Handle(Peer(8, TPeerMsg::ContactChanged));
    Handle(Peer(7, TPeerMsg::ContactStatusChanged));
    // Each change notice makes the client ask for that contact's data, in arrival order.
    const std::vector<TCvComRequest> asked = Sent(TRequestType::ContactData, 2);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].Stream().ReadString("ID", ""), "8");
    EXPECT_EQ(asked[1].Stream().ReadString("ID", ""), "7");
}

TEST_F(CvHandleServerReplyTest, ChatFromAStrangerAddsItToTheMainGroup) {
    LoadList();
    Handle(Peer(900, TPeerMsg::ChatText, "hello", "", 0, ""));
    // The empty name leaves two spaces in the event. The contact event comes before the message.
    EXPECT_EQ(Events, (std::vector<std::string>{"contact 900", "message 900  hello  0"}));
    EXPECT_EQ(Client->Contacts().FindByID(900)->Nickname(), u"900");
    const std::vector<TCvComRequest> added = Sent(TRequestType::AddContact);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].Stream().ReadString("CI", ""), "900");
    // The AddContact request stores the stranger in main group 20.
    EXPECT_EQ(added[0].Stream().ReadString("GI", ""), "20");
}

TEST_F(CvHandleServerReplyTest, ChatBeforeTheBuddyListWaitsForIt) {
    // A message that overtakes the contact list is not dropped: it is delivered once the list
    // has brought the main group, with its sender added there.
    Handle(Peer(900, TPeerMsg::ChatText, "early bird", "", 0, "Zed"));
    EXPECT_TRUE(Events.empty());
    Handle(ContactListLine());
    ASSERT_GE(Events.size(), 3u);
    // The held message and its new contact come after the list's own events.
    EXPECT_EQ(Events[Events.size() - 2], "contact 900");
    EXPECT_EQ(Events.back(), "message 900 Zed early bird  0");

    // A list without a main group still delivers, without adding the sender.
    const std::string noMain = Reply(TRequestType::ContactList,
                                     {{"GroupCount", "1"}, {"GI_0", "1"}, {"GR_0", "0"}, {"ConCount", "0"}});
    // This first list sets a state with groups but no main group. The chat that follows is still
    // held, then delivered by the next list without adding its sender.
    Handle(noMain);
    Events.clear();
    Handle(Peer(901, TPeerMsg::ChatText, "late", "", 0, "Yan"));
    EXPECT_TRUE(Events.empty());
    Handle(noMain);
    EXPECT_EQ(Events.back(), "message 901 Yan late  0");
    EXPECT_EQ(Client->Contacts().FindByID(901), nullptr);
}

TEST_F(CvHandleServerReplyTest, ChatHeldAtLogoffIsStillDelivered) {
    Handle(Peer(902, TPeerMsg::ChatText, "bye", "", 0, "X"));
    EXPECT_TRUE(Events.empty());
    Client->Logoff();
    // Logoff releases a chat held for lack of a list instead of dropping it.
    EXPECT_NE(std::find(Events.begin(), Events.end(), "message 902 X bye  0"), Events.end());
}

} // namespace
