// The history viewer: rows and colours, one viewer per partner, following the file, copying,
// deleting rows byte for byte with the chat's writer closed around it, and deleting all.
#include "chat/f_ViewHistory.h"

#include "chat/uChatTexts.h"
#include "chat/uChatWritter.h"
#include "platform/FileUtil.h"
#include "support/TempFolder.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

class ViewHistoryFixture : public testing::Test {
protected:
    void SetUp() override {
        ChatTexts().Information = [this](QWidget*, const QString& text) { Notices.push_back(text); };
    }
    void TearDown() override {
        for (QPointer<TfrmViewHistory>& viewer : Viewers)
            delete viewer.data();
        ChatTexts() = TChatTexts();
    }

    std::string File(int network, const std::string& ident) const {
        return HistoryFilePath(Folder, network, ident);
    }
    void Append(const std::string& file, const std::string& data) const {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << data;
    }
    static std::string Contents(const std::string& file) {
        std::string data;
        ReadWholeFile(file, data);
        return data;
    }
    TfrmViewHistory* Show(int network, const std::string& ident, const std::string& name = "Anna") {
        TfrmViewHistory* viewer = ShowHistory(Folder, network, ident, name, "Max", nullptr);
        if (viewer)
            Viewers.emplace_back(viewer);
        return viewer;
    }
    static void Select(TfrmViewHistory& viewer, std::initializer_list<int> rows) {
        QItemSelectionModel* selection = viewer.lv_History->selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(viewer.lv_History->model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    static QString Cell(TfrmViewHistory& viewer, int row, int column, int role = Qt::DisplayRole) {
        return viewer.lv_History->model()->index(row, column).data(role).toString();
    }

    TTempFolder Temp{"history"};
    const std::string Folder = Temp.Path();
    std::vector<QString> Notices;
    std::vector<QPointer<TfrmViewHistory>> Viewers;
};

TEST_F(ViewHistoryFixture, ShowsRowsWithOwnRowsInPaleBlue) {
    Append(File(1, "42"), "01.02.2024 10:00:00\tMax\t\thello\r\n"
                          "skipped line\r\n"
                          "01.02.2024 10:00:05\tAnna\t\t<b>hi</b>\r\n"
                          "01.02.2024 10:00:09\tMax Power\t\t" +
                              std::string(5000, 'x') + "\r\n");
    TfrmViewHistory* viewer = Show(1, "42", "Anna <i>");
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("History of Anna <i>:"));
    ASSERT_EQ(viewer->lv_History->model()->rowCount(), 3);
    EXPECT_EQ(Cell(*viewer, 0, 0), QStringLiteral("01.02.2024 10:00:00"));
    EXPECT_EQ(Cell(*viewer, 1, 1), QStringLiteral("Anna"));
    EXPECT_EQ(Cell(*viewer, 1, 2), QStringLiteral("<b>hi</b>"));
    EXPECT_EQ(Cell(*viewer, 2, 2).size(), 4096);
    const auto background = [&](int row) {
        return viewer->lv_History->model()->index(row, 1).data(Qt::BackgroundRole).value<QColor>();
    };
    EXPECT_EQ(background(0), QColor(0xDD, 0xDE, 0xFB));
    EXPECT_EQ(background(1), QColor(Qt::white));
    EXPECT_EQ(background(2), QColor(Qt::white)); // "Max Power" is not "Max"
    EXPECT_GE(viewer->lv_History->horizontalHeader()->sectionSize(0), 120);
    EXPECT_GT(viewer->lv_History->horizontalHeader()->sectionSize(0),
              viewer->lv_History->fontMetrics().horizontalAdvance(Cell(*viewer, 0, 0)));
    EXPECT_EQ(viewer->lv_History->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Text"));
}

TEST_F(ViewHistoryFixture, OneViewerPerPartnerAndNotFoundMessage) {
    EXPECT_EQ(Show(1, "7"), nullptr);
    ASSERT_EQ(Notices.size(), 1u);
    EXPECT_EQ(Notices[0], QStringLiteral("Chat-History-Datei nicht gefunden!"));

    Append(File(1, "7"), "t\tA\t\tone\r\n");
    Append(File(2, "7"), "t\tA\t\tone\r\nt\tB\t\ttwo\r\n");
    TfrmViewHistory* colvane = Show(1, "7");
    TfrmViewHistory* icq = Show(2, "7");
    ASSERT_TRUE(colvane && icq);
    EXPECT_NE(colvane, icq);
    EXPECT_EQ(TfrmViewHistory::Find(2, "7"), icq);
    Append(File(1, "7"), "t\tA\t\tagain\r\n");
    EXPECT_EQ(Show(1, "7"), colvane); // opened again: the same window, read from the start
    EXPECT_EQ(colvane->lv_History->model()->rowCount(), 2);
    colvane->close();
    QApplication::processEvents();
    EXPECT_EQ(TfrmViewHistory::Find(1, "7"), nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ViewHistoryFixture, AutomaticUpdateShowsAppendedLinesWithoutJumping) {
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += "t" + std::to_string(i) + "\tAnna\t\tline\r\n";
    const std::string file = File(3, "anna@example.com");
    Append(file, lines);
    TfrmViewHistory* viewer = Show(3, "anna@example.com");
    ASSERT_NE(viewer, nullptr);
    QScrollBar* bar = viewer->lv_History->verticalScrollBar();
    bar->setValue(0);
    viewer->Act_AutoUpdate->trigger();
    EXPECT_TRUE(viewer->Tim_Reload->isActive());
    EXPECT_EQ(viewer->Act_AutoUpdate->text(), QStringLiteral("Turn off automatic update"));
    Append(file, "t200\tMax\t\tnew");
    Append(file, " message\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->lv_History->model()->rowCount() == 201; }, 15000));
    EXPECT_EQ(Cell(*viewer, 200, 2), QStringLiteral("new message"));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(viewer->ReadPos(), static_cast<int64_t>(Contents(file).size()));
    viewer->Act_AutoUpdate->trigger();
    EXPECT_FALSE(viewer->Tim_Reload->isActive());
    EXPECT_EQ(viewer->Act_AutoUpdate->text(), QStringLiteral("Turn on automatic update"));
}

TEST_F(ViewHistoryFixture, CopyFormats) {
    Append(File(1, "5"), "t1\tMax\t\tfirst\r\nt2\tAnna\t\tsecond\r\nt3\tMax\t\tthird\r\n");
    TfrmViewHistory* viewer = Show(1, "5");
    ASSERT_NE(viewer, nullptr);
    Select(*viewer, {2, 0});
    using F = TfrmViewHistory::TCopyFormat;
    EXPECT_EQ(viewer->SelectedText(F::All), QStringLiteral("t1\tMax\t\tfirst\r\nt3\tMax\t\tthird"));
    EXPECT_EQ(viewer->SelectedText(F::UserAndText), QStringLiteral("Max\t\tfirst\r\nMax\t\tthird"));
    EXPECT_EQ(viewer->SelectedText(F::TextOnly), QStringLiteral("first\r\nthird"));
    viewer->Act_CopyTextToCB->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first\r\nthird"));
}

TEST_F(ViewHistoryFixture, DeletingRowsRewritesTheFileByteForByte) {
    const std::string file = File(1, "9");
    const std::string keep1 = "t1\tMax\t\t" + std::string(5000, 'L') + "\r\n";
    const std::string drop1 = "t2\tAnna\t\tdrop me\r\n";
    const std::string noTab = "a line without any tab\r\n";
    const std::string keep2 = "t3\tMax\t\tNUL\0 \x80\xff\n"s;
    const std::string drop2 = "t4\tAnna\t\tdrop me too\r\n";
    const std::string keep3 = "t5\tAnna\t\tstays\r\n";
    Append(file, keep1 + drop1 + noTab + keep2 + drop2 + keep3);
    std::vector<std::string> writer;
    const auto id = THistoryWriters::Register(
        file, [&] { writer.push_back("close"); },
        [&] {
            writer.push_back("reopen");
            Append(file, "t6\tMax\t\tafter the rewrite\r\n"); // the chat writes on into the new file
        });
    TfrmViewHistory* viewer = Show(1, "9");
    ASSERT_NE(viewer, nullptr);
    ASSERT_EQ(viewer->lv_History->model()->rowCount(), 5);

    Select(*viewer, {1, 3});
    viewer->Act_DeleteRow->trigger();
    EXPECT_EQ(Contents(file), keep1 + noTab + keep2 + keep3 + "t6\tMax\t\tafter the rewrite\r\n");
    EXPECT_EQ(writer, (std::vector<std::string>{"close", "reopen"}));
    EXPECT_EQ(viewer->lv_History->model()->rowCount(), 4);
    EXPECT_EQ(Cell(*viewer, 3, 2), QStringLiteral("after the rewrite"));

    // Every row selected: nothing changes.
    const std::string before = Contents(file);
    Select(*viewer, {0, 1, 2, 3});
    viewer->Act_DeleteRow->trigger();
    EXPECT_EQ(Contents(file), before);
    EXPECT_EQ(writer.size(), 2u);
    THistoryWriters::Unregister(id);
}

TEST_F(ViewHistoryFixture, DeleteAllEmptiesTheFileAndTheChatWritesOn) {
    const std::string file = File(2, "1234");
    Append(file, "t1\tMax\t\tone\r\nt2\tAnna\t\ttwo\r\n");
    std::vector<std::string> writer;
    const auto id = THistoryWriters::Register(
        file, [&] { writer.push_back("close"); }, [&] { writer.push_back("reopen"); });
    TfrmViewHistory* viewer = Show(2, "1234");
    ASSERT_NE(viewer, nullptr);
    viewer->Act_DeleteAll->trigger();
    EXPECT_EQ(writer, (std::vector<std::string>{"close", "reopen"}));
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(Contents(file), "");
    EXPECT_EQ(viewer->lv_History->model()->rowCount(), 0);
    EXPECT_TRUE(viewer->HistoryFileOpen());
    Append(file, "t3\tMax\t\tnext\r\n");
    viewer->LoadNewLines(true);
    EXPECT_EQ(viewer->lv_History->model()->rowCount(), 1);
    THistoryWriters::Unregister(id);
}

// A display that only counts, for the chat's writer.
class TNullView : public TChatView {
public:
    void LoadDocument(const TChatViewStyle&, const std::vector<std::string>&) override {}
    void AppendBlock(const std::string&) override {}
    void RemoveBlock(int) override {}
    void ScrollToEnd() override {}
    int ViewWidth() const override { return 300; }
    int ViewHeight() const override { return 200; }
};

TEST_F(ViewHistoryFixture, TheOpenChatWritesOnAfterDeletes) {
    TNullView view;
    TChatWritter writer(&view);
    writer.SetHistoryFolder(Folder);
    writer.ClientNickname = [] { return W("Max"); };
    ASSERT_TRUE(writer.SetHistory(true, "321", 1));
    writer.AddMessage(1, "one", u"Anna", "");
    writer.AddMessage(0, "two", u"Anna", "");
    writer.AddMessage(1, "three", u"Anna", "");
    TfrmViewHistory* viewer = Show(1, "321");
    ASSERT_NE(viewer, nullptr);
    ASSERT_EQ(viewer->lv_History->model()->rowCount(), 3);
    EXPECT_EQ(viewer->lv_History->model()->index(1, 1).data(Qt::BackgroundRole).value<QColor>(),
              THistoryListModel::OwnRowColor());

    Select(*viewer, {1});
    viewer->Act_DeleteRow->trigger();
    EXPECT_TRUE(writer.HistoryOpen());
    writer.AddMessage(1, "four", u"Anna", "");
    viewer->LoadNewLines(true);
    ASSERT_EQ(viewer->lv_History->model()->rowCount(), 3);
    EXPECT_EQ(Cell(*viewer, 1, 2), QStringLiteral("three"));
    EXPECT_EQ(Cell(*viewer, 2, 2), QStringLiteral("four"));

    viewer->Act_DeleteAll->trigger();
    EXPECT_TRUE(writer.HistoryOpen());
    writer.AddMessage(1, "five", u"Anna", "");
    const std::string text = Contents(File(1, "321"));
    EXPECT_EQ(text.substr(text.find("\t\t")), "\t\tfive\r\n");
    viewer->LoadNewLines(true);
    ASSERT_EQ(viewer->lv_History->model()->rowCount(), 1);
    EXPECT_EQ(Cell(*viewer, 0, 2), QStringLiteral("five"));
}

} // namespace

namespace {

// The search field: Return finds the next matching row of this history, round the end; with the
// switch for every contact it lists the hits of all history files, and a hit of another contact
// opens that contact's viewer on its row.
TEST_F(ViewHistoryFixture, TheSearchFindsRowsHereAndInEveryHistory) {
    Append(File(1, "42"), "t0\tMax\t\tcake?\r\nt1\tAnna\t\tno\r\nt2\tAnna\t\tCAKE!\r\n");
    Append(File(2, "4711"), "t0\tCarol\t\thi\r\nt1\tCarol\t\tcarrot cake\r\n");
    TfrmViewHistory* viewer = Show(1, "42");
    ASSERT_NE(viewer, nullptr);
    viewer->ContactName = [](int network, const std::string& ident) {
        return network == 2 && ident == "4711" ? std::string("Carol") : std::string();
    };
    const auto current = [](TfrmViewHistory& v) {
        return v.lv_History->selectionModel()->currentIndex().row();
    };
    viewer->ed_Search->setText(QStringLiteral("Cake"));
    for (int expected : {0, 2, 0}) {
        QTest::keyClick(viewer->ed_Search, Qt::Key_Return);
        EXPECT_EQ(current(*viewer), expected);
        EXPECT_EQ(viewer->lv_History->selectionModel()->selectedRows().size(), 1);
    }
    EXPECT_EQ(viewer->lab_SearchResult->text(), QStringLiteral("2 found"));
    viewer->ed_Search->setText(QStringLiteral("(x|y)*"));
    viewer->cmd_FindNext->click();
    EXPECT_EQ(viewer->lab_SearchResult->text(), QStringLiteral("Not found"));
    EXPECT_EQ(current(*viewer), 0) << "no match moves nothing";

    viewer->ed_Search->setText(QStringLiteral("cake"));
    viewer->chk_SearchAll->setChecked(true);
    viewer->cmd_FindNext->click();
    ASSERT_FALSE(viewer->lv_SearchAll->isHidden());
    ASSERT_EQ(viewer->lv_SearchAll->topLevelItemCount(), 3);
    EXPECT_EQ(viewer->lv_SearchAll->topLevelItem(0)->text(0), QStringLiteral("42"));
    EXPECT_EQ(viewer->lv_SearchAll->topLevelItem(2)->text(0), QStringLiteral("Carol"));
    EXPECT_EQ(viewer->lv_SearchAll->topLevelItem(2)->text(3), QStringLiteral("carrot cake"));
    viewer->OpenSearchHit(viewer->lv_SearchAll->topLevelItem(2));
    TfrmViewHistory* carol = TfrmViewHistory::Find(2, "4711");
    ASSERT_NE(carol, nullptr);
    Viewers.emplace_back(carol);
    EXPECT_EQ(carol->FileName(), File(2, "4711"));
    EXPECT_EQ(current(*carol), 1);
    EXPECT_EQ(carol->windowTitle(), QStringLiteral("History of Carol:"));
    viewer->chk_SearchAll->setChecked(false);
    EXPECT_TRUE(viewer->lv_SearchAll->isHidden());
}

} // namespace
