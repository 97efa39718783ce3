// The buddy tree at scale, each figure beside a bare QTreeWidget in the same run:
// - 5000 contacts in 50 groups from the first group event to the sorted, painted tree, beside a
//   bare QTreeWidget filled with the same 5000 captions in 50 top-level items, sorted and painted;
// - one presence change among N contacts (the node's picture, the group's "(visible/total)" and
//   the repaint it asks for; under "status" sorting the group is sorted again once per burst,
//   700 ms later), beside changing one bare item's text among the same number of items.
//   QT_QPA_PLATFORM=offscreen bench_BuddyTree
#include "net/CvClient.h"
#include "settings/uBuddyListExtended.h"
#include "shell/uBuddyTreeView.h"

#include <QApplication>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

constexpr int kGroups = 50;

struct TFixture {
    TCvClient Client;
    TBuddyListExtended Store; // nothing loaded: saving writes no file
    std::vector<std::unique_ptr<TCvContactGroup>> Groups;
    std::vector<std::unique_ptr<TCvContact>> Contacts;
    std::unique_ptr<TBuddyTreeWidget> View;
    std::unique_ptr<TBuddyTree> Tree;
    bool Loading = false;

    explicit TFixture(int contacts) {
        for (int g = 0; g < kGroups; ++g) {
            auto group = std::make_unique<TCvContactGroup>();
            group->SetID(1000 + g);
            group->SetName("Group " + std::to_string(g));
            Groups.push_back(std::move(group));
        }
        for (int c = 0; c < contacts; ++c) {
            auto contact = std::make_unique<TCvContact>();
            contact->SetID(300000 + c);
            contact->SetNickname(AnsiToWide("Buddy " + std::to_string((c * 7919) % contacts)));
            contact->SetGroupID(1000 + c % kGroups);
            contact->SetStatus(c % 3 == 0 ? TCvContactStatus::csOnline : TCvContactStatus::csOffline);
            Contacts.push_back(std::move(contact));
        }
    }
    void Build(bool statusSort) {
        Store.Clear();
        View = std::make_unique<TBuddyTreeWidget>();
        View->resize(300, 700);
        View->show();
        TBuddyTreeContext context;
        context.Client = &Client;
        context.Store = &Store;
        // As at login: nodes arrive while the list loads, then the list is complete and sorted.
        Loading = true;
        context.ContactListLoading = [this] { return Loading; };
        Tree = std::make_unique<TBuddyTree>(View.get(), context);
        Tree->SetSortModes(TGroupSortMode::gsAlphabetic,
                           statusSort ? TBuddySortMode::bsStatus : TBuddySortMode::bsAlphabetic);
        for (auto& g : Groups)
            Tree->AddGroupNode(std::to_string(g->ID()), AnsiToWide(g->Name()), g.get(), 1);
        for (auto& c : Contacts)
            Tree->AddContactNode(std::to_string(c->ID()), 1, c.get());
        Loading = false;
        Tree->Sort();
        View->viewport()->repaint();
    }
    void Tear() {
        Tree->Clear();
        Tree.reset();
        View.reset();
    }
};

void BM_BuddyTreeFromContactList(benchmark::State& state) {
    TFixture f(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        f.Build(false);
        state.PauseTiming();
        f.Tear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuddyTreeFromContactList)->Arg(5000)->Unit(benchmark::kMillisecond);

// The bare widget the tree is measured against: shown, with the same expanded groups.
std::vector<QTreeWidgetItem*> ShowBareTree(QTreeWidget& view) {
    view.setColumnCount(3);
    view.resize(300, 700);
    view.show();
    std::vector<QTreeWidgetItem*> groups;
    for (int g = 0; g < kGroups; ++g) {
        auto* group = new QTreeWidgetItem(&view, {QStringLiteral("Group %1").arg(g)});
        group->setExpanded(true);
        groups.push_back(group);
    }
    return groups;
}

void BM_BareTreeWidgetFilled(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<QString> captions;
    for (int c = 0; c < count; ++c)
        captions.push_back(QStringLiteral("Buddy %1").arg((c * 7919) % count));
    for (auto _ : state) {
        QTreeWidget view;
        const std::vector<QTreeWidgetItem*> groups = ShowBareTree(view);
        for (int c = 0; c < count; ++c)
            new QTreeWidgetItem(groups[static_cast<size_t>(c % kGroups)], {captions[static_cast<size_t>(c)]});
        view.sortItems(0, Qt::AscendingOrder);
        view.viewport()->repaint();
        state.PauseTiming();
        view.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareTreeWidgetFilled)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_BuddyTreePresenceChange(benchmark::State& state) {
    TFixture f(static_cast<int>(state.range(0)));
    f.Build(state.range(1) != 0);
    TCvContact& contact = *f.Contacts[0]; // online, in view near the top
    const std::string key = std::to_string(contact.ID());
    bool online = true;
    for (auto _ : state) {
        online = !online;
        contact.SetStatus(online ? TCvContactStatus::csOnline : TCvContactStatus::csOnAway);
        benchmark::DoNotOptimize(f.Tree->UpdateContactStatus(key, 1));
        QCoreApplication::processEvents();
    }
    f.Tear();
}
BENCHMARK(BM_BuddyTreePresenceChange)
    ->ArgsProduct({{500, 5000}, {0, 1}})
    ->ArgNames({"contacts", "statusSort"})
    ->Unit(benchmark::kMicrosecond);

void BM_BareItemTextChange(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    QTreeWidget view;
    const std::vector<QTreeWidgetItem*> groups = ShowBareTree(view);
    QTreeWidgetItem* first = nullptr;
    for (int c = 0; c < count; ++c) {
        auto* item = new QTreeWidgetItem(groups[static_cast<size_t>(c % kGroups)],
                                         {QStringLiteral("Buddy %1").arg(c)});
        if (!first)
            first = item;
    }
    view.viewport()->repaint();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        first->setText(0, flip ? QStringLiteral("Buddy X") : QStringLiteral("Buddy 0"));
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_BareItemTextChange)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
