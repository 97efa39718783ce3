// Appending one message to a transcript that already holds 100 blocks (so the oldest block goes as
// the new one comes), next to one bare QTextCursor append of the same block into a QTextBrowser in
// the same run (the baseline), and next to loading the whole document again for every message.
//   QT_QPA_PLATFORM=offscreen bench_ChatTranscript   (NOFLUSH=1: without processing events, so
//   without painting, after each append)
#include "chat/uChatBrowser.h"
#include "chat/uChatWritter.h"

#include <QApplication>
#include <QScrollBar>
#include <QTextCursor>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

bool Flush = std::getenv("NOFLUSH") == nullptr;
const std::string Text = "Hello there, how are you doing today? :smile: see www.example.com for more";

struct TTranscript {
    TChatBrowser Browser;
    std::unique_ptr<TChatWritter> Writer;
    TTranscript() {
        Browser.resize(600, 400);
        Browser.show();
        Writer = std::make_unique<TChatWritter>(&Browser);
        for (int i = 0; i < TChatWritter::MaxBlocks; ++i)
            Writer->AddMessage(i % 2, Text, u"Anna", "");
        QApplication::processEvents();
    }
    std::string LastBlock() const { return Writer->Document().back(); }
};

void BM_AppendToFullTranscript(benchmark::State& state) {
    TTranscript t;
    for (auto _ : state) {
        t.Writer->AddMessage(1, Text, u"Anna", "");
        if (Flush)
            QApplication::processEvents();
    }
}
BENCHMARK(BM_AppendToFullTranscript)->Unit(benchmark::kMicrosecond);

// The baseline: the same block appended with a bare QTextCursor. Argument 0: as it stands (its
// closing <BR> keeps every message in one long paragraph, laid out again for each append);
// argument 1: as a paragraph of its own, the way the transcript keeps its blocks.
void BM_BareCursorAppend(benchmark::State& state) {
    const bool paragraphs = state.range(0) == 1;
    TTranscript t;
    QString block = QString::fromUtf8(AnsiToUtf8(t.LastBlock()));
    if (paragraphs)
        block.chop(4); // the closing <BR>
    QTextBrowser browser;
    browser.resize(600, 400);
    browser.show();
    browser.document()->setDefaultStyleSheet(
        QString::fromUtf8(AnsiToUtf8(t.Writer->BuildStyle().StyleSheet)));
    QTextCursor cursor(browser.document());
    auto append = [&] {
        cursor.movePosition(QTextCursor::End);
        cursor.insertHtml(block);
        if (paragraphs)
            cursor.insertBlock();
    };
    for (int i = 0; i < TChatWritter::MaxBlocks; ++i)
        append();
    QApplication::processEvents();
    for (auto _ : state) {
        append();
        browser.verticalScrollBar()->setValue(browser.verticalScrollBar()->maximum());
        if (Flush)
            QApplication::processEvents();
    }
}
BENCHMARK(BM_BareCursorAppend)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// For comparison: the whole document of 100 blocks loaded again for one message.
void BM_ReloadWholeDocument(benchmark::State& state) {
    TTranscript t;
    QTextBrowser browser;
    browser.resize(600, 400);
    browser.show();
    const QString html = QString::fromUtf8(AnsiToUtf8(t.Writer->DocumentText() + "\r\n</BODY></HTML>"));
    for (auto _ : state) {
        browser.setHtml(html);
        browser.verticalScrollBar()->setValue(browser.verticalScrollBar()->maximum());
        if (Flush)
            QApplication::processEvents();
    }
}
BENCHMARK(BM_ReloadWholeDocument)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
