#pragma once

#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/flow/dictation_presenter.h"
#include "app/flow/practice_model.h"
#include "app/indicator/capsule_actions.h"
#include "app/models/app_state.h"
#include "app/models/everywhere_settings.h"
#include "app/models/history_model.h"
#include "app/models/language_settings.h"
#include "app/models/models.h"
#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "foundation/defaults.h"
#include "kit/dictation/readiness.h"
#include "kit/models/model_files.h"
#include "speech/model_setup_model.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace quillora {

// What the Setup page and the settings pages reach of the application controller: its shared
// models, each of which a page takes as its own property, the states it derives (`appState`), and
// its actions. The controller fills it once and runs the actions; the pages only read and call.
// Main thread.
class PageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application controller hands it to the pages.")
    Q_PROPERTY(quillora::PermissionState* permissions READ permissions CONSTANT)
    Q_PROPERTY(quillora::PrivacyModel* privacy READ privacy CONSTANT)
    Q_PROPERTY(quillora::ShortcutSettings* shortcuts READ shortcuts CONSTANT)
    Q_PROPERTY(quillora::CaptureModel* capture READ capture CONSTANT)
    Q_PROPERTY(quillora::MicrophoneCheck* microphoneCheck READ microphoneCheck CONSTANT)
    Q_PROPERTY(quillora::LanguageSettings* languages READ languages CONSTANT)
    Q_PROPERTY(quillora::ModelSetupModel* speech READ speech CONSTANT)
    Q_PROPERTY(quillora::ModelFiles* speechFiles READ speechFiles CONSTANT)
    Q_PROPERTY(quillora::ModelFiles* languageFiles READ languageFiles CONSTANT)
    Q_PROPERTY(quillora::ModelFiles* armenianFiles READ armenianFiles CONSTANT)
    Q_PROPERTY(quillora::HistoryModel* history READ history CONSTANT)
    Q_PROPERTY(quillora::HistoryModel* recordings READ recordings CONSTANT)
    Q_PROPERTY(quillora::EverywhereSettings* everywhere READ everywhere CONSTANT)
    Q_PROPERTY(quillora::DictationPresenter* presenter READ presenter CONSTANT)
    Q_PROPERTY(quillora::PracticeModel* practice READ practice CONSTANT)
    Q_PROPERTY(quillora::Defaults* defaults READ defaults CONSTANT)
    // What the controller derives, for the pages to read.
    Q_PROPERTY(quillora::AppState* appState READ appState CONSTANT)
    // Why the last Show in Files showed nothing; empty once dismissed.
    Q_PROPERTY(QString revealError READ revealError NOTIFY revealErrorChanged)

public:
    // The controller's one instance of each; tests leave out what their page does not show.
    struct Parts {
        PermissionState* permissions = nullptr;
        PrivacyModel* privacy = nullptr;
        ShortcutSettings* shortcuts = nullptr;
        CaptureModel* capture = nullptr;
        MicrophoneCheck* microphoneCheck = nullptr;
        LanguageSettings* languages = nullptr;
        ModelSetupModel* speech = nullptr;
        ModelFiles* languageFiles = nullptr;
        ModelFiles* armenianFiles = nullptr;
        HistoryModel* history = nullptr;
        HistoryModel* recordings = nullptr;
        DictationPresenter* presenter = nullptr;
        PracticeModel* practice = nullptr;
        EverywhereSettings* everywhere = nullptr;
        Defaults* defaults = nullptr;
        Models* models = nullptr;
        // Unset, the pages' state keeps a work state of its own, set by hand.
        WorkState* work = nullptr;
        // The controller's own readiness; unset, it is worked out from the parts above.
        std::function<Readiness()> readiness;
    };

    // The controller's actions. An unset one does nothing.
    struct Actions {
        std::function<void()> refreshPermissions;
        // Asks for Accessibility; the page then refreshes the permissions itself.
        std::function<void()> requestAccessibility;
        std::function<void()> requestMicrophone;
        std::function<void(bool download)> prepareModel;
        std::function<void()> toggleMicrophoneTest;
        std::function<void()> showSetup;
        std::function<void()> startCalibration;
        std::function<void()> resetCalibration;
        std::function<void()> exportHistory;
        std::function<void()> clearHistory;
        // Opens the main window on the Dictations page with no entry selected.
        std::function<void()> openDictations;
        std::function<void(bool)> setLaunchAtLogin;
        std::function<void(const QString& appearance)> setAppearance;
        std::function<void()> checkForUpdates;
        std::function<void(bool)> setAutomaticallyChecks;
        // Hands the stored numbers-as-digits choice to the speech engine.
        std::function<void(bool)> sendNumbersAsDigits;
        // Shows the folder or file in the file manager; `failed` gets the user's sentence when
        // nothing could show it.
        std::function<void(const QString& path, std::function<void(const QString& message)> failed)> reveal;
    };

    PageController(Parts parts, Actions actions, QObject* parent = nullptr);

    [[nodiscard]] PermissionState* permissions() const { return m_parts.permissions; }
    [[nodiscard]] PrivacyModel* privacy() const { return m_parts.privacy; }
    [[nodiscard]] ShortcutSettings* shortcuts() const { return m_parts.shortcuts; }
    [[nodiscard]] CaptureModel* capture() const { return m_parts.capture; }
    [[nodiscard]] MicrophoneCheck* microphoneCheck() const { return m_parts.microphoneCheck; }
    [[nodiscard]] LanguageSettings* languages() const { return m_parts.languages; }
    [[nodiscard]] ModelSetupModel* speech() const { return m_parts.speech; }
    [[nodiscard]] ModelFiles* speechFiles() const { return m_parts.speech ? m_parts.speech->files() : nullptr; }
    [[nodiscard]] ModelFiles* languageFiles() const { return m_parts.languageFiles; }
    [[nodiscard]] ModelFiles* armenianFiles() const { return m_parts.armenianFiles; }
    [[nodiscard]] HistoryModel* history() const { return m_parts.history; }
    [[nodiscard]] HistoryModel* recordings() const { return m_parts.recordings; }
    [[nodiscard]] DictationPresenter* presenter() const { return m_parts.presenter; }
    [[nodiscard]] PracticeModel* practice() const { return m_parts.practice; }
    [[nodiscard]] EverywhereSettings* everywhere() const { return m_parts.everywhere; }
    [[nodiscard]] Defaults* defaults() const { return m_parts.defaults; }

    [[nodiscard]] AppState* appState() const { return m_appState; }
    [[nodiscard]] QString revealError() const { return m_revealError; }

    [[nodiscard]] const Actions& actions() const { return m_actions; }
    // The practice capsule's buttons: stop, cancel and dismiss only.
    CapsuleActions practiceActions;

    Q_INVOKABLE void refreshPermissions();
    // Asks for Accessibility, then reads the permissions again.
    Q_INVOKABLE void requestAccessibility();
    Q_INVOKABLE void requestMicrophone();
    Q_INVOKABLE void prepareModel();
    Q_INVOKABLE void toggleMicrophoneTest();
    Q_INVOKABLE void showSetup();
    Q_INVOKABLE void startCalibration();
    Q_INVOKABLE void stopCalibration();
    Q_INVOKABLE void resetCalibration();
    Q_INVOKABLE void exportHistory();
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void openDictations();
    Q_INVOKABLE void reveal(const QString& path);
    Q_INVOKABLE void dismissRevealError();
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);
    Q_INVOKABLE void setAppearance(const QString& appearance);
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void setAutomaticallyChecks(bool on);

Q_SIGNALS:
    void revealErrorChanged();

private:
    void setRevealError(const QString& message);
    static void run(const std::function<void()>& action) {
        if (action) action();
    }

    Parts m_parts;
    Actions m_actions;
    AppState* m_appState;
    QString m_revealError;
};

}  // namespace quillora
