#pragma once

#include "desktop/shortcut/shortcut_action.h"
#include "desktop/shortcut/shortcut_application.h"
#include "desktop/shortcut/shortcut_event_tap.h"
#include "desktop/shortcut/shortcut_hot_key.h"
#include "desktop/shortcut/shortcut_keyboard.h"
#include "foundation/settings_catalogue.h"
#include "foundation/uptime_clock.h"
#include "kit/dictation/dictation_trigger.h"
#include "kit/shortcut/shortcut_capture.h"

#include <QCoroTask>
#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;

namespace quillora {

class Defaults;

enum class ShortcutBlocker { needsAccessibility, unsupported };

struct ShortcutProposal {
    QUuid id;
    ShortcutBinding binding;
    QString title;
    QString explanation;
    std::vector<ShortcutApplication> applications;
    std::optional<ShortcutBlocker> blocker;
};

// One key event delivered to Quillora's own windows, in X11 terms.
struct WindowKeyEvent {
    bool press = true;
    std::uint8_t xKeycode = 0;
    std::uint16_t xState = 0;  // the modifiers before the event, as X reports them
    bool autoRepeat = false;
};

// The one model of the global shortcut: the binding in force and the trigger mode, which listener
// runs (the raw-event listener while Accessibility is trusted, the grab fallback otherwise), whether
// the shortcut listens now, and the capture, proposal and apply flow of a new shortcut.
class ShortcutSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ modeText WRITE setModeText NOTIFY modeChanged)
    Q_PROPERTY(QString shortcutName READ shortcutName NOTIFY bindingChanged)
    Q_PROPERTY(QString instruction READ instruction NOTIFY instructionChanged)
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(bool capturing READ capturing NOTIFY capturingChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool applying READ applying NOTIFY applyingChanged)
    Q_PROPERTY(bool hasProposal READ hasProposal NOTIFY proposalChanged)

public:
    static inline const QString& modeKey = Settings::Shortcut::mode.key;
    static constexpr int quitPolls = 40;
    static constexpr double quitPause = 0.1;

    struct Services {
        QString display;  // empty: $DISPLAY
        // Whether Accessibility is still trusted, asked on the listener's thread.
        ShortcutEventTap::Trusted trusted;
        std::shared_ptr<ShortcutApplications> applications;
        UptimeClock clock = UptimeClock();
    };

    ShortcutSettings(Defaults& defaults, ShortcutKeyboard keyboard, Services services, QObject* parent = nullptr);
    ~ShortcutSettings() override;

    [[nodiscard]] const ShortcutBinding& binding() const { return m_binding; }
    [[nodiscard]] DictationTriggerMode mode() const { return m_mode; }
    void setMode(DictationTriggerMode mode);
    [[nodiscard]] bool available() const { return m_available; }
    [[nodiscard]] bool capturing() const { return m_capturing; }
    [[nodiscard]] QString status() const { return m_status; }
    [[nodiscard]] bool applying() const { return m_applying; }
    [[nodiscard]] const std::optional<ShortcutProposal>& proposal() const { return m_proposal; }
    [[nodiscard]] bool hasProposal() const { return m_proposal.has_value(); }
    [[nodiscard]] QString instruction() const;
    [[nodiscard]] QString shortcutName() const { return name(m_binding); }
    [[nodiscard]] bool accessibility() const { return m_accessibility; }
    [[nodiscard]] bool escapeCancels() const { return m_escapeCancels; }

    ShortcutActionStream& actions() { return m_actions; }
    ShortcutEventTap& tap() { return *m_tap; }
    ShortcutHotKey& hotKey() { return *m_hotKey; }

    Q_INVOKABLE void refresh(bool accessibility);
    Q_INVOKABLE void retry() { listen(); }
    void updateTapAvailability(bool available);
    void setEscapeCancels(bool cancels);

    Q_INVOKABLE void beginCapture();
    Q_INVOKABLE void cancelCapture();
    Q_INVOKABLE void captureAnother();
    Q_INVOKABLE void dismissProposal();
    void propose(const ShortcutBinding& binding, const QUuid& id);
    // Applies the pending proposal on the main thread; the returned task may be ignored.
    QCoro::Task<void> apply(std::optional<ShortcutApplication> quitting = std::nullopt);

    // The in-window capture's handling of one key event; true when it is swallowed.
    bool handleWindowCapture(const WindowKeyEvent& event);

    [[nodiscard]] QString name(const ShortcutBinding& binding) const;
    [[nodiscard]] QStringList keys(const ShortcutBinding& binding) const { return binding.keys(m_keyboard.keyName); }

Q_SIGNALS:
    void bindingChanged();
    void modeChanged();
    void instructionChanged();
    void availableChanged();
    void capturingChanged();
    void statusChanged();
    void applyingChanged();
    void proposalChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] QString modeText() const { return rawValue(m_mode); }
    void setModeText(const QString& text);
    void setAvailable(bool available);
    void setCapturing(bool capturing);
    void setStatus(const QString& status);
    void setApplying(bool applying);
    void setProposal(std::optional<ShortcutProposal> proposal);
    void setBinding(const ShortcutBinding& binding);

    void listen();
    void applyEscape();
    void captureInWindow();
    void endWindowCapture();
    [[nodiscard]] bool takenByAnotherApp(const ShortcutBinding& binding) const;
    [[nodiscard]] std::vector<ShortcutApplication> runningApplications() const;

    Defaults& m_defaults;
    ShortcutKeyboard m_keyboard;
    Services m_services;

    ShortcutBinding m_binding;
    DictationTriggerMode m_mode = DictationTriggerMode::hold;
    bool m_available = false;
    bool m_capturing = false;
    QString m_status;
    bool m_applying = false;
    std::optional<ShortcutProposal> m_proposal;
    ShortcutActionStream m_actions;
    std::unique_ptr<ShortcutEventTap> m_tap;
    std::unique_ptr<ShortcutHotKey> m_hotKey;
    bool m_accessibility = false;
    bool m_escapeCancels = false;
    ShortcutCapture m_windowCapture;
    bool m_windowCaptureFn = false;
    bool m_captureMonitor = false;
};

}  // namespace quillora
