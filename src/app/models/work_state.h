#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quillora {

class CaptureModel;
class DictationModel;
class HistoryModel;
class MainNavigation;
class MicrophoneCheck;
class ModelSetupModel;
class ShortcutSettings;

// Whether the application is busy and what that allows: a dictation or other work under way,
// retrying, changing the shortcut, preparing the speech model. Worked out in one place from one
// list of sources, so that every reader sees the same value at the same time; each state signals
// only its own changes. Main thread.
class WorkState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application controller keeps it.")
    Q_PROPERTY(bool dictationBusy READ dictationBusy NOTIFY dictationBusyChanged)
    Q_PROPERTY(bool otherWork READ otherWork NOTIFY otherWorkChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool setupShown READ setupShown NOTIFY setupShownChanged)
    Q_PROPERTY(bool setupInFront READ setupInFront NOTIFY setupInFrontChanged)
    Q_PROPERTY(bool retryAllowed READ retryAllowed NOTIFY retryAllowedChanged)
    Q_PROPERTY(bool canChangeShortcut READ canChangeShortcut NOTIFY canChangeShortcutChanged)
    Q_PROPERTY(bool canPrepareModel READ canPrepareModel NOTIFY canPrepareModelChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    // What the states are made of. Every pointer must be set and outlive the state.
    struct Sources {
        DictationModel* dictation = nullptr;
        CaptureModel* capture = nullptr;
        MicrophoneCheck* microphoneCheck = nullptr;
        ModelSetupModel* speech = nullptr;
        ShortcutSettings* shortcuts = nullptr;
        MainNavigation* navigation = nullptr;
        // Its store being open allows preparing the model.
        HistoryModel* history = nullptr;
    };

    struct Values {
        bool dictationBusy = false;
        // A microphone test or calibration runs or is closing.
        bool microphoneCheckRuns = false;
        // The microphone check, the speech model's setup, or a shortcut captured, proposed or applied.
        bool otherWork = false;
        // The main window is open on Setup.
        bool setupShown = false;
        bool setupInFront = false;
        // The speech model is ready and Setup is not shown.
        bool retryAllowed = false;
        bool canChangeShortcut = true;
        bool canPrepareModel = true;
        friend bool operator==(const Values&, const Values&) = default;
    };

    // Follows the sources.
    explicit WorkState(Sources sources, QObject* parent = nullptr);
    // Without sources the values are set by hand, for a page shown on its own.
    explicit WorkState(QObject* parent = nullptr);

    [[nodiscard]] Values values() const { return current(); }
    // Signals each state that changed, then `changed` once.
    void setValues(const Values& values);
    // Whether the application is the active one; Setup is in front only then.
    void setActive(bool active);
    // The owner is being torn down: busy from now on, retrying not allowed, nothing followed or
    // signalled any more (the readers go with it).
    void retire();

    // Each read afresh from the sources, so that a reader asking between two signals is not behind.
    [[nodiscard]] bool dictationBusy() const { return current().dictationBusy; }
    [[nodiscard]] bool microphoneCheckRuns() const { return current().microphoneCheckRuns; }
    [[nodiscard]] bool otherWork() const { return current().otherWork; }
    [[nodiscard]] bool busy() const;
    [[nodiscard]] bool setupShown() const { return current().setupShown; }
    [[nodiscard]] bool setupInFront() const { return current().setupInFront; }
    [[nodiscard]] bool retryAllowed() const { return !m_retired && current().retryAllowed; }
    [[nodiscard]] bool canChangeShortcut() const { return current().canChangeShortcut; }
    [[nodiscard]] bool canPrepareModel() const { return current().canPrepareModel; }
    [[nodiscard]] bool active() const { return m_active; }

Q_SIGNALS:
    void dictationBusyChanged();
    void microphoneCheckRunsChanged();
    void otherWorkChanged();
    void busyChanged();
    void setupShownChanged();
    void setupInFrontChanged();
    void retryAllowedChanged();
    void canChangeShortcutChanged();
    void canPrepareModelChanged();
    void activeChanged();
    // After any of the states above changed.
    void changed();

private:
    void follow();
    void update();
    [[nodiscard]] Values read() const;
    [[nodiscard]] Values current() const;

    Sources m_sources;
    bool m_followed = false;
    bool m_active = false;
    bool m_retired = false;
    Values m_values;
};

}  // namespace quillora
