/*
 * Tests the per-account extended contact store, which keeps groups and contacts in one XML file
 * with one account section per user ID. Load(id) reads only that ID's section, and Save writes it
 * back while keeping every other section. The tests that touch the file first create a
 * TempDataFolder, so the store's file lives in a fresh folder, and they seed that file with
 * hand-written XML. Fill builds a known store. Describe prints a store as text, and SectionText
 * re-serialises one section, so round trips, foreign roots, reading rules, concurrent saves and
 * backups can all be compared as plain strings.
 */
#include "settings/uBuddyListExtended.h"

#include "TempDataFolder.h"
#include "net/KZXml.h"
#include "platform/FileUtil.h"
#include "settings/uSettings.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The XML declaration that is put in front of the hand-written files so they start the way a store
// file does.
const std::string Decl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

// The subtree of an element as the writer puts it, to compare sections.
std::string SectionText(const std::string& fileText, const std::string& id) {
    TKZXML doc;
    doc.LoadFromText(fileText);
    const TXmlNode* account = doc.Root()->Children().FindWithParam("account", "id", id);
    if (!account)
        return "<none>";
    TKZXML one;
    // A lambda cannot name itself, so the recursion goes through std::function. Each node copies
    // its name, value and attributes in order, then its children through AddChild({}).
    std::function<void(TXmlNode*, const TXmlNode*)> copy = [&](TXmlNode* to, const TXmlNode* from) {
        to->SetName(from->Name());
        to->SetValue(from->Value());
        for (const TXmlNodeParam& p : from->Params())
            to->Params().AddParam(p.Name(), p.Value());
        for (const TXmlNode* child : from->Children())
            copy(to->AddChild({}), child);
    };
    // The account element becomes the new document's root, so only its subtree is written out.
    copy(one.Root(), account);
    return one.SaveToText();
}

// The result of ReadWholeFile is ignored, so a missing file reads as an empty string.
std::string FileText() {
    std::string text;
    ReadWholeFile(TBuddyListExtended::FileName(), text);
    return text;
}

void Fill(TBuddyListExtended& store) {
    TExtContactGroup* friends = store.Groups().Add(std::make_unique<TExtContactGroup>());
    friends->GroupNumber = store.Groups().NextGroupNumber();
    // The name holds a non-ASCII byte, an ampersand and quotes, so writing and reading back must
    // escape them and keep them byte-exact.
    friends->Name = "Fr\xE8res & \"amis\"";
    friends->Position = 2;
    friends->AddMember(1, "17");
    friends->AddMember(3, "{9F3A-msn-group}");
    TExtContactGroup* work = store.Groups().Add(std::make_unique<TExtContactGroup>());
    work->GroupNumber = store.Groups().NextGroupNumber();
    work->Name = "Work";
    work->AddMember(2, "4711");

    TExtContact* anna = store.Contacts().Add(std::make_unique<TExtContact>(1, "100234"));
    anna->GroupNumber = friends->GroupNumber;
    // Angle brackets and an ampersand in a wide display name must survive the XML round trip.
    anna->DisplayName = u"Anna M\u00fcller <A&B>";
    anna->History = true;
    anna->OwnFont = std::make_unique<TChatFont>();
    anna->OwnFont->Name = "Arial";
    anna->OwnFont->Size = 10;
    anna->OwnFont->SetStyleText("1010");
    anna->OwnFont->Color = clRed;
    anna->UserFont = std::make_unique<TChatFont>(true);
    anna->UserFont->Color = 0x00123456;
    anna->Background = std::make_unique<TChatBackground>();
    anna->Background->ImageFile = "sky.jpg";
    anna->Background->Alignment = 3;
    anna->AvatarFile = "a_100234.jpg";
    anna->AvatarChecksum = "abc";

    TExtContact* bob = store.Contacts().Add(std::make_unique<TExtContact>(3, "bob@example.com"));
    bob->GroupNumber = friends->GroupNumber;
    bob->DisplayName = u"Bob";
    TExtContact* icq = store.Contacts().Add(std::make_unique<TExtContact>(2, "4711"));
    icq->GroupNumber = work->GroupNumber;
    icq->DisplayName = u"Carol";
    // Sitting under the pay-chat node: not saved.
    TExtContact* sender = store.Contacts().Add(std::make_unique<TExtContact>(1, "-5"));
    sender->GroupNumber = work->GroupNumber;
    sender->InGroup = false;
}

// Prints a header with the account ID and HighestGroupNumber, then one line per group with its
// members, then one line per contact. The font, background and avatar parts are added only when
// they are present. Two stores with equal text hold the same saved content.
std::string Describe(TBuddyListExtended& store) {
    std::string s = "#" + std::to_string(store.AccountID()) + " next " +
                    std::to_string(store.Groups().HighestGroupNumber()) + "\n";
    for (int i = 0; i < store.Groups().Count(); ++i) {
        const TExtContactGroup* g = store.Groups().Items(i);
        s += "group " + std::to_string(g->GroupNumber) + " " + g->Name + " @" + std::to_string(g->Position);
        for (const std::string& m : g->Members)
            s += " [" + m + "]";
        s += "\n";
    }
    for (int i = 0; i < store.Contacts().Count(); ++i) {
        const TExtContact* c = store.Contacts().Items(i);
        s += "contact " + std::to_string(c->NetworkType) + ":" + c->Key + " in " +
             std::to_string(c->GroupNumber) + " '" + WideToAnsi(c->DisplayName) + "' h" +
             (c->History ? "1" : "0");
        if (c->OwnFont)
            s += " own(" + c->OwnFont->Name + "," + std::to_string(c->OwnFont->Size) + "," +
                 c->OwnFont->StyleText() + "," + ColorToString(c->OwnFont->Color) + ")";
        if (c->UserFont)
            s += " user(" + c->UserFont->Name + "," + ColorToString(c->UserFont->Color) + ")";
        if (c->Background)
            s += " bg(" + ColorToString(c->Background->Color) + "," + c->Background->ImageFile + "," +
                 std::to_string(c->Background->Alignment) + ")";
        if (!c->AvatarFile.empty())
            s += " avatar(" + c->AvatarFile + "," + c->AvatarChecksum + ")";
        s += "\n";
    }
    return s;
}

} // namespace

TEST(BuddyListExtended, SavedStoreLoadsBackTheSame) {
    TempDataFolder dir;
    TBuddyListExtended store;
    // Loading when no file exists gives an empty store.
    store.Load(42);
    EXPECT_EQ(store.Groups().Count(), 0);
    Fill(store);
    ASSERT_TRUE(store.Save());

    TBuddyListExtended back;
    back.Load(42);
    TExtContact* sender = store.Contacts().Find("-5", 1);
    store.Contacts().Remove(sender);
    EXPECT_EQ(Describe(back), Describe(store));
    EXPECT_EQ(back.Contacts().Find("100234", 1)->DisplayName, u"Anna M\u00fcller <A&B>");
    // Find matches the key case-sensitively, so the upper-cased address finds nothing.
    EXPECT_EQ(back.Contacts().Find("BOB@example.com", 3), nullptr);
    // FindByName matches "WORK" to the group named "Work", regardless of case.
    EXPECT_EQ(back.Groups().FindByName("WORK")->FirstMemberKey(2), "4711");
    EXPECT_EQ(back.Groups().FindByMember(3, "{9F3A-msn-group}"), back.Groups().Items(0));
    // NetworkTypes gathers the types of the group's members, here 1 and 3.
    EXPECT_EQ(back.Groups().Items(0)->NetworkTypes(), (std::set<TExtNetworkType>{1, 3}));
    EXPECT_EQ(back.Groups().NextGroupNumber(), 3);
}

TEST(BuddyListExtended, KeepsOtherUsersSectionsAndRenamesAForeignRoot) {
    TempDataFolder dir;
    const std::string other = "<account id=\"7\"><group internal_id=\"1\" name=\"Old\" position=\"-1\">"
                              "<contact ident=\"9\" type=\"1\" alias=\"Nine\" history=\"0\"></contact>"
                              "</group></account>";
    ASSERT_TRUE(
        WriteFileAtomic(TBuddyListExtended::FileName(), Decl + "<something>" + other +
                                                            "<account id=\"42\"><group internal_id=\"1\" "
                                                            "name=\"Gone\"></group></account>"
                                                            "<extra a=\"1\"></extra></something>"));
    // The other user's section is taken in writer form before the save, so it can be compared
    // afterwards.
    const std::string before = SectionText(FileText(), "7");

    TBuddyListExtended store;
    store.Load(42);
    EXPECT_EQ(store.Groups().Count(), 0); // not a store file
    Fill(store);
    ASSERT_TRUE(store.Save());

    const std::string after = FileText();
    // After the save, the foreign root is renamed to cv_contact_addon. Account 7 stays first, the
    // unknown extra element is kept, and the old section for 42 (group "Gone") is replaced.
    EXPECT_EQ(after.find("<something>"), std::string::npos);
    EXPECT_NE(after.find("<cv_contact_addon><account id=\"7\">"), std::string::npos);
    EXPECT_NE(after.find("<extra a=\"1\"></extra>"), std::string::npos);
    EXPECT_EQ(after.find("Gone"), std::string::npos);
    EXPECT_EQ(SectionText(after, "7"), before);

    // Logging off and on as the other user shows only that user's store.
    store.Clear();
    // Clear resets the account ID to 0 as well as the contents.
    EXPECT_EQ(store.AccountID(), 0);
    store.Load(7);
    EXPECT_EQ(Describe(store), "#7 next 1\ngroup 1 Old @-1\ncontact 1:9 in 1 'Nine' h0\n");
    // Save returns false on a store that was never loaded, and writes nothing.
    EXPECT_FALSE(TBuddyListExtended().Save()); // nothing loaded, nothing written
}

// Groups without a numeric internal_id or without a name are dropped together with their contacts.
// Group idents of type 0 or with an empty server ident are dropped, and duplicate idents merge
// into one "1|11". Contacts with an empty ident, type 0 or no type are dropped. The second 1:4
// merges into the first, which keeps group 5 and the alias "Four" but ends with history on, set
// only by the duplicate. 2:4 is another network, so it stays. A contact without an alias shows its
// key as the display name.
TEST(BuddyListExtended, ReadingDropsIncompleteEntriesAndMergesDuplicates) {
    TempDataFolder dir;
    const std::string body =
        "<cv_contact_addon><account id=\"42\">"
        "<group name=\"NoId\"><contact ident=\"1\" type=\"1\"/></group>"
        "<group internal_id=\"x\" name=\"BadId\"><contact ident=\"2\" type=\"1\"/></group>"
        "<group internal_id=\"9\"><contact ident=\"3\" type=\"1\"/></group>"
        "<group internal_id=\"5\" name=\"First\">"
        "<group_ident type=\"0\" server_ident=\"a\"/><group_ident type=\"1\" server_ident=\"\"/>"
        "<group_ident type=\"1\" server_ident=\"11\"/><group_ident type=\"1\" server_ident=\"11\"/>"
        "<contact ident=\"4\" type=\"1\" alias=\"Four\"/>"
        "<contact ident=\"\" type=\"1\"/><contact ident=\"5\" type=\"0\"/><contact ident=\"6\"/>"
        "<contact ident=\"7\" type=\"3\"><my_font size=\"9\"/><background color=\"clRed\"/>"
        "<avatar file=\"f\"/></contact>"
        "<contact ident=\"8\" type=\"1\"><background color=\"clWhite\" image_file=\"\" "
        "image_alignment=\"2\"/>"
        "</contact>"
        "</group>"
        "<group internal_id=\"2\" name=\"Second\">"
        "<contact ident=\"4\" type=\"1\" alias=\"Again\" history=\"1\"/>"
        "<contact ident=\"4\" type=\"2\"/>"
        "</group></account></cv_contact_addon>";
    ASSERT_TRUE(WriteFileAtomic(TBuddyListExtended::FileName(), Decl + body));
    TBuddyListExtended store;
    store.Load(42);
    // A font without a name ends the reading of that contact; a background equal to the
    // account's default is not the contact's own.
    EXPECT_EQ(Describe(store), "#42 next 5\n"
                               "group 5 First @-1 [1|11]\n"
                               "group 2 Second @-1\n"
                               "contact 1:4 in 5 'Four' h1\n"
                               "contact 3:7 in 5 '7' h0\n"
                               "contact 1:8 in 5 '8' h0\n"
                               "contact 2:4 in 2 '4' h0\n");
    // HighestGroupNumber is 5 from the groups read, so NextGroupNumber gives 6. The group order in
    // the file (5 before 2) is kept.
    EXPECT_EQ(store.Groups().NextGroupNumber(), 6);
}

TEST(BuddyListExtended, HistoryIsOnForNewContactsAndAsStoredForOthers) {
    TempDataFolder dir;
    // A contact made in code starts with history on. When a contact is read from the file, a
    // missing history attribute means off (key "2").
    EXPECT_TRUE(TExtContact(2, "4711").History);
    const std::string body = "<cv_contact_addon><account id=\"42\"><group internal_id=\"1\" name=\"G\">"
                             "<contact ident=\"1\" type=\"1\" history=\"0\"/>"
                             "<contact ident=\"2\" type=\"1\"/>"
                             "<contact ident=\"3\" type=\"1\" history=\"1\"/>"
                             "</group></account></cv_contact_addon>";
    ASSERT_TRUE(WriteFileAtomic(TBuddyListExtended::FileName(), Decl + body));
    TBuddyListExtended store;
    store.Load(42);
    for (const auto& [key, history] : {std::pair{"1", false}, std::pair{"2", false}, std::pair{"3", true}})
        EXPECT_EQ(store.Contacts().Find(key, 1)->History, history) << key;
}

TEST(BuddyListExtended, BackgroundsEqualToTheAccountDefaultAreNotStored) {
    TempDataFolder dir;
    TSettings settings;
    TAccount* account = settings.Accounts().Items(settings.Accounts().Add(std::make_unique<TAccount>()));
    account->Background.Color = clYellow;
    SetCurrentSettings(&settings);
    settings.SetCurrentAccount(account);

    TBuddyListExtended store;
    store.Load(42);
    TExtContact* c = store.Contacts().Add(std::make_unique<TExtContact>(1, "5"));
    c->Background = std::make_unique<TChatBackground>(); // a copy of the account's default
    TExtContact* d = store.Contacts().Add(std::make_unique<TExtContact>(1, "6"));
    d->Background = std::make_unique<TChatBackground>();
    d->Background->Color = clWhite;
    TExtContactGroup* g = store.Groups().Add(std::make_unique<TExtContactGroup>());
    // The chained assignment gives the group and both contacts the same number.
    g->GroupNumber = c->GroupNumber = d->GroupNumber = store.Groups().NextGroupNumber();
    ASSERT_TRUE(store.Save());
    SetCurrentSettings(nullptr);

    const std::string text = FileText();
    // A background equal to the account default is not written, so clYellow never appears, while
    // the white one is written in full.
    EXPECT_EQ(text.find("clYellow"), std::string::npos);
    EXPECT_NE(text.find("<background color=\"clWhite\""), std::string::npos);
}

TEST(BuddyListExtended, SavesFromTwoThreadsDoNotInterleave) {
    TempDataFolder dir;
    // The section for account 7 must survive all fifty rewrites.
    ASSERT_TRUE(WriteFileAtomic(TBuddyListExtended::FileName(),
                                Decl + "<cv_contact_addon><account id=\"7\"></account></cv_contact_addon>"));
    TBuddyListExtended store;
    store.Load(42);
    Fill(store);
    auto saveMany = [&] {
        for (int i = 0; i < 25; ++i)
            EXPECT_TRUE(store.Save());
    };
    std::thread avatarLoader(saveMany);
    saveMany();
    avatarLoader.join();

    TBuddyListExtended back;
    back.Load(42);
    // Three contacts come back because the contact that is not in its group is never saved.
    EXPECT_EQ(back.Contacts().Count(), 3);
    EXPECT_NE(FileText().find("<account id=\"7\">"), std::string::npos);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    EXPECT_EQ(files, 1); // no temporary file left behind
}

// A file without the declaration is not read as a store. Save copies it to BackupFileName before
// replacing it, and the copy is byte-identical.
TEST(BuddyListExtended, AnUnreadableFileIsKeptBeforeItIsReplaced) {
    TempDataFolder dir;
    ASSERT_TRUE(
        WriteFileAtomic(TBuddyListExtended::FileName(), "<account id=\"7\">no declaration</account>"));
    TBuddyListExtended store;
    store.Load(42);
    Fill(store);
    ASSERT_TRUE(store.Save());
    std::string kept;
    ASSERT_TRUE(ReadWholeFile(store.BackupFileName(), kept));
    EXPECT_EQ(kept, "<account id=\"7\">no declaration</account>");
}

// Find returns the first match in the order contacts were added. Add sets Owner, Remove works by
// pointer and Delete by index.
TEST(BuddyListExtended, ContactListFindsTheFirstOfANetworkAndKey) {
    TBuddyListExtended store;
    TExtContactList& list = store.Contacts();
    TExtContact* first = list.Add(std::make_unique<TExtContact>(1, "5"));
    TExtContact* second = list.Add(std::make_unique<TExtContact>(1, "5"));
    TExtContact* icq = list.Add(std::make_unique<TExtContact>(2, "5"));
    EXPECT_EQ(list.Find("5", 1), first);
    EXPECT_EQ(list.Find("5", 2), icq);
    EXPECT_EQ(first->Owner(), &list);
    list.Remove(first);
    EXPECT_EQ(list.Find("5", 1), second);
    list.Delete(list.IndexOf(second));
    EXPECT_EQ(list.Find("5", 1), nullptr);
    EXPECT_EQ(list.Count(), 1);
    list.Clear();
    EXPECT_EQ(list.Find("5", 2), nullptr);
}
