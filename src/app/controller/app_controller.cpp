#include "app/controller/app_controller.h"

#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/controller/dialog_panels.h"
#include "app/controller/dictation_commands.h"
#include "app/controller/export_actions.h"
#include "app/controller/file_manager.h"
#include "app/controller/history_commands.h"
#include "app/controller/login_commands.h"
#include "app/controller/media_import.h"
#include "app/controller/microphone_commands.h"
#include "app/controller/panels.h"
#include "app/controller/quit_commands.h"
#include "app/controller/setup_commands.h"
#include "app/flow/dictation_model.h"
#include "app/intents/intent_actions.h"
#include "app/models/appearance_settings.h"
#include "app/models/everywhere_settings.h"
#include "app/models/history_model.h"
#include "app/models/language_settings.h"
#include "app/models/learner_job.h"
#include "app/models/privacy_model.h"
#include "app/models/update_checking.h"
#include "app/models/work_state.h"
#include "app/pages/settings/settings_section.h"
#include "context/contexts/context_store.h"
#include "context/contexts/dictation_resolver.h"
#include "context/contexts_model.h"
#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/insertion/text_insertion.h"
#include "desktop/sound/audio_system.h"
#include "desktop/x11/x11_running_applications.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "foundation/event_log.h"
#include "kit/cleanup/cleanup_strategy.h"
#include "kit/cleanup/transcript_cleaner.h"
#include "kit/dictation/grants.h"
#include "kit/history/history_store.h"
#include "kit/recognition/speech_languages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

namespace quillora {

namespace {

// A reference for the seams that share what the controller owns: the controller outlives every
// holder it hands one to.
template <typename T>
std::shared_ptr<T> borrowed(T& object) {
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

QString dataRoot(const std::optional<QString>& historyRoot) { return historyRoot.value_or(AppPaths::support()); }

}  // namespace

AppController::Parts AppController::Parts::standard(const Defaults& defaults) {
    Parts parts;
    parts.models = Models::standardParts(defaults, std::make_shared<LanguageModelService>(GPULease::shared()));
    parts.audio = AudioSystem::create();
    parts.permissions = PermissionReaders::system();
    parts.preparation = std::make_unique<AccessibilityPreparation>();
    parts.paste = PasteEnvironment::system();
    parts.keyboard = ShortcutKeyboard::live();
    parts.shortcut = ShortcutSettings::Services{QString(), [] { return AccessibilityBus::shared()->isTrusted(); },
                                                std::make_shared<X11RunningApplications>(QString()), UptimeClock()};
    parts.windows = std::make_shared<SystemWindowReader>();
    parts.apps = std::make_shared<RunningApps>();
    parts.announcer = std::make_shared<VoiceOverAnnouncer>();
    parts.autostartFolder = LoginItem::standardFolder();
    parts.program = QCoreApplication::applicationFilePath();
    parts.panels = std::make_shared<DialogPanels>();
    parts.fileManager = std::make_shared<DBusFileManager>();
    return parts;
}

void AppController::settle(Defaults& defaults, const std::optional<QString>& historyRoot) {
    const bool existingInstall =
        QFileInfo::exists(QDir(dataRoot(historyRoot)).filePath(QStringLiteral("History.store")));
    SpeechLanguages::migrate(defaults);
    SpeechLanguages::settle(defaults, existingInstall, QLocale::system().uiLanguages());
    CleanupStrategies::migrate(defaults);
    Grants::settle(defaults, existingInstall);
    ContextStore::settle(defaults);
    SettingsSections::migrate(defaults);
}

AppController::AppController(Defaults& defaults, Parts parts, std::optional<QString> historyRoot,
                             std::optional<QString> practiceDirectory, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_historyRoot(std::move(historyRoot)),
      m_practiceDirectory(std::move(practiceDirectory)),
      m_clock(parts.clock),
      m_parts(std::move(parts)) {
    m_navigation = std::make_unique<MainNavigation>();
    m_textInsertion = std::make_unique<TextInsertion>(m_parts.paste);
    m_shortcuts = std::make_unique<ShortcutSettings>(m_defaults, m_parts.keyboard, m_parts.shortcut);
    m_events = std::make_unique<EventLog>(QDir(dataRoot(m_historyRoot)).filePath(QStringLiteral("Logs")),
                                          Diagnostics::subsystem(), EventLog::standardMaxBytes);
    m_historyModel = std::make_unique<HistoryModel>(m_historyRoot);
    HistoryFilter recordings;
    recordings.needsAttention = false;
    recordings.project = HistoryFilter::Project::any();
    recordings.kind = HistoryKind::recording;
    recordings.states = std::nullopt;
    m_recordings = std::make_unique<HistoryModel>(*m_historyModel, recordings);
    m_captureModel = std::make_unique<CaptureModel>(m_defaults, m_parts.audio, m_clock, m_parts.permissions.microphone);
    m_microphoneCheck = std::make_unique<MicrophoneCheck>(*m_captureModel, m_clock);
    m_contexts = std::make_unique<ContextsModel>(m_defaults, contextsSaveDelay, m_clock);
    m_privacy =
        std::make_unique<PrivacyModel>(m_defaults, m_historyModel.get(), m_textInsertion.get(), m_contexts.get());
    m_everywhere = std::make_unique<EverywhereSettings>(m_defaults, *m_privacy);
    m_languageSettings = std::make_unique<LanguageSettings>(m_defaults, m_contexts.get());
    m_appearance = std::make_unique<AppearanceSettings>(m_defaults, std::move(m_parts.applyAppearance));
    m_models = std::make_unique<Models>(m_defaults, *m_privacy, *m_everywhere, *m_contexts, *m_languageSettings,
                                        std::move(m_parts.models));
    m_permissions = std::make_unique<PermissionsModel>(m_defaults, *m_privacy, *m_shortcuts, *m_textInsertion,
                                                       m_parts.permissions, std::move(m_parts.preparation));
    connectCollaborators();
    buildWorkState();
    buildActions();
    buildCommands();
    buildHistoryController();
    buildPages();
}

AppController::~AppController() {
    m_gone = true;
    m_work->retire();
    m_pages.reset();
    // Those that call back first, while everything they might reach still exists.
    m_lifecycleMonitor.reset();
    m_learner.reset();
    m_shortcutHandler.reset();
    m_exportActions.reset();
    m_mediaImport.reset();
    m_historyCommands.reset();
    m_dictationModel.reset();
    m_transcriptions.reset();
}

void AppController::buildCommands() {
    QPointer<AppController> self(this);
    DictationCommands::Parts dictation;
    dictation.dictation = &dictationModel();
    dictation.transcriptions = &transcriptions();
    dictation.history = m_historyModel.get();
    dictation.recordings = m_recordings.get();
    dictation.learner = &learner();
    dictation.contexts = m_contexts.get();
    dictation.permissions = m_permissions.get();
    dictation.shortcuts = m_shortcuts.get();
    dictation.speech = &m_models->speech();
    dictation.capture = m_captureModel.get();
    dictation.check = m_microphoneCheck.get();
    dictation.languages = m_languageSettings.get();
    dictation.clock = m_clock;
    dictation.refreshPermissions = [this] { m_setupCommands->refreshPermissions(); };
    dictation.resetShortcut = [this] { shortcutHandler().reset(); };
    dictation.otherWork = [this] { return otherWork(); };
    dictation.setupShown = [this] { return setupShown(); };
    dictation.setupInFront = [this] { return setupInFront(); };
    dictation.open = [this](const Destination& destination) { openAt(destination); };
    dictation.serves = [self] { return live(self) != nullptr; };
    m_dictationCommands = std::make_unique<DictationCommands>(std::move(dictation));

    SetupCommands::Parts setup;
    setup.permissions = m_permissions.get();
    setup.speech = &m_models->speech();
    setup.history = m_historyModel.get();
    setup.dictation = &dictationModel();
    setup.transcriptions = &transcriptions();
    setup.capture = m_captureModel.get();
    setup.shortcuts = m_shortcuts.get();
    setup.handlingPress = [this] { return m_dictationCommands->handlingPress(); };
    setup.canPrepareModel = [this] { return canPrepareModel(); };
    setup.setupShown = [this] { return setupShown(); };
    setup.microphoneCheckRuns = [this] { return microphoneCheckRuns(); };
    setup.open = [this](const Destination& destination) { openAt(destination); };
    setup.serves = [self] { return live(self) != nullptr; };
    m_setupCommands = std::make_unique<SetupCommands>(std::move(setup));

    MicrophoneCommands::Parts microphone;
    microphone.capture = m_captureModel.get();
    microphone.check = m_microphoneCheck.get();
    microphone.history = m_historyModel.get();
    microphone.permissions = m_permissions.get();
    microphone.busy = [this] { return dictationBusy() || otherWork(); };
    m_microphoneCommands = std::make_unique<MicrophoneCommands>(std::move(microphone));

    QuitCommands::Parts quit;
    quit.dictation = &dictationModel();
    quit.speech = &m_models->speech();
    quit.insertion = m_textInsertion.get();
    quit.permissions = m_permissions.get();
    quit.transcriptions = &transcriptions();
    quit.imports = m_mediaImport.get();
    quit.history = m_historyModel.get();
    quit.recordings = m_recordings.get();
    quit.contexts = m_contexts.get();
    quit.clock = m_clock;
    quit.cancel = [this](const DictationNote::Reason& reason) { m_dictationCommands->cancel(reason); };
    quit.stopShortcut = [this] { shortcutHandler().stop(); };
    m_quitCommands = std::make_unique<QuitCommands>(std::move(quit));
    m_loginCommands = std::make_unique<LoginCommands>(m_parts.autostartFolder, m_parts.program);

    QPointer<PermissionsModel> permissions(m_permissions.get());
    IntentActions::Parts intents;
    intents.defaults = &m_defaults;
    intents.history = m_historyModel.get();
    intents.contexts = m_contexts.get();
    intents.languages = m_languageSettings.get();
    intents.models = m_models.get();
    intents.clock = m_clock;
    intents.capabilities = [permissions] { return permissions ? permissions->capabilities() : Capabilities(); };
    intents.readiness = [self] { return live(self) ? self->readiness() : Readiness(); };
    intents.busy = [self] { return !live(self) || self->workState().busy(); };
    intents.begin = served(&AppController::dictationCommands, &DictationCommands::beginRecording, false);
    intents.finish = served(&AppController::dictationCommands, &DictationCommands::finish);
    intents.cancel = served(&AppController::dictationCommands, &DictationCommands::cancelDictation);
    m_intents = std::make_unique<IntentActions>(std::move(intents));
}

void AppController::connectCollaborators() {
    QPointer<Models> models(m_models.get());
    const auto configureLanguageModel = [models] {
        if (models) models->configureLanguageModel();
    };
    m_privacy->languageModelUseChanged = configureLanguageModel;
    m_everywhere->languageModelUseChanged = configureLanguageModel;
    m_contexts->languageModelUseChanged = configureLanguageModel;
    m_languageSettings->changed = [models] {
        if (models) models->configureArmenian();
    };

    QPointer<AppController> self(this);
    m_navigation->setupVisibilityChanged =
        served(&AppController::dictationCommands, &DictationCommands::setupVisibilityChanged);
    m_historyModel->onError = [self](const QString& message) {
        if (live(self)) self->dictationModel().presenter().report(message);
    };
    transcriptions().changed = [self] {
        if (live(self)) self->recordings().refresh();
    };
    if (!m_historyModel->error().isEmpty()) dictationModel().presenter().report(m_historyModel->error());
    dictationModel().editKept = [self] {
        if (live(self)) self->learner().touch();
    };
    m_textInsertion->captureFailed = [self](const InsertionTarget::Unavailable& failure) {
        if (live(self)) self->permissions().recoverAccessibility(failure);
    };
    // Allowed or taken back outside the application: the same as checking again.
    connect(m_permissions.get(), &PermissionsModel::changedOutside, this,
            served(&AppController::setupCommands, &SetupCommands::followPermissions));
    followQueueConditions();
}

void AppController::buildWorkState() {
    m_work = std::make_unique<WorkState>(WorkState::Sources{.dictation = &dictationModel(),
                                                            .capture = m_captureModel.get(),
                                                            .microphoneCheck = m_microphoneCheck.get(),
                                                            .speech = &m_models->speech(),
                                                            .shortcuts = m_shortcuts.get(),
                                                            .navigation = m_navigation.get(),
                                                            .history = m_historyModel.get()});
    connect(m_work.get(), &WorkState::activeChanged, this, &AppController::activeChanged);
}

bool AppController::queueMayRun() {
    return models().speech().ready() && !dictationModel().busy() && !otherWork() && !learner().running();
}

void AppController::followQueueConditions() {
    const auto changed = [this] { resumeQueueWhenFree(); };
    ModelSetupModel& speech = m_models->speech();
    for (auto signal : {&ModelSetupModel::readyChanged, &ModelSetupModel::busyChanged})
        connect(&speech, signal, this, changed);
    DictationModel& dictation = dictationModel();
    for (auto signal : {&DictationModel::sessionChanged, &DictationModel::operationChanged,
                        &DictationModel::recordingChanged, &DictationModel::previewTaskChanged})
        connect(&dictation, signal, this, changed);
    connect(m_captureModel.get(), &CaptureModel::activityChanged, this, changed);
    for (auto signal : {&MicrophoneCheck::closingChanged, &MicrophoneCheck::calibrationChanged})
        connect(m_microphoneCheck.get(), signal, this, changed);
    for (auto signal :
         {&ShortcutSettings::capturingChanged, &ShortcutSettings::proposalChanged, &ShortcutSettings::applyingChanged})
        connect(m_shortcuts.get(), signal, this, changed);
    connect(&learner(), &LearnerJob::runningChanged, this, changed);
}

// On a later turn, so that the one who changed finishes first: the model's preparation says it is
// ready before it stops being busy.
void AppController::resumeQueueWhenFree() {
    if (m_queueResumeAsked) return;
    m_queueResumeAsked = true;
    QTimer::singleShot(0, this, [this] {
        m_queueResumeAsked = false;
        if (m_gone || !m_transcriptions || m_transcriptions->isRunning() || m_transcriptions->paused()) return;
        // A press pauses the queue and begins its dictation in one step.
        if (m_dictationCommands && m_dictationCommands->handlingPress()) return;
        if (queueMayRun()) m_transcriptions->resume();
    });
}

TranscriptionQueue& AppController::transcriptions() {
    if (!m_transcriptions) {
        QPointer<AppController> self(this);
        auto store = [self]() -> HistoryStore* { return live(self) ? self->historyModel().store() : nullptr; };
        auto job = [self](const HistoryEntry& entry) {
            if (!live(self)) return TranscriptionJob{};
            return self->transcriptionJob(entry);
        };
        auto canRun = [self] { return live(self) && self->queueMayRun(); };
        TranscriptionPipeline pipeline(borrowed<ModelSetupModel>(m_models->speech()), QString(), m_clock);
        m_transcriptions = std::make_unique<TranscriptionQueue>(std::move(store), std::move(pipeline), std::move(job),
                                                                std::move(canRun));
    }
    return *m_transcriptions;
}

DictationModel& AppController::dictationModel() {
    if (!m_dictationModel) {
        QPointer<AppController> self(this);
        DictationServices services;
        services.speech = borrowed<ModelSetupModel>(m_models->speech());
        services.capture = borrowed<CaptureModel>(*m_captureModel);
        services.insertion = borrowed<TextInsertion>(*m_textInsertion);
        services.windows = m_parts.windows;
        services.apps = m_parts.apps;
        services.announcer = m_parts.announcer;
        services.textModel = m_models->languageService();
        services.contexts = borrowed<ContextsModel>(*m_contexts);
        auto indicator = [self](bool show) {
            if (!live(self)) return;
            if (show && self->showIndicator) self->showIndicator();
            if (!show && self->hideIndicator) self->hideIndicator();
        };
        auto capturingChanged = [self] {
            if (live(self)) self->shortcutHandler().recordingChanged();
        };
        auto ended = [self] {
            if (live(self)) self->transcriptions().resume();
        };
        m_dictationModel = std::make_unique<DictationModel>(*m_historyModel, std::move(services), m_defaults, *m_events,
                                                            m_practiceDirectory, std::move(indicator),
                                                            std::move(capturingChanged), std::move(ended), m_clock);
    }
    return *m_dictationModel;
}

ShortcutHandler& AppController::shortcutHandler() {
    if (!m_shortcutHandler) {
        ShortcutHandler::Actions actions;
        actions.recording = served(&AppController::dictationCommands, &DictationCommands::recording, false);
        actions.begin = served(&AppController::dictationCommands, &DictationCommands::press);
        actions.finish = served(&AppController::dictationCommands, &DictationCommands::finish);
        actions.cancel = served(&AppController::dictationCommands, &DictationCommands::cancelByShortcut);
        actions.accessibilityLost = served(&AppController::setupCommands, &SetupCommands::refreshPermissions);
        m_shortcutHandler = std::make_unique<ShortcutHandler>(*m_shortcuts, std::move(actions), m_clock);
    }
    return *m_shortcutHandler;
}

LearnerJob& AppController::learner() {
    if (!m_learner) {
        QPointer<AppController> self(this);
        QPointer<PermissionsModel> permissions(m_permissions.get());
        LearnerJob::Host host;
        host.speech = borrowed<ModelSetupModel>(m_models->speech());
        host.capabilities = [permissions] { return permissions ? permissions->capabilities() : Capabilities(); };
        host.busy = [self] {
            if (!live(self)) return true;
            if (self->dictationModel().busy() || self->otherWork()) return true;
            return self->transcriptions().isRunning();
        };
        host.learned = [self](const QStringList& terms) {
            if (live(self)) self->dictationModel().presenter().showLearned(terms);
        };
        auto history = [self]() -> HistoryStore* { return live(self) ? self->historyModel().store() : nullptr; };
        m_learner = std::make_unique<LearnerJob>(m_defaults, std::move(history), *m_contexts, *m_everywhere,
                                                 std::move(host), m_clock);
    }
    return *m_learner;
}

void AppController::buildActions() {
    QPointer<AppController> self(this);
    HistoryCommands::Parts commands;
    commands.history = m_historyModel.get();
    commands.recordings = m_recordings.get();
    commands.transcriptions = &transcriptions();
    commands.presenter = &dictationModel().presenter();
    commands.events = m_events.get();
    commands.privacy = m_privacy.get();
    commands.contexts = m_contexts.get();
    commands.everywhere = m_everywhere.get();
    commands.files = m_parts.fileManager.get();
    QPointer<WorkState> work(m_work.get());
    commands.busy = [work] { return !work || work->busy(); };
    commands.retryAllowed = [work] { return work && work->retryAllowed(); };
    m_historyCommands = std::make_unique<HistoryCommands>(std::move(commands));

    MediaImport::Parts importer;
    importer.history = m_historyModel.get();
    importer.recordings = m_recordings.get();
    importer.transcriptions = &transcriptions();
    importer.events = m_events.get();
    importer.panels = m_parts.panels.get();
    importer.openRecording = [self](const QUuid& entry) {
        if (live(self)) self->openAt(Destination::recordings(entry));
    };
    m_mediaImport = std::make_unique<MediaImport>(std::move(importer));
    connect(m_mediaImport.get(), &MediaImport::importingChanged, this, &AppController::importingChanged);
    connect(m_mediaImport.get(), &MediaImport::importErrorChanged, this, &AppController::importErrorChanged);

    ExportActions::Parts exports;
    exports.history = m_historyModel.get();
    exports.recordings = m_recordings.get();
    exports.presenter = &dictationModel().presenter();
    exports.panels = m_parts.panels.get();
    exports.files = m_parts.fileManager.get();
    m_exportActions = std::make_unique<ExportActions>(std::move(exports));
    connect(m_exportActions.get(), &ExportActions::exportingChanged, this, &AppController::exportingChanged);
}

int AppController::importing() const { return m_mediaImport->importing(); }

QString AppController::importErrorText() const { return m_mediaImport->importError(); }

bool AppController::exporting() const { return m_exportActions->exporting(); }

bool AppController::active() const { return m_work->active(); }

void AppController::setActive(bool active) { m_work->setActive(active); }

Readiness AppController::readiness() const {
    Readiness readiness;
    readiness.capabilities = m_permissions->capabilities();
    const ModelSetupModel& speech = m_models->speech();
    if (speech.ready())
        readiness.model = Readiness::Model::ready();
    else if (speech.busy())
        readiness.model = Readiness::Model::preparing(speech.files()->progress());
    else
        readiness.model = Readiness::Model::needsSetup();
    return readiness;
}

bool AppController::microphoneCheckRuns() const { return m_work->microphoneCheckRuns(); }

bool AppController::otherWork() const { return m_work->otherWork(); }

bool AppController::setupShown() const { return m_work->setupShown(); }

bool AppController::setupInFront() const { return m_work->setupInFront(); }

bool AppController::dictationBusy() { return m_work->dictationBusy(); }

bool AppController::canChangeShortcut() { return m_work->canChangeShortcut(); }

bool AppController::canPrepareModel() { return m_work->canPrepareModel(); }

void AppController::openAt(const Destination& destination) {
    if (open) open(destination);
}

MenuStatus AppController::menuStatus() {
    DictationModel& dictation = dictationModel();
    const DictationState state = dictation.session().state();
    const DictationPresenter& presenter = dictation.presenter();
    const Readiness ready = readiness();
    const std::optional<Language> pinned = m_languageSettings->pinnedLanguage();
    const QString shortcut = m_shortcuts->shortcutName();
    const DictationTriggerMode mode = m_shortcuts->mode();
    const auto& result = presenter.presentation().result();
    const bool canRetry = m_dictationCommands->canRetryResult();

    return MenuStatus::make(state, presenter.message(), ready, pinned, shortcut, mode, presenter.latestText(), result,
                            canRetry);
}

TranscriptionJob AppController::transcriptionJob(const HistoryEntry& entry) {
    DictationResolver resolver(m_defaults, m_permissions->capabilities());
    QList<QUuid> contexts;
    if (const auto ids = entry.contextIDs())
        for (const QUuid& id : *ids) contexts.append(id);
    std::optional<Language> language;
    if (const auto stored = entry.language()) language = Language::fromStored(*stored);
    const DictationSettings settings = resolver.retry(contexts, language).settings;

    auto cleaner =
        quillora::cleaner(settings.cleanup, m_models->languageService(), settings.instructions, settings.sections);
    std::shared_ptr<ModelPin> pin;
    if (cleaner && cleaner->step() == CleanupStep::localModel) pin = m_models->languageService()->pin();

    TranscriptionJob job;
    job.languages = settings.languages;
    for (const QString& term : settings.vocabulary) job.hints.append(Hint(term, Hint::Kind::term));
    job.plan = TranscriptCleanupPlan{cleaner, std::nullopt, nullptr};
    job.release = [pin] {
        if (pin) pin->release();
    };
    return job;
}

}  // namespace quillora
