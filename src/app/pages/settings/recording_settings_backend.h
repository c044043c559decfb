#pragma once

#include "app/pages/page_controller.h"
#include "app/pages/page_wiring.h"
#include "foundation/settings_catalogue.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The Recording page: how a dictation starts, the microphone with its picker and level test, the
// languages and numbers as digits. Its own state is the languages sheet and the numbers switch,
// read from the stored setting when the page is made. Main thread.
class RecordingSettingsBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The controller's states and actions; what the page shows comes from the models below.
    Q_PROPERTY(quillora::PageController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(quillora::AppState* appState READ appState WRITE setAppState NOTIFY inputsChanged)
    Q_PROPERTY(quillora::ShortcutSettings* shortcuts READ shortcuts WRITE setShortcuts NOTIFY inputsChanged)
    Q_PROPERTY(quillora::CaptureModel* capture READ capture WRITE setCapture NOTIFY inputsChanged)
    Q_PROPERTY(
        quillora::MicrophoneCheck* microphoneCheck READ microphoneCheck WRITE setMicrophoneCheck NOTIFY inputsChanged)
    Q_PROPERTY(quillora::LanguageSettings* languages READ languages WRITE setLanguages NOTIFY inputsChanged)
    // The numbers switch's stored value; setting it reads the switch back.
    Q_PROPERTY(quillora::Defaults* defaults READ defaults WRITE setDefaults NOTIFY inputsChanged)
    Q_PROPERTY(bool editingLanguages READ editingLanguages WRITE setEditingLanguages NOTIFY editingLanguagesChanged)
    Q_PROPERTY(bool numbersAsDigits READ numbersAsDigits WRITE setNumbersAsDigits NOTIFY numbersAsDigitsChanged)
    Q_PROPERTY(QString shortcutDetail READ shortcutDetail NOTIFY shortcutChanged)
    Q_PROPERTY(QString modeDetail READ modeDetail NOTIFY shortcutChanged)
    Q_PROPERTY(bool microphoneAllowed READ microphoneAllowed NOTIFY changed)
    Q_PROPERTY(QString microphoneDetail READ microphoneDetail NOTIFY changed)
    Q_PROPERTY(bool testing READ testing NOTIFY changed)
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    // {title, value, divider} per entry; the value "" is the system default.
    Q_PROPERTY(QVariantList microphones READ microphones NOTIFY microphonesChanged)
    Q_PROPERTY(int chosenIndex READ chosenIndex NOTIFY microphonesChanged)
    Q_PROPERTY(bool pickerEnabled READ pickerEnabled NOTIFY changed)
    Q_PROPERTY(QString testButton READ testButton NOTIFY changed)
    Q_PROPERTY(bool testEnabled READ testEnabled NOTIFY changed)
    Q_PROPERTY(QString languagesDetail READ languagesDetail NOTIFY languagesChanged)
    Q_PROPERTY(QString numbersDetail READ numbersDetail CONSTANT)

public:
    explicit RecordingSettingsBackend(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] PageController* controller() const { return m_controller; }
    void setController(PageController* controller);
    [[nodiscard]] AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    [[nodiscard]] ShortcutSettings* shortcuts() const { return m_shortcuts; }
    void setShortcuts(ShortcutSettings* shortcuts);
    [[nodiscard]] CaptureModel* capture() const { return m_capture; }
    void setCapture(CaptureModel* capture);
    [[nodiscard]] MicrophoneCheck* microphoneCheck() const { return m_check; }
    void setMicrophoneCheck(MicrophoneCheck* check);
    [[nodiscard]] LanguageSettings* languages() const { return m_languages; }
    void setLanguages(LanguageSettings* languages);
    [[nodiscard]] Defaults* defaults() const { return m_defaults; }
    void setDefaults(Defaults* defaults);
    [[nodiscard]] bool editingLanguages() const { return m_editingLanguages; }
    void setEditingLanguages(bool editing);
    [[nodiscard]] bool numbersAsDigits() const { return m_numbersAsDigits; }
    // Stores the choice, then hands it to the engine.
    void setNumbersAsDigits(bool on);

    [[nodiscard]] QString shortcutDetail() const;
    [[nodiscard]] QString modeDetail() const;
    [[nodiscard]] bool microphoneAllowed() const { return m_appState && m_appState->microphoneAllowed(); }
    [[nodiscard]] QString microphoneDetail() const;
    [[nodiscard]] bool testing() const;
    [[nodiscard]] double level() const;
    [[nodiscard]] QVariantList microphones() const;
    [[nodiscard]] int chosenIndex() const;
    [[nodiscard]] bool pickerEnabled() const;
    [[nodiscard]] QString testButton() const;
    [[nodiscard]] bool testEnabled() const;
    [[nodiscard]] QString languagesDetail() const;
    [[nodiscard]] static QString numbersDetail();

    // The picker's choice: "" follows the system default.
    Q_INVOKABLE void choose(const QString& value);

Q_SIGNALS:
    void controllerChanged();
    void inputsChanged();
    void editingLanguagesChanged();
    void numbersAsDigitsChanged();
    // The controller's states, the capture or the microphone check changed.
    void changed();
    void shortcutChanged();
    void microphonesChanged();
    void languagesChanged();
    void levelChanged();

private:
    PageWiring m_wiring{this};
    QPointer<PageController> m_controller;
    QPointer<AppState> m_appState;
    QPointer<ShortcutSettings> m_shortcuts;
    QPointer<CaptureModel> m_capture;
    QPointer<MicrophoneCheck> m_check;
    QPointer<LanguageSettings> m_languages;
    QPointer<Defaults> m_defaults;
    bool m_editingLanguages = false;
    bool m_numbersAsDigits = Settings::Recognition::numbersAsDigits.fallback;
};

}  // namespace quillora
