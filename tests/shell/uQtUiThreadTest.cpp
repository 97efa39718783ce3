// The Qt user-interface thread: workers hand work over to the Qt event loop, and a window that
// waits for a worker keeps running what the worker hands over.
#include "shell/uQtUiThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST(QtUiThread, WorkerHandOversRunOnTheEventLoopThread) {
    TUiThread* ui = TUiThread::Instance();
    ASSERT_NE(ui, nullptr);
    ASSERT_TRUE(ui->IsUiThread());
    std::atomic<int> ran{0};
    std::thread::id ranOn;
    QEventLoop loop;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            // Synchronize returns only after the handler ran on the user-interface thread.
            EXPECT_TRUE(ui->Synchronize([&] {
                ranOn = std::this_thread::get_id();
                ++ran;
            }));
            ui->Post([&] { ++ran; });
        }
        ui->Post([&] { loop.quit(); });
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit); // a hang fails instead of blocking
    loop.exec();
    worker.join();
    EXPECT_EQ(ran, 200);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QtUiThread, WaitingForAWorkerThatHandsOverDoesNotDeadlock) {
    TUiThread* ui = TUiThread::Instance();
    std::atomic<bool> handedOver{false}, finished{false};
    std::thread worker([&] {
        ui->Synchronize([&] { handedOver = true; });
        finished = true;
    });
    // The window waits for the worker, as the log-off and the shutdown do.
    EXPECT_TRUE(ProcessMessagesUntil([&] { return finished.load(); }, 5000));
    worker.join();
    EXPECT_TRUE(handedOver);
}

TEST(QtUiThread, ProcessMessagesUntilGivesUpAfterItsTimeout) {
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(ProcessMessagesUntil([] { return false; }, 120, 20));
    EXPECT_GE(elapsed.elapsed(), 120);
    EXPECT_LT(elapsed.elapsed(), 2000);
}
