#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdio>

#include "support/xvfb_fixture.h"

// Desktop tests run on an X server of their own, started before the application so that the
// clipboard, the windows and the synthetic keys are real X11 ones.
int main(int argc, char** argv) {
    quillora::test::XvfbFixture xvfb;
    if (!xvfb.isRunning()) {
        std::fputs("could not start Xvfb\n", stderr);
        return 1;
    }
    qputenv("DISPLAY", xvfb.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("AT_SPI_BUS_ADDRESS");
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
