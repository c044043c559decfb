#include "app/controller/app_controller.h"
#include "app/shell/packaged_engine_self_test.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Before anything of the application is built: the check runs beside a running instance and
    // must not touch its settings or history.
    if (quillora::PackagedEngineSelfTest::requested(argc, argv))
        return quillora::PackagedEngineSelfTest::verifyPackagedEngine(argc, argv);

    quillora::Diagnostics::installMessageHandler();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quillora");
    QApplication::setApplicationVersion(QUILLORA_VERSION);
    QApplication::setDesktopFileName("app.travun.quillora.Quillora");
    // The application lives in the tray: closing its last window never quits it.
    QApplication::setQuitOnLastWindowClosed(false);

    quillora::Defaults defaults(quillora::Defaults::standardFilePath());
    quillora::AppController::settle(defaults);
    quillora::AppController controller(defaults, quillora::AppController::Parts::standard(defaults));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, [&controller] { controller.shutdown(); });
    controller.startServices();
    controller.start();
    return app.exec();
}
