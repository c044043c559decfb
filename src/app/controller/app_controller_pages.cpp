#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/controller/app_controller.h"
#include "app/controller/dictation_commands.h"
#include "app/controller/export_actions.h"
#include "app/controller/file_manager.h"
#include "app/controller/history_commands.h"
#include "app/controller/login_commands.h"
#include "app/controller/microphone_commands.h"
#include "app/controller/panels.h"
#include "app/controller/setup_commands.h"
#include "app/flow/dictation_model.h"
#include "app/models/everywhere_settings.h"
#include "app/models/history_model.h"
#include "app/models/language_settings.h"
#include "app/models/learner_job.h"
#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "app/models/update_checking.h"
#include "app/pages/contexts/contexts_view_backend.h"
#include "app/pages/learning/learning_view_backend.h"
#include "app/pages/page_controller.h"
#include "context/contexts_model.h"
#include "foundation/uuid_text.h"

#include <QDir>

namespace quillora {

struct AppController::PageWiring {
    // Declared first so that the pages reading it go before it.
    PermissionState permissions;
    std::unique_ptr<PageController> controller;
    std::unique_ptr<ContextsViewBackend> contexts;
    std::unique_ptr<LearningViewBackend> learning;
};

PageController* AppController::pageController() const { return m_pages->controller.get(); }

PermissionState& AppController::permissionState() const { return m_pages->permissions; }

void AppController::buildPages() {
    m_pages = std::make_shared<PageWiring>();
    QPointer<AppController> self(this);

    PermissionState& permissions = m_pages->permissions;
    const auto mirror = [self] {
        if (!live(self)) return;
        PermissionState& state = self->m_pages->permissions;
        state.setMicrophone(self->m_permissions->microphone());
        state.setAccessibility(self->m_permissions->accessibility());
    };
    mirror();
    connect(m_permissions.get(), &PermissionsModel::currentChanged, &permissions, mirror);

    PageController::Parts parts;
    parts.permissions = &permissions;
    parts.privacy = m_privacy.get();
    parts.shortcuts = m_shortcuts.get();
    parts.capture = m_captureModel.get();
    parts.microphoneCheck = m_microphoneCheck.get();
    parts.languages = m_languageSettings.get();
    parts.speech = &m_models->speech();
    parts.languageFiles = &m_models->language();
    parts.armenianFiles = &m_models->armenian();
    parts.history = m_historyModel.get();
    parts.recordings = m_recordings.get();
    parts.presenter = &dictationModel().presenter();
    parts.practice = &dictationModel().practice();
    parts.everywhere = m_everywhere.get();
    parts.defaults = &m_defaults;
    parts.models = m_models.get();
    parts.work = m_work.get();
    parts.readiness = [self] { return live(self) ? self->readiness() : Readiness(); };

    PageController::Actions actions;
    actions.refreshPermissions = served(&AppController::setupCommands, &SetupCommands::refreshPermissions);
    actions.requestAccessibility = served(&AppController::permissions, &PermissionsModel::requestAccessibility);
    actions.requestMicrophone = served(&AppController::setupCommands, &SetupCommands::requestMicrophone);
    actions.prepareModel = served(&AppController::setupCommands, &SetupCommands::prepareModel);
    actions.toggleMicrophoneTest =
        served(&AppController::microphoneCommands, &MicrophoneCommands::toggleMicrophoneTest);
    actions.showSetup = served(&AppController::setupCommands, &SetupCommands::showSetup);
    actions.startCalibration = served(&AppController::microphoneCommands, &MicrophoneCommands::startCalibration);
    actions.resetCalibration = served(&AppController::microphoneCommands, &MicrophoneCommands::resetCalibration);
    actions.exportHistory = served(&AppController::exportActions, &ExportActions::exportHistory);
    actions.clearHistory = served(&AppController::historyCommands, &HistoryCommands::clearHistory);
    actions.openDictations = [self] {
        if (live(self)) self->openAt(Destination::dictations());
    };
    actions.setLaunchAtLogin = served(&AppController::loginCommands, &LoginCommands::setLaunchAtLogin);
    actions.setAppearance = [self](const QString& appearance) {
        if (live(self)) self->appearance().setRawAppearance(appearance);
    };
    actions.checkForUpdates = [self] {
        if (live(self) && self->updates) self->updates->checkForUpdates();
    };
    actions.setAutomaticallyChecks = [self](bool on) {
        if (!live(self) || !self->updates) return;
        self->updates->setAutomaticallyChecks(on);
        // The updater tells nobody, so the switch reads its setting back here.
        self->updatePageState();
    };
    actions.sendNumbersAsDigits = [self](bool on) {
        if (live(self)) self->models().numbersSetting().send(on);
    };
    actions.reveal = [self](const QString& path, FileManager::Failed failed) {
        if (live(self) && self->m_parts.fileManager) self->m_parts.fileManager->reveal(path, std::move(failed));
    };
    m_pages->controller = std::make_unique<PageController>(std::move(parts), std::move(actions));
    m_pages->controller->practiceActions = m_dictationCommands->practiceActions();

    // Every input of the controller's own states; the work state follows its own.
    AppState* pages = m_pages->controller->appState();
    const auto update = [self] {
        if (live(self)) self->updatePageState();
    };
    const auto readiness = [self] {
        if (live(self)) Q_EMIT self->m_pages->controller->appState()->readinessChanged();
    };
    connect(this, &AppController::exportingChanged, pages, update);
    for (auto signal : {&LoginCommands::loginEnabledChanged, &LoginCommands::loginErrorChanged})
        connect(m_loginCommands.get(), signal, pages, update);
    connect(m_appearance.get(), &AppearanceSettings::appearanceChanged, pages, update);
    // The controller's capabilities read the shortcut only once the services have started.
    connect(m_permissions.get(), &PermissionsModel::servicesStartedChanged, pages, readiness);
    updatePageState();
}

void AppController::updatePageState() {
    if (m_gone || !m_pages || !m_pages->controller) return;
    AppState::Values state;
    state.exporting = exporting();
    state.loginEnabled = m_loginCommands->loginEnabled();
    state.loginError = m_loginCommands->loginErrorText();
    state.hasUpdates = bool(updates);
    state.automaticallyChecks = updates && updates->automaticallyChecks();
    state.appearance = m_appearance->rawAppearance();
    m_pages->controller->appState()->setValues(state);
}

ContextsViewBackend* AppController::contextsPage() {
    if (!m_pages->contexts) {
        auto page = std::make_unique<ContextsViewBackend>(ContextsViewBackend::Models{
            .contexts = m_contexts.get(),
            .everywhere = m_everywhere.get(),
            .languages = m_languageSettings.get(),
            .privacy = m_privacy.get(),
            .permissions = &m_pages->permissions,
            .defaults = &m_defaults,
        });
        QPointer<PermissionsModel> permissions(m_permissions.get());
        page->previousApp = [permissions]() -> std::optional<AccessibilityApplication> {
            return permissions ? permissions->previousApp() : std::nullopt;
        };
        // A project's folders are usually below home, where the panel opens.
        page->chooseFolder = [panels = m_parts.panels](std::function<void(QString)> chosen) {
            if (!panels) return;
            OpenPanelRequest request;
            request.chooseFiles = false;
            request.chooseFolders = true;
            request.prompt = QStringLiteral("Choose");
            request.directory = QDir::homePath();
            panels->open(request, [chosen = std::move(chosen)](std::optional<QList<QUrl>> urls) {
                if (urls && !urls->isEmpty() && urls->front().isLocalFile()) chosen(urls->front().toLocalFile());
            });
        };
        // The page's selection is the navigation's, both ways.
        ContextsViewBackend* view = page.get();
        MainNavigation* navigation = m_navigation.get();
        const auto follow = [view, navigation] {
            view->setSelected(navigation->context() ? uuidText(*navigation->context()) : QString());
        };
        follow();
        connect(navigation, &MainNavigation::contextChanged, view, follow);
        connect(view, &ContextsViewBackend::selectedChanged, navigation,
                [view, navigation] { navigation->setContext(view->selectedID()); });
        m_pages->contexts = std::move(page);
    }
    return m_pages->contexts.get();
}

LearningViewBackend* AppController::learningPage() {
    if (!m_pages->learning) {
        QPointer<AppController> self(this);
        auto page = std::make_unique<LearningViewBackend>(LearningViewBackend::Models{
            .learner = &learner(),
            .contexts = m_contexts.get(),
            .privacy = m_privacy.get(),
            .permissions = &m_pages->permissions,
        });
        page->history = [self]() -> HistoryStore* { return live(self) ? self->historyModel().store() : nullptr; };
        page->open = [self](const QUuid& dictation) {
            if (live(self)) self->openAt(Destination::dictations(dictation));
        };
        // Whether an event's dictation is still stored decides its buttons.
        LearningViewBackend* view = page.get();
        connect(m_historyModel.get(), &HistoryModel::storedCountChanged, view, &LearningViewBackend::refresh);
        m_pages->learning = std::move(page);
    }
    return m_pages->learning.get();
}

}  // namespace quillora
