#pragma once

#include "app/pages/page_controller.h"
#include "app/pages/page_wiring.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The Setup page's decisions: the heading, the requirement rows' texts, marks and controls, the
// optional features, and the practice session it opens by itself once everything is ready while
// Setup is in front. Its only own state is whether the languages sheet is open. Main thread.
class SetupViewBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The controller's actions; what the rows show and when practice opens come from the states
    // and the models below.
    Q_PROPERTY(quillora::PageController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(quillora::AppState* appState READ appState WRITE setAppState NOTIFY inputsChanged)
    // The practice the page opens.
    Q_PROPERTY(quillora::PracticeModel* practice READ practice WRITE setPractice NOTIFY inputsChanged)
    Q_PROPERTY(quillora::PermissionState* permissions READ permissions WRITE setPermissions NOTIFY inputsChanged)
    Q_PROPERTY(quillora::ModelSetupModel* speech READ speech WRITE setSpeech NOTIFY inputsChanged)
    Q_PROPERTY(quillora::HistoryModel* history READ history WRITE setHistory NOTIFY inputsChanged)
    Q_PROPERTY(quillora::LanguageSettings* languages READ languages WRITE setLanguages NOTIFY inputsChanged)
    Q_PROPERTY(quillora::ShortcutSettings* shortcuts READ shortcuts WRITE setShortcuts NOTIFY inputsChanged)
    Q_PROPERTY(quillora::PrivacyModel* privacy READ privacy WRITE setPrivacy NOTIFY inputsChanged)
    Q_PROPERTY(bool editingLanguages READ editingLanguages WRITE setEditingLanguages NOTIFY editingLanguagesChanged)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail CONSTANT)
    Q_PROPERTY(QString storeWarning READ storeWarning NOTIFY storeWarningChanged)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY changed)
    Q_PROPERTY(QString accessibilityDetail READ accessibilityDetail NOTIFY changed)
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY changed)
    Q_PROPERTY(bool modelReady READ modelReady NOTIFY changed)
    Q_PROPERTY(QString modelDetail READ modelDetail NOTIFY changed)
    // "ready", "button", "progress" or "spinner".
    Q_PROPERTY(QString modelControl READ modelControl NOTIFY changed)
    Q_PROPERTY(QString modelButton READ modelButton NOTIFY changed)
    Q_PROPERTY(bool modelButtonEnabled READ modelButtonEnabled NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(bool canCancelDownload READ canCancelDownload NOTIFY changed)
    Q_PROPERTY(QString languagesDetail READ languagesDetail NOTIFY languagesChanged)
    Q_PROPERTY(QString shortcutDetail READ shortcutDetail NOTIFY shortcutChanged)
    Q_PROPERTY(bool shortcutDone READ shortcutDone NOTIFY shortcutChanged)
    Q_PROPERTY(bool showsLanguageModel READ showsLanguageModel NOTIFY changed)
    Q_PROPERTY(QString featuresText READ featuresText CONSTANT)

public:
    explicit SetupViewBackend(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] PageController* controller() const { return m_controller; }
    void setController(PageController* controller);
    [[nodiscard]] AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    [[nodiscard]] PracticeModel* practice() const { return m_practice; }
    void setPractice(PracticeModel* practice);
    [[nodiscard]] PermissionState* permissions() const { return m_permissions; }
    void setPermissions(PermissionState* permissions);
    [[nodiscard]] ModelSetupModel* speech() const { return m_speech; }
    void setSpeech(ModelSetupModel* speech);
    [[nodiscard]] HistoryModel* history() const { return m_history; }
    void setHistory(HistoryModel* history);
    [[nodiscard]] LanguageSettings* languages() const { return m_languages; }
    void setLanguages(LanguageSettings* languages);
    [[nodiscard]] ShortcutSettings* shortcuts() const { return m_shortcuts; }
    void setShortcuts(ShortcutSettings* shortcuts);
    [[nodiscard]] PrivacyModel* privacy() const { return m_privacy; }
    void setPrivacy(PrivacyModel* privacy);
    [[nodiscard]] bool editingLanguages() const { return m_editingLanguages; }
    void setEditingLanguages(bool editing);

    [[nodiscard]] QString title() const;
    [[nodiscard]] static QString detail();
    [[nodiscard]] QString storeWarning() const;
    [[nodiscard]] bool accessibilityGranted() const;
    [[nodiscard]] QString accessibilityDetail() const;
    [[nodiscard]] bool microphoneGranted() const;
    [[nodiscard]] bool modelReady() const;
    [[nodiscard]] QString modelDetail() const;
    [[nodiscard]] QString modelControl() const;
    [[nodiscard]] QString modelButton() const;
    [[nodiscard]] bool modelButtonEnabled() const;
    [[nodiscard]] double progress() const;
    [[nodiscard]] QString progressText() const;
    // While the speech model's files download, whatever the progress, the download can be stopped.
    [[nodiscard]] bool canCancelDownload() const;
    Q_INVOKABLE void cancelDownload();
    [[nodiscard]] QString languagesDetail() const;
    [[nodiscard]] QString shortcutDetail() const;
    [[nodiscard]] bool shortcutDone() const;
    [[nodiscard]] bool showsLanguageModel() const;
    [[nodiscard]] static QString featuresText();

    // True while practice would open by itself: Setup in front, ready, nothing busy, no session.
    [[nodiscard]] bool practiceWanted() const;

Q_SIGNALS:
    void controllerChanged();
    void inputsChanged();
    void editingLanguagesChanged();
    // The states, the practice, the permissions, the speech model or the privacy grants changed.
    void changed();
    void storeWarningChanged();
    void languagesChanged();
    void shortcutChanged();

private:
    // Opens practice on each rising edge of `practiceWanted`, checking the conditions again.
    void watchPractice();
    // Any input changed: the rows re-read, and practice checks its conditions.
    void refresh();

    PageWiring m_wiring{this};
    QPointer<PageController> m_controller;
    QPointer<AppState> m_appState;
    QPointer<PracticeModel> m_practice;
    QPointer<PermissionState> m_permissions;
    QPointer<ModelSetupModel> m_speech;
    QPointer<HistoryModel> m_history;
    QPointer<LanguageSettings> m_languages;
    QPointer<ShortcutSettings> m_shortcuts;
    QPointer<PrivacyModel> m_privacy;
    bool m_editingLanguages = false;
    bool m_practiceWanted = false;
};

// The one practice start of the page and of "Try Again": only while Setup is in front, ready and
// nothing is busy. Dismisses the capsule, then opens a new session.
bool startPractice(PageController& controller);

}  // namespace quillora
