#include "foundation/diagnostics.h"
#include "app/shell/packaged_engine_self_test.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    // Before anything of the application is built: the check runs beside a running instance and
    // must not touch its settings or history.
    if (quillora::PackagedEngineSelfTest::requested(argc, argv))
        return quillora::PackagedEngineSelfTest::verifyPackagedEngine(argc, argv);

    quillora::Diagnostics::installMessageHandler();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Quillora");
    QCoreApplication::setApplicationVersion(QUILLORA_VERSION);
    QTextStream(stdout) << "Quillora " << QCoreApplication::applicationVersion() << "\n";
    return 0;
}
