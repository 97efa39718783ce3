// The main of the Qt test programs: one QApplication for all tests (the offscreen platform
// unless another is set) and the Qt user-interface thread installed, as the program does.
#include "shell/uQtUiThread.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    TQtUiThread ui;
    TUiThread::Install(&ui);
    const int result = RUN_ALL_TESTS();
    TUiThread::Install(nullptr);
    return result;
}
