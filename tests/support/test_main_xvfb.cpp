#include "support/xvfb_fixture.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// Tests run on a private X server started before the application, so that views draw as on a
// desktop (real GL through Mesa) and the clipboard, windows and synthetic keys are real X11 ones.
// Buses are the fixtures' own, never the session's. Listing the tests needs no server. A death
// test's child uses its parent's server: a server of its own would outlive the child and hold the
// pipe the parent reads to its end.
int main(int argc, char** argv) {
    bool listing = false;
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
        deathTestChild = deathTestChild || std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0;
    }
    std::unique_ptr<quillora::test::XvfbFixture> server;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (deathTestChild && qEnvironmentVariableIsSet("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        server = std::make_unique<quillora::test::XvfbFixture>();
        if (!server->isRunning()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        qputenv("DISPLAY", server->display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("AT_SPI_BUS_ADDRESS");
    // One share group for every GL context, as the application has: programs built once serve all windows.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    int result = 0;
    {
        // Widgets too: the tray's menus are QMenus.
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
