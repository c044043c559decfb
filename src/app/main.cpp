#include "foundation/diagnostics.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    quillora::Diagnostics::installMessageHandler();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Quillora");
    QCoreApplication::setApplicationVersion(QUILLORA_VERSION);
    QTextStream(stdout) << "Quillora " << QCoreApplication::applicationVersion() << "\n";
    return 0;
}
