#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests run with a core application so event loops, timers and queued calls work.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
