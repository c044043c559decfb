#pragma once

#include "app/controller/login_item.h"
#include "app/controller/permissions_model.h"
#include "app/flow/dictation_services.h"
#include "app/indicator/capsule_actions.h"
#include "app/models/appearance_settings.h"
#include "app/models/main_navigation.h"
#include "app/models/menu_status.h"
#include "app/models/models.h"
#include "context/contexts/context.h"
#include "context/contexts/context_store.h"
#include "desktop/insertion/paste_environment.h"
#include "desktop/shortcut/shortcut_handler.h"
#include "desktop/shortcut/shortcut_keyboard.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "desktop/x11/app_lifecycle_monitor.h"
#include "foundation/uptime_clock.h"
#include "kit/dictation/dictation_note.h"
#include "kit/dictation/language.h"
#include "kit/dictation/readiness.h"
#include "kit/history/history_entry.h"
#include "kit/history/transcription_queue.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quillora {

class AudioSystem;
class DictationCommands;
class ExportActions;
class FileManager;
class HistoryCommands;
class IntentActions;
class LoginCommands;
class MediaImport;
class MicrophoneCommands;
class Panels;
class CaptureModel;
class ContextsModel;
class Defaults;
class DictationModel;
class EventLog;
class EverywhereSettings;
class HistoryModel;
class LanguageSettings;
class LearnerJob;
class LearningViewBackend;
class ContextsViewBackend;
class PageController;
class PermissionState;
class MicrophoneCheck;
class PrivacyModel;
class QuitCommands;
class SetupCommands;
class TextInsertion;
class AppHistoryController;
class HistoryController;

class UpdateChecking;
class WorkState;

// The application's one root object. It builds every model and every command object in a fixed
// order, wires them together with callbacks that hold it weakly (so none of them keeps it alive or
// acts once it is gone) and takes them into service. The actions of the menu bar, the windows, the
// capsule, the shortcut and the intents live in the command objects; it keeps the states the views
// read. Main thread.
class AppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int importing READ importing NOTIFY importingChanged)
    Q_PROPERTY(QString importError READ importErrorText NOTIFY importErrorChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    // What the controller is built from and a test replaces: the engines, the desktop's answers
    // and the clock. `standard` gives the application's.
    struct Parts {
        Models::Parts models;
        std::shared_ptr<AudioSystem> audio;
        PermissionReaders permissions;
        std::unique_ptr<AccessibilityPreparation> preparation;
        PasteEnvironment paste;
        ShortcutKeyboard keyboard;
        ShortcutSettings::Services shortcut;
        std::shared_ptr<WindowReading> windows;
        std::shared_ptr<AppNaming> apps;
        std::shared_ptr<Announcing> announcer;
        AppLifecycleMonitor::Centers lifecycle;
        UptimeClock clock;
        // How an appearance choice takes effect; none: the desktop's shared appearance.
        AppearanceSettings::Apply applyAppearance;
        QString autostartFolder;
        // The executable the login item starts.
        QString program;
        // Where imports and exports ask for files, and what shows a file in its folder.
        std::shared_ptr<Panels> panels;
        std::shared_ptr<FileManager> fileManager;

        // The speech model under the data root, the language-model service on the shared GPU lease
        // and the desktop's own readers.
        [[nodiscard]] static Parts standard(const Defaults& defaults);
    };

    static constexpr auto contextsSaveDelay = std::chrono::milliseconds(500);

    // The one-time migrations of the stored settings, before any model reads them. An
    // installation exists when the data root (the given one, else the application's) holds the
    // history store.
    static void settle(Defaults& defaults, const std::optional<QString>& historyRoot = std::nullopt);

    AppController(Defaults& defaults, Parts parts, std::optional<QString> historyRoot = std::nullopt,
                  std::optional<QString> practiceDirectory = std::nullopt, QObject* parent = nullptr);
    ~AppController() override;

    // The collaborators, in the order they are built.
    [[nodiscard]] Defaults& defaults() const { return m_defaults; }
    [[nodiscard]] MainNavigation& navigation() const { return *m_navigation; }
    [[nodiscard]] TextInsertion& textInsertion() const { return *m_textInsertion; }
    [[nodiscard]] ShortcutSettings& shortcuts() const { return *m_shortcuts; }
    [[nodiscard]] EventLog& events() const { return *m_events; }
    [[nodiscard]] HistoryModel& historyModel() const { return *m_historyModel; }
    [[nodiscard]] HistoryModel& recordings() const { return *m_recordings; }
    [[nodiscard]] CaptureModel& captureModel() const { return *m_captureModel; }
    [[nodiscard]] MicrophoneCheck& microphoneCheck() const { return *m_microphoneCheck; }
    [[nodiscard]] ContextsModel& contexts() const { return *m_contexts; }
    [[nodiscard]] PrivacyModel& privacy() const { return *m_privacy; }
    [[nodiscard]] EverywhereSettings& everywhere() const { return *m_everywhere; }
    [[nodiscard]] LanguageSettings& languageSettings() const { return *m_languageSettings; }
    [[nodiscard]] AppearanceSettings& appearance() const { return *m_appearance; }
    [[nodiscard]] Models& models() const { return *m_models; }
    [[nodiscard]] PermissionsModel& permissions() const { return *m_permissions; }
    // The history, import and export actions, built last.
    [[nodiscard]] HistoryCommands& historyCommands() const { return *m_historyCommands; }
    [[nodiscard]] MediaImport& mediaImport() const { return *m_mediaImport; }
    [[nodiscard]] ExportActions& exportActions() const { return *m_exportActions; }
    [[nodiscard]] FileManager& fileManager() const { return *m_parts.fileManager; }
    // The actions, built with the models and never replaced.
    [[nodiscard]] DictationCommands& dictationCommands() const { return *m_dictationCommands; }
    [[nodiscard]] SetupCommands& setupCommands() const { return *m_setupCommands; }
    [[nodiscard]] MicrophoneCommands& microphoneCommands() const { return *m_microphoneCommands; }
    [[nodiscard]] QuitCommands& quitCommands() const { return *m_quitCommands; }
    [[nodiscard]] LoginCommands& loginCommands() const { return *m_loginCommands; }
    [[nodiscard]] IntentActions& intents() const { return *m_intents; }
    [[nodiscard]] const UptimeClock& clock() const { return m_clock; }
    // Made on first use and never replaced.
    [[nodiscard]] TranscriptionQueue& transcriptions();
    [[nodiscard]] DictationModel& dictationModel();
    [[nodiscard]] ShortcutHandler& shortcutHandler();
    [[nodiscard]] LearnerJob& learner();
    [[nodiscard]] const std::optional<QString>& practiceDirectory() const { return m_practiceDirectory; }
    [[nodiscard]] bool hasLifecycleMonitor() const { return bool(m_lifecycleMonitor); }

    // The import's and the export's own state.
    [[nodiscard]] int importing() const;
    [[nodiscard]] QString importErrorText() const;
    [[nodiscard]] bool exporting() const;
    [[nodiscard]] bool active() const;
    void setActive(bool active);

    // Installed by the shell before the services start.
    std::function<void()> showIndicator;
    std::function<void()> hideIndicator;
    std::function<void(const Destination&)> open;
    // The edition's updater; none in one without.
    std::shared_ptr<UpdateChecking> updates;
    // Whether the application is busy and what that allows, as every reader sees it.
    [[nodiscard]] WorkState& workState() const { return *m_work; }
    [[nodiscard]] Readiness readiness() const;
    // The work state's answers, for the command objects. Setup shown: the main window is open on it.
    [[nodiscard]] bool setupShown() const;
    [[nodiscard]] bool otherWork() const;
    [[nodiscard]] bool setupInFront() const;
    [[nodiscard]] bool canChangeShortcut();
    [[nodiscard]] bool canPrepareModel();
    [[nodiscard]] bool dictationBusy();
    // A microphone test or calibration runs or is closing.
    [[nodiscard]] bool microphoneCheckRuns() const;
    [[nodiscard]] MenuStatus menuStatus();

    // Start-up.
    void startServices();
    void start();

    // The actions, forwarded to the command objects that hold them.
    bool beginRecording(const std::optional<ContextChoices>& choices = std::nullopt,
                        const std::optional<Language>& language = std::nullopt);
    void retry(const HistoryEntryPtr& entry, const std::optional<Language>& language,
               const std::optional<Context>& writing);
    [[nodiscard]] bool canRetryResult();
    void retryResult(const std::optional<Language>& language);
    [[nodiscard]] CapsuleActions panelActions();
    [[nodiscard]] CapsuleActions practiceActions();
    void cancel(const DictationNote::Reason& reason);
    void refreshPermissions();
    void requestMicrophone();
    void prepareModel(bool download);
    void showSetup();
    void setLaunchAtLogin(bool enabled);
    QCoro::Task<void> finishInsertionBeforeQuit();
    void shutdown();
    // Shows the destination through the shell; nothing before the shell installed `open`.
    void openAt(const Destination& destination);

    // One queued recording's transcription, as the background queue runs it.
    [[nodiscard]] TranscriptionJob transcriptionJob(const HistoryEntry& entry);

    // A command object's member as a callback that does nothing, or answers `otherwise`, once the
    // controller no longer serves. The object is looked up at each call.
    template <typename Commands, typename... Args>
    [[nodiscard]] std::function<void(Args...)> served(Commands& (AppController::*commands)() const,
                                                      void (Commands::*member)(Args...)) {
        QPointer<AppController> self(this);
        return [self, commands, member](Args... arguments) {
            if (AppController* app = live(self)) ((app->*commands)().*member)(std::forward<Args>(arguments)...);
        };
    }
    template <typename Commands, typename Result, typename... Args>
    [[nodiscard]] std::function<Result(Args...)> served(Commands& (AppController::*commands)() const,
                                                        Result (Commands::*member)(Args...), Result otherwise) {
        QPointer<AppController> self(this);
        return [self, commands, member, otherwise](Args... arguments) -> Result {
            if (AppController* app = live(self)) return ((app->*commands)().*member)(std::forward<Args>(arguments)...);
            return otherwise;
        };
    }

Q_SIGNALS:
    void importingChanged();
    void importErrorChanged();
    void exportingChanged();
    void activeChanged();

private:
    // A weakly held controller that still serves: none once it is gone or being torn down.
    [[nodiscard]] static AppController* live(const QPointer<AppController>& self) {
        return self && !self->m_gone ? self.data() : nullptr;
    }
    void buildCommands();
    void connectCollaborators();
    void buildWorkState();
    void buildActions();
    // What the background transcriptions wait for: the speech model ready, no dictation, no other
    // work, no learner run.
    [[nodiscard]] bool queueMayRun();
    // Resumes the queue whenever one of those ends, whichever ends last.
    void followQueueConditions();
    void resumeQueueWhenFree();

    Defaults& m_defaults;
    const std::optional<QString> m_historyRoot;
    const std::optional<QString> m_practiceDirectory;
    UptimeClock m_clock;
    Parts m_parts;
    // Set first thing when the controller goes away, so that collaborators being destroyed find
    // no controller to call.
    bool m_gone = false;
    bool m_queueResumeAsked = false;

    std::unique_ptr<MainNavigation> m_navigation;
    std::unique_ptr<TextInsertion> m_textInsertion;
    std::unique_ptr<ShortcutSettings> m_shortcuts;
    std::unique_ptr<EventLog> m_events;
    std::unique_ptr<HistoryModel> m_historyModel;
    std::unique_ptr<HistoryModel> m_recordings;
    std::unique_ptr<CaptureModel> m_captureModel;
    std::unique_ptr<MicrophoneCheck> m_microphoneCheck;
    std::unique_ptr<ContextsModel> m_contexts;
    std::unique_ptr<PrivacyModel> m_privacy;
    std::unique_ptr<EverywhereSettings> m_everywhere;
    std::unique_ptr<LanguageSettings> m_languageSettings;
    std::unique_ptr<AppearanceSettings> m_appearance;
    std::unique_ptr<Models> m_models;
    std::unique_ptr<PermissionsModel> m_permissions;
    std::unique_ptr<TranscriptionQueue> m_transcriptions;
    std::unique_ptr<DictationModel> m_dictationModel;
    std::unique_ptr<ShortcutHandler> m_shortcutHandler;
    std::unique_ptr<LearnerJob> m_learner;
    std::unique_ptr<AppLifecycleMonitor> m_lifecycleMonitor;
    std::unique_ptr<HistoryCommands> m_historyCommands;
    std::unique_ptr<MediaImport> m_mediaImport;
    std::unique_ptr<ExportActions> m_exportActions;
    std::unique_ptr<DictationCommands> m_dictationCommands;
    std::unique_ptr<SetupCommands> m_setupCommands;
    std::unique_ptr<MicrophoneCommands> m_microphoneCommands;
    std::unique_ptr<QuitCommands> m_quitCommands;
    std::unique_ptr<LoginCommands> m_loginCommands;
    std::unique_ptr<IntentActions> m_intents;
    std::unique_ptr<WorkState> m_work;

    // The history pages' side of the controller, built last and owned as a child.
public:
    [[nodiscard]] HistoryController* historyController() const;

private:
    void buildHistoryController();
    AppHistoryController* m_historyController = nullptr;
    // The pages' view of the controller: the Setup and settings pages' `PageController`, and the
    // Contexts and Learning pages' backends over the same models. Built with the controller (the
    // two backends on first use) and never replaced; their states follow the models.
public:
    [[nodiscard]] PageController* pageController() const;
    [[nodiscard]] ContextsViewBackend* contextsPage();
    [[nodiscard]] LearningViewBackend* learningPage();
    // The permissions model's state as the pages' grant rows read it.
    [[nodiscard]] PermissionState& permissionState() const;

private:
    struct PageWiring;
    void buildPages();
    void updatePageState();
    // Destroyed first, before the models it reads.
    std::shared_ptr<PageWiring> m_pages;
};

}  // namespace quillora
