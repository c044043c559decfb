#include "app/shell/app_delegate.h"

#include "app/capture/capture_model.h"
#include "app/controller/media_import.h"
#include "app/controller/permissions_model.h"
#include "app/flow/dictation_model.h"
#include "app/indicator/recording_indicator.h"
#include "app/models/history_model.h"
#include "app/models/update_checking.h"
#include "app/pages/contexts/contexts_view_backend.h"
#include "app/pages/history/history_controller.h"
#include "app/pages/learning/learning_view_backend.h"
#include "app/pages/page_controller.h"
#include "app/shell/direct_download_updates.h"
#include "app/shell/importable_files.h"
#include "design/quillora_design.h"
#include "desktop/insertion/clipboard_handoff.h"
#include "foundation/diagnostics.h"
#include "speech/model_setup_model.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace quillora {

namespace {

QUrl pageURL(const char* path) { return QUrl(QStringLiteral("qrc:/Quillora/App/pages/") + QLatin1String(path)); }

QVariant object(QObject* object) { return QVariant::fromValue(object); }

// Each section's view and the controller side it reads.
MainWindowViewBackend::Pages pagesOf(const AppDelegate::Parts& parts) {
    MainWindowViewBackend::Pages pages;
    const QUrl history = pageURL("history/HistoryView.qml");
    pages.sources = {{MainSection::dictations, history},
                     {MainSection::recordings, history},
                     {MainSection::contexts, pageURL("contexts/ContextsView.qml")},
                     {MainSection::learning, pageURL("learning/LearningView.qml")},
                     {MainSection::setup, pageURL("setup/SetupView.qml")},
                     {MainSection::settings, pageURL("settings/SettingsView.qml")}};
    QObject* historyController = parts.historyPages;
    QObject* pageController = parts.pages;
    pages.sectionProperties = {
        {MainSection::dictations, {{"controller", object(historyController)}, {"kind", QStringLiteral("dictation")}}},
        {MainSection::recordings, {{"controller", object(historyController)}, {"kind", QStringLiteral("recording")}}},
        {MainSection::contexts, {{"backend", object(parts.contextsPage)}}},
        {MainSection::learning, {{"backend", object(parts.learningPage)}}},
        {MainSection::setup, {{"controller", object(pageController)}}},
        {MainSection::settings, {{"controller", object(pageController)}}}};
    return pages;
}

}  // namespace

AppDelegate::AppDelegate(Parts parts, QQmlEngine& engine, QObject* parent)
    : QObject(parent), m_parts(std::move(parts)), m_engine(engine) {
    QPointer<AppDelegate> self(this);
    MainWindow::Services services;
    services.navigation = m_parts.navigation;
    services.dictations = m_parts.dictations;
    services.recordings = m_parts.recordings;
    services.defaults = m_parts.defaults;
    const QPointer<MediaImport> imports(m_parts.imports);
    services.view.showSetup = m_parts.showSetup;
    services.view.refreshPermissions = m_parts.refreshPermissions;
    services.view.importFiles = [imports](const QList<QUrl>& urls) {
        if (imports) imports->importFiles(urls);
    };
    services.commands.showSetup = services.view.showSetup;
    services.commands.chooseFilesToImport = [imports] {
        if (imports) imports->chooseFilesToImport();
    };
    services.commands.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    services.commands.quit = [self] {
        if (self) self->requestQuit();
    };
    services.pages = pagesOf(m_parts);
    m_mainWindow = std::make_unique<MainWindow>(engine, std::move(services));

    auto build = [self](std::function<void(QSizeF)> sizeChanged) -> std::unique_ptr<RecordingIndicator> {
        if (!self) return nullptr;
        return std::make_unique<RecordingIndicator>(self->m_engine, self->m_capsule, std::move(sizeChanged), true);
    };
    m_panel = std::make_unique<RecordingPanel>(std::move(build), *QuilloraDesign::shared()->accessibility());
}

AppDelegate::~AppDelegate() {
    // The controller's callbacks hold the delegate weakly and do nothing from now on.
    // The window first, while everything its views may still reach is there.
    m_mainWindow.reset();
}

void AppDelegate::launch(std::shared_ptr<UpdateChecking> updates) {
    QPointer<AppDelegate> self(this);
    if (auto* direct = dynamic_cast<DirectDownloadUpdates*>(updates.get())) connectUpdates(*direct);
    std::shared_ptr<UpdateChecking>& installed = *m_parts.updates;
    installed = std::move(updates);
    if (installed) {
        QuilloraCommands::Services commands;
        commands.showSetup = m_parts.showSetup;
        commands.chooseFilesToImport = [imports = QPointer<MediaImport>(m_parts.imports)] {
            if (imports) imports->chooseFilesToImport();
        };
        commands.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
        commands.quit = [self] {
            if (self) self->requestQuit();
        };
        commands.checkForUpdates = [checker = std::weak_ptr<UpdateChecking>(installed)] {
            if (const auto updater = checker.lock()) updater->checkForUpdates();
        };
        m_mainWindow->setCommandServices(std::move(commands));
    }
    *m_parts.open = [self](const Destination& destination) {
        if (self) self->show(destination);
    };
    *m_parts.showIndicator = [self] {
        if (self) self->showIndicator();
    };
    *m_parts.hideIndicator = [self] {
        if (self) self->hideIndicator();
    };

    // The indicator's capsule shows the same presentation and actions as the menu.
    DictationModel& dictation = *m_parts.dictation;
    connect(&dictation.presenter(), &DictationPresenter::presentationChanged, this, &AppDelegate::followPresentation);
    CaptureModel& capture = *m_parts.capture;
    connect(&capture, &CaptureModel::elapsedChanged, this,
            [this, &capture] { m_capsule.setElapsed(capture.elapsed()); });
    m_capsule.setFeatures([capture = QPointer<CaptureModel>(&capture)] {
        return capture ? capture->speechFeatures() : SpeechFeatures::quiet;
    });
    AccessibilitySettings& accessibility = *QuilloraDesign::shared()->accessibility();
    m_capsule.setIncreasedContrast(accessibility.increasedContrast());
    connect(&accessibility, &AccessibilitySettings::increasedContrastChanged, this,
            [this, &accessibility] { m_capsule.setIncreasedContrast(accessibility.increasedContrast()); });
    followPresentation();

    // A screen that comes, goes or changes its size places a visible panel again.
    for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watchScreen(screen);
        m_panel->screensChanged();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] { m_panel->screensChanged(); });
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { m_panel->screensChanged(); });

    TrayMenu::Services tray;
    tray.showMainWindow = [self] {
        if (self) self->showMainWindow();
    };
    tray.showSettings = [self] {
        if (self) self->show(Destination::settings());
    };
    tray.quit = [self] {
        if (self) self->requestQuit();
    };
    m_tray = std::make_unique<TrayMenu>(m_parts.tray, std::move(tray));
    m_tray->trayIcon().show();

    // The window's readiness row reads what the menu's status line reads.
    for (auto signal : {&ModelSetupModel::readyChanged, &ModelSetupModel::busyChanged, &ModelSetupModel::statusChanged})
        connect(m_parts.speech, signal, this, &AppDelegate::followReadiness);
    connect(m_parts.permissions, &PermissionsModel::currentChanged, this, &AppDelegate::followReadiness);
    connect(m_parts.shortcuts, &ShortcutSettings::bindingChanged, this, &AppDelegate::followReadiness);
    connect(m_parts.shortcuts, &ShortcutSettings::modeChanged, this, &AppDelegate::followReadiness);
    // The listener reports later whether it could take the shortcut.
    connect(m_parts.shortcuts, &ShortcutSettings::availableChanged, this, &AppDelegate::followReadiness);
    followReadiness();

    m_parts.startServices();
    m_parts.start();
    // After the tray is up: built at the first press, the indicator held the microphone back by
    // over 100 ms, and the first words with it.
    QTimer::singleShot(0, this, [self] {
        if (self) self->m_panel->prepare();
    });
}

void AppDelegate::watchScreen(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this] { m_panel->screensChanged(); });
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { m_panel->screensChanged(); });
}

void AppDelegate::connectUpdates(DirectDownloadUpdates& updates) {
    const QPointer<DirectDownloadUpdates> updater(&updates);
    const auto dialog = [](const QString& text, const QUrl& page, const QPointer<DirectDownloadUpdates>& owner) {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quillora"), text);
        box->setAttribute(Qt::WA_DeleteOnClose);
        if (!page.isEmpty()) {
            QPushButton* view = box->addButton(QObject::tr("View Release"), QMessageBox::AcceptRole);
            QObject::connect(view, &QPushButton::clicked, box, [owner, page] {
                if (owner) owner->openReleasePage(page);
            });
            box->addButton(QMessageBox::Close);
        }
        box->show();
    };
    connect(&updates, &DirectDownloadUpdates::found, this,
            [this, updater, dialog](const QString& version, const QUrl& page, bool asked) {
                const QString text = tr("Quillora %1 is available.").arg(version);
                if (asked) {
                    dialog(text, page, updater);
                    return;
                }
                // A scheduled check only reminds, in the tray; its message opens the page.
                if (!m_tray) return;
                m_tray->trayIcon().showMessage(QStringLiteral("Quillora"), text);
                disconnect(&m_tray->trayIcon(), &QSystemTrayIcon::messageClicked, this, nullptr);
                connect(&m_tray->trayIcon(), &QSystemTrayIcon::messageClicked, this, [updater, page] {
                    if (updater) updater->openReleasePage(page);
                });
            });
    connect(&updates, &DirectDownloadUpdates::upToDate, this,
            [updater, dialog] { dialog(tr("Quillora is up to date."), QUrl(), updater); });
    connect(&updates, &DirectDownloadUpdates::failed, this,
            [updater, dialog](const QString& message) { dialog(message, QUrl(), updater); });
}

void AppDelegate::followPresentation() {
    m_capsule.setPresentation(m_parts.dictation->presenter().presentation());
    m_capsule.setActions(m_parts.panelActions());
}

void AppDelegate::followReadiness() {
    m_mainWindow->view().setReadiness(m_parts.readiness(), m_parts.shortcuts->shortcutName(),
                                      m_parts.shortcuts->mode());
}

void AppDelegate::open(const QStringList& urls) {
    if (openLinks) openLinks(urls);
    QList<QUrl> files;
    for (const QString& url : urls) files.append(QUrl(url));
    files = ImportableFiles::of(files);
    if (files.isEmpty()) return;
    m_parts.imports->importFiles(files);
    show(Destination::recordings());
}

void AppDelegate::reopen() { showMainWindow(); }

void AppDelegate::show(const Destination& destination) { m_mainWindow->show(destination); }

void AppDelegate::showMainWindow() { m_mainWindow->showMainWindow(); }

void AppDelegate::showIndicator() { m_panel->showIndicator(); }

void AppDelegate::hideIndicator() { m_panel->hideIndicator(); }

void AppDelegate::requestQuit() {
    if (m_quitting) return;
    m_quitting = true;
    (void)quitAfterWork(QPointer<AppDelegate>(this));
}

QCoro::Task<void> AppDelegate::quitAfterWork(QPointer<AppDelegate> self) {
    if (self->m_parts.busy()) {
        const std::function<bool()> alive = self->m_parts.alive;
        co_await self->m_parts.finishInsertionBeforeQuit();
        if (!self || !alive()) co_return;
    }
    // A clipboard put back after a paste is ours; a clipboard manager keeps it after we are gone.
    // It goes back first: handed over during a paste's confirmation, the manager would keep the
    // transcript.
    self->m_parts.giveClipboardBack();
    const ClipboardHandoff::Outcome handed = co_await ClipboardHandoff::handOff();
    if (!self) co_return;
    if (handed == ClipboardHandoff::Outcome::refused || handed == ClipboardHandoff::Outcome::timedOut)
        qCWarning(Diagnostics::lifecycle(), "the clipboard manager did not take the clipboard: %s",
                  handed == ClipboardHandoff::Outcome::refused ? "refused" : "no answer");
    if (self->quit)
        self->quit();
    else
        QCoreApplication::quit();
}

}  // namespace quillora
