// Ten slide-ins animating at once: the cost of one timer tick of all ten (each grows by its step,
// and starts again once fully out) next to moving ten bare top-level widgets of the same size
// through the same geometries (goal: below 2 times). The "Painted" pair also lets the event loop
// paint what the tick changed.
#include "chat/f_SlideIn.h"
#include "chat/uSlideInManager.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int Count = 10;
const QRect Work(0, 0, 1920, 1400);

// Times one tick with the clock of the benchmark loop (setting up new windows is not timed).
template <typename Tick> void Timed(benchmark::State& state, bool paint, Tick tick) {
    const auto start = std::chrono::steady_clock::now();
    tick();
    if (paint)
        QApplication::processEvents();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void SlideIns(benchmark::State& state, bool paint) {
    // Each slide-in grows out and slides back again and again; the switch between the two (the
    // display-time timer's own step) is not part of a tick.
    TSlideInManager manager;
    manager.WorkArea = [] { return Work; };
    manager.TaskbarEdge = [] { return TaskbarBottom; };
    std::vector<TfrmSlideIn*> slideIns;
    for (int i = 0; i < Count; ++i) {
        TfrmSlideIn* slideIn = manager.NewSlideIn();
        slideIn->DisplayName = QStringLiteral("Anna");
        slideIn->SetKind(SlideInCall);
        slideIn->ShowSlideIn();
        slideIn->TimScroll->stop(); // the benchmark is the timer
        slideIns.push_back(slideIn);
    }
    QApplication::processEvents();
    bool growing = true;
    for (auto _ : state) {
        if (growing && slideIns.front()->TimExit->isActive()) {
            for (TfrmSlideIn* slideIn : slideIns) {
                slideIn->ExitTimer();
                slideIn->TimScrollOut->stop();
            }
            growing = false;
        } else if (!growing && slideIns.front()->height() <= 16) {
            growing = true;
        }
        Timed(state, paint, [&] {
            for (TfrmSlideIn* slideIn : slideIns)
                growing ? slideIn->ScrollStep() : slideIn->ScrollOutStep();
        });
        for (TfrmSlideIn* slideIn : slideIns)
            slideIn->TimExit->stop();
        if (growing && slideIns.front()->height() == 129)
            for (TfrmSlideIn* slideIn : slideIns)
                slideIn->TimExit->start(); // marks "fully out" for the next round
    }
}

void BareWidgets(benchmark::State& state, bool paint) {
    std::vector<std::unique_ptr<QWidget>> widgets;
    for (int i = 0; i < Count; ++i) {
        auto widget = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        const QRect target = SlideInTarget(TaskbarBottom, Work, QSize(186, 129), 16, 2, i * 133);
        widget->setGeometry(target.left(), target.bottom(), target.width(), 1);
        widget->show();
        widgets.push_back(std::move(widget));
    }
    QApplication::processEvents();
    // The same steps: 15 pixels per tick, the top moving, up to 129 pixels and back.
    bool growing = true;
    for (auto _ : state) {
        const int height = widgets.front()->height();
        if (growing && height == 129)
            growing = false;
        else if (!growing && height <= 16)
            growing = true;
        Timed(state, paint, [&] {
            for (auto& widget : widgets) {
                QRect next = widget->geometry();
                next.setTop(growing ? std::max(next.bottom() - 128, next.top() - 15) : next.top() + 15);
                widget->setGeometry(next);
            }
        });
    }
}

void BM_SlideIns_Tick(benchmark::State& state) {
    SlideIns(state, false);
}
void BM_BareWidgets_Tick(benchmark::State& state) {
    BareWidgets(state, false);
}
void BM_SlideIns_TickPainted(benchmark::State& state) {
    SlideIns(state, true);
}
void BM_BareWidgets_TickPainted(benchmark::State& state) {
    BareWidgets(state, true);
}
BENCHMARK(BM_BareWidgets_Tick)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlideIns_Tick)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareWidgets_TickPainted)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlideIns_TickPainted)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
