// A launch of the application as far as the single-instance check goes: it claims the name on the
// session bus and, when another process has it, hands its arguments over and ends with status 0.
// As the owner it prints "owner", then the first request it is given, and ends.
#include "app/intents/single_instance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTextStream>
#include <QTimer>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    quillora::SingleInstance instance(QDBusConnection::sessionBus());
    switch (instance.claim(app.arguments().mid(1), qEnvironmentVariable("DESKTOP_STARTUP_ID"))) {
    case quillora::SingleInstance::Outcome::forwarded: out << "forwarded\n"; return 0;
    case quillora::SingleInstance::Outcome::withoutBus: out << "without bus\n"; return 3;
    case quillora::SingleInstance::Outcome::failed: QTextStream(stderr) << instance.error() << "\n"; return 1;
    case quillora::SingleInstance::Outcome::owner: break;
    }
    out << "owner\n";
    out.flush();
    instance.setOpenHandler([&](const QStringList& urls) {
        out << "opened " << urls.join(u' ') << "\n";
        out.flush();
        app.quit();
    });
    instance.setReopenHandler([&](const QString& startupId) {
        out << "reopened " << startupId << "\n";
        out.flush();
        app.quit();
    });
    // Never outlives a test that forgot it.
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
