// The buddy tree built from a fuzzed store and a fuzzed contact list. The input is a store file,
// a zero byte, and a list of steps (groups and contacts arriving with any number and any name of
// up to 255 characters, presence changes, contacts going, drops, the offline switch, sorting).
// After every input the tree must agree with itself: each group's "(visible/total)" counts its
// rows, and every merged contact's node carries that contact.
#include "net/CvClient.h"
#include "net/KZXml.h"
#include "settings/uBuddyListExtended.h"
#include "shell/uBuddyTreeView.h"

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

struct TReader {
    std::string_view Data;
    size_t At = 0;
    bool More() const { return At < Data.size(); }
    uint8_t Byte() { return More() ? static_cast<uint8_t>(Data[At++]) : 0; }
    std::string Text() {
        const size_t length = std::min<size_t>(Byte(), Data.size() - std::min(At, Data.size()));
        std::string s(Data.substr(At, length));
        At += length;
        return s;
    }
};

void Check(TBuddyTree& tree, TBuddyListExtended& store) {
    QTreeWidget* view = tree.View();
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        TBuddyNode* top = TBuddyTree::Node(view->topLevelItem(i));
        if (!top)
            std::abort();
        int visible = 0;
        for (int j = 0; j < top->childCount(); ++j)
            if (!top->child(j)->isHidden() && !TBuddyTree::Node(top->child(j))->PendingHidden)
                ++visible;
        if (visible != top->VisibleChildren)
            std::abort();
    }
    for (int i = 0; i < store.Contacts().Count(); ++i) {
        TExtContact* c = store.Contacts().Items(i);
        if (c->TreeNode && static_cast<TBuddyNode*>(c->TreeNode)->Data.Contact != c)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    App();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    TReader steps{split == std::string_view::npos ? std::string_view() : input.substr(split + 1)};

    TCvClient client;
    TBuddyListExtended store;
    {
        TKZXML doc;
        doc.LoadFromText(input.substr(0, split));
        store.LoadFromDocument(doc, 42);
    }
    TBuddyTreeWidget view;
    bool loading = true;
    TBuddyTreeContext context;
    context.Client = &client;
    context.Store = &store;
    context.ContactListLoading = [&loading] { return loading; };
    auto tree = std::make_unique<TBuddyTree>(&view, context);
    tree->RestoreGroups();
    tree->ShowPycRoot(steps.Byte() & 1);

    std::vector<std::unique_ptr<TCvContactGroup>> groups;
    std::vector<std::unique_ptr<TCvContact>> contacts;
    for (int step = 0; steps.More() && step < 2000; ++step) {
        switch (steps.Byte() % 8) {
        case 0: {
            auto g = std::make_unique<TCvContactGroup>();
            g->SetID(static_cast<int8_t>(steps.Byte()));
            g->SetName(steps.Text());
            tree->AddGroupNode(std::to_string(g->ID()), AnsiToWide(g->Name()), g.get(), 1 + steps.Byte() % 3);
            groups.push_back(std::move(g));
            break;
        }
        case 1: {
            auto c = std::make_unique<TCvContact>();
            c->SetID(static_cast<int16_t>(steps.Byte() | steps.Byte() << 8));
            c->SetGroupID(static_cast<int8_t>(steps.Byte()));
            c->SetStatus(static_cast<TCvContactStatus>(steps.Byte()));
            c->SetFlags(steps.Byte() << 4);
            c->SetNickname(AnsiToWide(steps.Text()));
            tree->AddContactNode(std::to_string(c->ID()), 1, c.get());
            contacts.push_back(std::move(c));
            break;
        }
        case 2:
            if (!contacts.empty()) {
                TCvContact& c = *contacts[steps.Byte() % contacts.size()];
                c.SetStatus(static_cast<TCvContactStatus>(steps.Byte()));
                tree->UpdateContactStatus(std::to_string(c.ID()), 1);
            }
            break;
        case 3:
            if (!contacts.empty()) {
                const size_t i = steps.Byte() % contacts.size();
                // The network's object goes: only the node and the links go with it.
                tree->DetachContactNode(std::to_string(contacts[i]->ID()), 1);
                contacts.erase(contacts.begin() + static_cast<long>(i));
            }
            break;
        case 4: {
            QList<QTreeWidgetItem*> all;
            for (QTreeWidgetItemIterator it(&view); *it; ++it)
                all << *it;
            if (all.size() >= 2)
                tree->DropNodes({all[steps.Byte() % all.size()]}, all[steps.Byte() % all.size()]);
            break;
        }
        case 5:
            tree->SetShowOffline(steps.Byte() & 1);
            break;
        case 6:
            loading = false;
            tree->SetSortModes(static_cast<TGroupSortMode>(steps.Byte() & 1),
                               static_cast<TBuddySortMode>(steps.Byte() & 1));
            tree->Sort();
            break;
        default:
            if (!contacts.empty()) {
                const std::string key = std::to_string(contacts[steps.Byte() % contacts.size()]->ID());
                tree->RemoveContactNode(key, 1);
            }
            break;
        }
    }
    loading = false;
    tree->Sort();
    Check(*tree, store);
    tree->Clear();
    for (int i = 0; i < store.Groups().Count(); ++i)
        if (store.Groups().Items(i)->TreeNode)
            std::abort();
    return 0;
}

// Fonts and the platform plug-in keep caches for the life of the program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libQt6\nleak:libglib\n";
}
