#include "app/controller/app_controller.h"
#include "app/controller/app_controller_shell.h"
#include "app/controller/quit_commands.h"
#include "app/intents/intent_actions.h"
#include "app/intents/intent_service.h"
#include "app/intents/single_instance.h"
#include "app/models/system_appearance.h"
#include "app/models/update_checking.h"
#include "app/shell/app_delegate.h"
#include "app/shell/packaged_engine_self_test.h"
#include "app/shell/quit_signals.h"
#include "audio/imported_audio_reader.h"
#include "design/quillora_design.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"

#ifdef QUILLORA_DIRECT_DOWNLOAD
#include "app/shell/direct_download_updates.h"
#endif

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

#include <unistd.h>

#include <climits>

Q_IMPORT_QML_PLUGIN(Quillora_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_AppPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_PearlPlugin)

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

    // Installed before the name is claimed: from then on a launcher may already be told to stop it.
    quillora::QuitSignals quitSignals;

    // A launch while one runs hands its links and files over, or brings the running one forward,
    // and ends before it reads or writes anything of the user's.
    // By the arguments' bytes: a file name need not be UTF-8. QApplication took its own options out.
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QByteArray(argv[i]));
    char here[PATH_MAX];
    const QByteArray folder = ::getcwd(here, sizeof here) ? QByteArray(here) : QFile::encodeName(QDir::currentPath());
    const QStringList urls = quillora::SingleInstance::launchUrls(arguments, folder);
    quillora::SingleInstance instance(QDBusConnection::sessionBus());
    switch (instance.claim(urls, qEnvironmentVariable("DESKTOP_STARTUP_ID"))) {
    case quillora::SingleInstance::Outcome::forwarded: return 0;
    case quillora::SingleInstance::Outcome::failed:
        qCritical().noquote() << "Quillora is running but did not answer:" << instance.error();
        return 1;
    case quillora::SingleInstance::Outcome::withoutBus:
        qWarning("No session bus: running without the single-instance check");
        break;
    case quillora::SingleInstance::Outcome::owner: break;
    }

    // Copies of recordings that earlier versions made to read them, left when they were stopped.
    quillora::ImportedAudioReader::removeLeftovers(QDir::tempPath());

    quillora::Defaults defaults(quillora::Defaults::standardFilePath());
    quillora::AppController::settle(defaults);
    quillora::AppController controller(defaults, quillora::AppController::Parts::standard(defaults));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller,
                     [&controller] { controller.quitCommands().shutdown(); });

    quillora::QuilloraDesign::shared()->accessibility()->load();
    quillora::SystemAppearance::shared().load(QDBusConnection::sessionBus());
    controller.appearance().follow(quillora::SystemAppearance::shared());
    controller.appearance().applyCurrent();

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // System intents and links on the bus the single instance owns.
    quillora::IntentService intents(controller.intents(), instance.busObject());
    quillora::AppDelegate delegate(quillora::shellParts(controller), engine);
    delegate.openLinks = [&controller](const QStringList& links) { controller.intents().openLinks(links); };
    QObject::connect(&quitSignals, &quillora::QuitSignals::requested, &delegate, &quillora::AppDelegate::requestQuit);
    std::shared_ptr<quillora::UpdateChecking> updates;
#ifdef QUILLORA_DIRECT_DOWNLOAD
    updates = std::make_shared<quillora::DirectDownloadUpdates>(defaults);
#endif
    delegate.launch(std::move(updates));

    instance.setOpenHandler([&delegate](const QStringList& forwarded) { delegate.open(forwarded); });
    instance.setReopenHandler([&delegate](const QString&) { delegate.reopen(); });
    if (!urls.isEmpty()) delegate.open(urls);
    const int status = app.exec();
    // While the name is still ours: a launch meanwhile must find this process, not start a second.
    QThreadPool::globalInstance()->waitForDone();
    return status;
}
