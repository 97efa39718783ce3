// The buddy list's rules without a window: pictures, the order of nodes, hint texts, typed names
// and ages; and the avatar loader's queue.
#include "shell/uBuddyTree.h"

#include "net/CvClient.h"
#include "shell/uBuddyTreeView.h"

#include "platform/DateTime.h"
#include "settings/uBuddyListExtended.h"
#include "shell/uAvatarLoader.h"
#include "shell/uQtUiThread.h"
#include "support/Printers.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

int CaseInsensitive(const TBuddyNodeData& a, const TBuddyNodeData& b) {
    auto fold = [](WideString s) {
        for (char16_t& c : s)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c + 32);
        return s;
    };
    return fold(a.Caption).compare(fold(b.Caption));
}

} // namespace

TEST(BuddyTreeRules, StatusPicturesOfTheThreeNetworks) {
    TCvContact contact;
    struct Case {
        TCvContactStatus Status;
        int32_t Own;
        int Image;
    };
    for (const Case& c : {Case{TCvContactStatus::csOffline, 1, 3}, Case{TCvContactStatus::csSenderOff, 1, 1},
                          Case{TCvContactStatus::csSenderOn, 1, 2}, Case{TCvContactStatus::csOnline, 1, 4},
                          Case{TCvContactStatus::csOnShortAway, 1, 5}, Case{TCvContactStatus::csOnAway, 1, 6},
                          Case{TCvContactStatus::csOnDND, 1, 7}, Case{TCvContactStatus::csONInvisible, 1, 8},
                          Case{TCvContactStatus::csONInvisible, 100000, 9},
                          Case{static_cast<TCvContactStatus>(0x80 | 3), 1, 4}}) {
        contact.SetStatus(c.Status);
        EXPECT_EQ(CvContactImage(&contact, c.Own), c.Image) << static_cast<int>(c.Status);
    }
    EXPECT_EQ(CvContactImage(nullptr, 1), 3);
    const std::pair<int, int> icq[] = {{0, 11}, {32, 11}, {1, 12},   {2, 14}, {8193, 14},
                                       {4, 13}, {16, 15}, {256, 16}, {99, 10}};
    for (auto [status, image] : icq)
        EXPECT_EQ(IcqStatusImage(true, status), image) << status;
    EXPECT_EQ(IcqStatusImage(false, 0), 10);
    const std::pair<int, int> msn[] = {{0, 19}, {3, 19}, {1, 21}, {2, 20}, {4, 20},
                                       {5, 23}, {6, 22}, {7, 24}, {9, 18}};
    for (auto [status, image] : msn)
        EXPECT_EQ(MsnStatusImage(true, status), image) << status;
    // ICQ "invisible" is hidden only while the node is new.
    EXPECT_FALSE(IsOfflineImage(16));
    EXPECT_TRUE(IsOfflineImageAtCreation(16));
    EXPECT_EQ(CaptionImage(0), -1);
    EXPECT_EQ(CaptionImage(22), 29);
    EXPECT_EQ(CaptionImage(3), 26);
}

TEST(BuddyTreeRules, TheComparisonIsATotalOrderInEveryMode) {
    TExtContactGroup g1, g2, g3;
    g1.GroupNumber = 1;
    g1.Position = 5;
    g2.GroupNumber = 2;
    g2.Position = 9;
    g3.GroupNumber = 3;
    TExtContact c1(1, "11"), c2(1, "12"), c3(2, "4711"), c4(1, "-5");
    std::vector<TBuddyNodeData> nodes;
    auto add = [&](const char16_t* caption, TBuddyNodeKind kind, int image, TExtContact* c,
                   TExtContactGroup* g) {
        TBuddyNodeData d;
        d.Caption = caption;
        d.Kind = kind;
        d.StatusImage = image;
        d.Contact = c;
        d.Group = g;
        nodes.push_back(d);
    };
    add(u"Work", TBuddyNodeKind::nkCvGroup, 0, nullptr, &g1);
    add(u"friends", TBuddyNodeKind::nkRestoredGroup, 0, nullptr, &g2);
    add(u"Friends", TBuddyNodeKind::nkMsnGroup, 0, nullptr, &g3);
    add(u"PYC-Online", TBuddyNodeKind::nkPycRoot, 0, nullptr, nullptr);
    add(u"bob", TBuddyNodeKind::nkCvBuddy, 4, &c1, nullptr);
    add(u"Bob", TBuddyNodeKind::nkCvBuddy, 3, &c2, nullptr);
    add(u"Bob", TBuddyNodeKind::nkIcqContact, 11, &c3, nullptr);
    add(u"Sender", TBuddyNodeKind::nkCvContact, 2, &c4, nullptr); // the kind the old order left unordered
    for (auto groups : {TGroupSortMode::gsAlphabetic, TGroupSortMode::gsCustom})
        for (auto buddies : {TBuddySortMode::bsAlphabetic, TBuddySortMode::bsStatus})
            for (size_t i = 0; i < nodes.size(); ++i)
                for (size_t j = 0; j < nodes.size(); ++j) {
                    const int ab = Sign(CompareNodes(nodes[i], nodes[j], groups, buddies, CaseInsensitive));
                    const int ba = Sign(CompareNodes(nodes[j], nodes[i], groups, buddies, CaseInsensitive));
                    EXPECT_EQ(ab, -ba) << i << " " << j;
                    EXPECT_EQ(ab == 0, i == j) << i << " " << j;
                    for (size_t k = 0; k < nodes.size(); ++k)
                        if (ab < 0 && CompareNodes(nodes[j], nodes[k], groups, buddies, CaseInsensitive) < 0)
                            EXPECT_LT(CompareNodes(nodes[i], nodes[k], groups, buddies, CaseInsensitive), 0);
                }
    // Custom: groups by descending position; status: contacts by descending picture.
    EXPECT_LT(CompareNodes(nodes[0], nodes[2], TGroupSortMode::gsCustom, TBuddySortMode::bsAlphabetic,
                           CaseInsensitive),
              0);
    EXPECT_GT(CompareNodes(nodes[0], nodes[2], TGroupSortMode::gsAlphabetic, TBuddySortMode::bsAlphabetic,
                           CaseInsensitive),
              0);
    EXPECT_LT(CompareNodes(nodes[6], nodes[4], TGroupSortMode::gsAlphabetic, TBuddySortMode::bsStatus,
                           CaseInsensitive),
              0);
    EXPECT_LT(CompareNodes(nodes[4], nodes[5], TGroupSortMode::gsAlphabetic, TBuddySortMode::bsStatus,
                           CaseInsensitive),
              0);
}

TEST(BuddyTreeRules, CaptionsHintsTypedTextAndAges) {
    TBuddyNodeData group;
    group.Caption = u"Friends";
    group.Kind = TBuddyNodeKind::nkCvGroup;
    EXPECT_EQ(NodeText(group, 2, 5), u"Friends (2/5)");
    group.Kind = TBuddyNodeKind::nkPycRoot;
    EXPECT_EQ(NodeText(group, 2, 5), u"Friends (5)");

    TExtContact sender(1, "-42"), msn(3, "zoe@example.org"), odd(7, "x");
    sender.DisplayName = u"Sandy";
    msn.DisplayName = u"Zoe";
    TBuddyNodeData node;
    node.Kind = TBuddyNodeKind::nkCvContact;
    node.StatusImage = 2;
    node.Contact = &sender;
    EXPECT_EQ(HintLine1(node), u"Sandy (v42)");
    node.Contact = &msn;
    EXPECT_EQ(HintLine1(node), u"Zoe (zoe@example.org)");
    node.Contact = &odd;
    EXPECT_EQ(HintLine1(node), u"Error wrong/invalid contact type");
    const TStatusCaptions captions{u"Online", u"Short away", u"Away", u"Busy", u"Offline"};
    const std::pair<int, const char16_t*> lines[] = {{4, u"Online - gone"},
                                                     {23, u"Short away(On phone) - gone"},
                                                     {22, u"Away(Out for lunch) - gone"},
                                                     {15, u"Busy - gone"},
                                                     {3, u"Offline - gone"},
                                                     {17, u""}};
    for (auto [image, text] : lines) {
        node.StatusImage = image;
        EXPECT_EQ(HintLine2(node, captions, u"gone"), text) << image;
    }

    EXPECT_EQ(CleanTypedText(u"  Bob\r\n the\tBuilder\u2028 "), u"Bob theBuilder");
    const std::pair<const char*, int32_t> numbers[] = {{"200017", 200017}, {" 7 ", 7},       {"0", 0},
                                                       {"-5", 0},          {"12ab", 0},      {"", 0},
                                                       {"99999999999", 0}, {"2147483648", 0}};
    for (auto [text, number] : numbers)
        EXPECT_EQ(ParseColvaneNumber(text), number) << text;

    // Born on the 25th: one year younger on the 20th of that month than on the 26th.
    const TDateTime birthday = EncodeDate(1990, 6, 25);
    EXPECT_EQ(AgeInYears(birthday, EncodeDate(2024, 6, 20)), 33);
    EXPECT_EQ(AgeInYears(birthday, EncodeDate(2024, 6, 26)), 34);
    EXPECT_EQ(AgeInYears(birthday, EncodeDate(2024, 6, 25)), 34);
    EXPECT_EQ(AgeInYears(0, EncodeDate(2024, 6, 25)), -1);
}

TEST(AvatarLoader, EachNumberIsFetchedOnceAndResultsReachTheUserInterfaceThread) {
    std::atomic<int> fetches{0};
    std::vector<std::pair<int32_t, std::string>> delivered;
    std::thread::id deliveredOn;
    TAvatarLoader loader(
        [&](int32_t number) {
            ++fetches;
            return number % 2 == 0 ? "cv_avatar_" + std::to_string(number) + ".png" : std::string();
        },
        [&](int32_t number, const std::string& file) {
            delivered.emplace_back(number, file);
            deliveredOn = std::this_thread::get_id();
        });
    for (int round = 0; round < 5; ++round)
        for (int32_t number = 1; number <= 10; ++number)
            loader.Queue(number);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return delivered.size() == 5; }, 10000, 10));
    QCoreApplication::processEvents();
    EXPECT_EQ(fetches.load(), 10); // broken or missing pictures are not asked for again
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
    loader.Queue(3);
    loader.Queue(4);
    // A new number queued behind them: the one thread fetches in order, so once its picture is
    // delivered, fetches of 3 or 4 would have been counted.
    loader.Queue(12);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return delivered.size() == 6; }, 10000, 10));
    EXPECT_EQ(fetches.load(), 11);
    loader.Reset(); // a new login asks again
    loader.Queue(3);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return fetches.load() == 12; }, 10000, 10));
    EXPECT_TRUE(loader.Stop(3000));
}

TEST(AvatarLoader, StoppingWaitsABoundedTimeForAFetchThatHangs) {
    // The hanging fetch outlives the loader and may outlive this test: it touches only flags it
    // shares, never a local of the test.
    struct TFlags {
        std::atomic<bool> Started{false};
        std::atomic<bool> Release{false};
        std::atomic<bool> Returned{false};
    };
    const auto flags = std::make_shared<TFlags>();
    auto loader = std::make_unique<TAvatarLoader>(
        [flags](int32_t) {
            flags->Started = true;
            while (!flags->Release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            flags->Returned = true;
            return std::string();
        },
        [](int32_t, const std::string&) {});
    loader->Queue(1);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return flags->Started.load(); }, 10000, 10));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(loader->Stop(200));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    loader.reset();
    flags->Release = true; // the thread ends on its own, with its own state
    EXPECT_TRUE(ProcessMessagesUntil([&] { return flags->Returned.load(); }, 10000, 10));
}

TEST(BuddyTreeScale, TenThousandContactsWithOddNamesAndUnknownGroupsBuild) {
    TCvClient client;
    TBuddyListExtended store;
    TBuddyTreeWidget view;
    bool loading = true;
    TBuddyTreeContext context;
    context.Client = &client;
    context.Store = &store;
    context.ContactListLoading = [&loading] { return loading; };
    TBuddyTree tree(&view, context);
    tree.ShowPycRoot(true);
    std::vector<std::unique_ptr<TCvContactGroup>> groups;
    for (int g = 0; g < 20; ++g) {
        groups.push_back(std::make_unique<TCvContactGroup>());
        groups.back()->SetID(g + 1);
        groups.back()->SetName(g % 5 == 0 ? std::string() : std::string(255, static_cast<char>('a' + g)));
        tree.AddGroupNode(std::to_string(g + 1), AnsiToWide(groups.back()->Name()), groups.back().get(), 1);
    }
    std::vector<std::unique_ptr<TCvContact>> contacts;
    for (int c = 0; c < 10000; ++c) {
        auto contact = std::make_unique<TCvContact>();
        contact->SetID(c % 7 == 0 ? -c : 500000 + c);
        contact->SetGroupID(c % 3 == 0 ? 9999 : 1 + c % 20); // a third in groups nobody sent
        contact->SetNickname(c % 2 ? WideString() : WideString(255, u'x'));
        contact->SetStatus(static_cast<TCvContactStatus>(c % 8));
        contact->SetFlag(CvContactFlag::StoredOnServer, c % 11 != 0);
        tree.AddContactNode(std::to_string(contact->ID()), 1, contact.get());
        contacts.push_back(std::move(contact));
    }
    loading = false;
    tree.Sort();
    int rows = 0;
    for (int i = 0; i < view.topLevelItemCount(); ++i) {
        TBuddyNode* top = TBuddyTree::Node(view.topLevelItem(i));
        int visible = 0;
        for (int j = 0; j < top->childCount(); ++j)
            visible += top->child(j)->isHidden() ? 0 : 1;
        EXPECT_EQ(visible, top->VisibleChildren);
        rows += top->childCount();
    }
    EXPECT_GT(rows, 5000);
    EXPECT_EQ(store.Contacts().Count(), 10000);
    // Buddies of unknown groups have no node; every node belongs to its merged contact.
    for (int i = 0; i < store.Contacts().Count(); ++i)
        if (auto* node = static_cast<TBuddyNode*>(store.Contacts().Items(i)->TreeNode))
            EXPECT_EQ(node->Data.Contact, store.Contacts().Items(i));
    tree.Clear();
}
