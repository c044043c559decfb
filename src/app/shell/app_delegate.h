#pragma once

#include "app/indicator/capsule_model.h"
#include "app/models/main_navigation.h"
#include "app/shell/main_window.h"
#include "app/shell/recording_panel.h"
#include "app/shell/tray_menu.h"
#include "kit/dictation/readiness.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QQmlEngine;
class QScreen;

namespace quillora {

class CaptureModel;
class ContextsViewBackend;
class Defaults;
class DictationModel;
class DirectDownloadUpdates;
class HistoryController;
class HistoryModel;
class LearningViewBackend;
class MediaImport;
class ModelSetupModel;
class PageController;
class PermissionsModel;
class ShortcutSettings;
class UpdateChecking;

// The running application's frame around its controller: it installs the controller's window,
// indicator and update callbacks, starts its services, owns the main window, the indicator panel
// and the tray, and answers what the desktop asks of the application: links and files opened
// with it, a launch while it runs, and quitting, which waits for a paste under way. Main thread.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    // What the frame shows, where it installs the controller's callbacks and the controller's
    // actions it starts and quits with.
    struct Parts {
        MainNavigation* navigation = nullptr;
        HistoryModel* dictations = nullptr;
        HistoryModel* recordings = nullptr;
        Defaults* defaults = nullptr;
        // The pages' sides of the controller.
        HistoryController* historyPages = nullptr;
        PageController* pages = nullptr;
        ContextsViewBackend* contextsPage = nullptr;
        LearningViewBackend* learningPage = nullptr;
        DictationModel* dictation = nullptr;
        CaptureModel* capture = nullptr;
        ModelSetupModel* speech = nullptr;
        PermissionsModel* permissions = nullptr;
        ShortcutSettings* shortcuts = nullptr;
        MediaImport* imports = nullptr;
        // The controller's slots for the shell's callbacks and the updater, filled at launch.
        std::function<void(const Destination&)>* open = nullptr;
        std::function<void()>* showIndicator = nullptr;
        std::function<void()>* hideIndicator = nullptr;
        std::shared_ptr<UpdateChecking>* updates = nullptr;
        TrayMenu::Parts tray;
        std::function<Readiness()> readiness;
        // The capsule's actions for the current presentation.
        std::function<CapsuleActions()> panelActions;
        std::function<void()> showSetup;
        std::function<void()> refreshPermissions;
        std::function<void()> startServices;
        std::function<void()> start;
        // A dictation or other work is under way: a quit waits for it.
        std::function<bool()> busy;
        std::function<QCoro::Task<void>()> finishInsertionBeforeQuit;
        std::function<void()> giveClipboardBack;
        // False once the controller is gone.
        std::function<bool()> alive;
    };

    // Every pointer and callback must be set and the pointers outlive the delegate.
    AppDelegate(Parts parts, QQmlEngine& engine, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Installs the callbacks and `updates` (none in an edition without an updater), shows the
    // tray, then starts the controller's services and the controller.
    void launch(std::shared_ptr<UpdateChecking> updates);

    // Links first, each in its order; then the audio and video files, imported in one call, with
    // the Recordings page shown once. Anything else is dropped.
    void open(const QStringList& urls);
    // Another launch while this one runs.
    void reopen();
    // The menu's Quit and the termination signals: at once when nothing is busy; otherwise after
    // the paste under way ends or the wait runs out. A second request while waiting adds nothing.
    void requestQuit();
    [[nodiscard]] bool quitting() const { return m_quitting; }

    void show(const Destination& destination);
    void showMainWindow();
    void showIndicator();
    void hideIndicator();

    // Carries out the links among a list of URLs, ignoring the rest.
    std::function<void(const QStringList&)> openLinks;
    // Ends the event loop; `QCoreApplication::quit` unless set.
    std::function<void()> quit;

    [[nodiscard]] MainWindow& mainWindow() { return *m_mainWindow; }
    [[nodiscard]] RecordingPanel& panel() { return *m_panel; }
    // Absent until launch.
    [[nodiscard]] TrayMenu* tray() const { return m_tray.get(); }
    [[nodiscard]] CapsuleModel& capsule() { return m_capsule; }

private:
    static QCoro::Task<void> quitAfterWork(QPointer<AppDelegate> self);
    void followPresentation();
    void followReadiness();
    void watchScreen(QScreen* screen);
    void connectUpdates(DirectDownloadUpdates& updates);

    Parts m_parts;
    QQmlEngine& m_engine;
    CapsuleModel m_capsule;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<RecordingPanel> m_panel;
    std::unique_ptr<TrayMenu> m_tray;
    bool m_quitting = false;
};

}  // namespace quillora
