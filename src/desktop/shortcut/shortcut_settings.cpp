#include "desktop/shortcut/shortcut_settings.h"

#include "desktop/x11/x11_key_grab.h"
#include "desktop/x11/x11_key_map.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "kit/shortcut/stored_shortcut.h"

#include <QCollator>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

#include <algorithm>

namespace quillora {

namespace {

const QString unchangedStatus = QStringLiteral("Shortcut unchanged.");
const QString captureStatus = QStringLiteral("Press your shortcut, then release. Escape cancels.");
const QString confirmStatus = QStringLiteral("Confirm the new shortcut to apply it.");

}  // namespace

ShortcutSettings::ShortcutSettings(Defaults& defaults, ShortcutKeyboard keyboard, Services services, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_keyboard(std::move(keyboard)), m_services(std::move(services)) {
    const auto fallback = dictationTriggerModeFromRaw(Settings::Shortcut::mode.fallback);
    m_mode = dictationTriggerModeFromRaw(m_defaults.read(Settings::Shortcut::mode)).value_or(*fallback);
    m_tap = std::make_unique<ShortcutEventTap>(m_actions, m_services.trusted, m_services.display);
    m_hotKey = std::make_unique<ShortcutHotKey>(m_actions, m_services.display);
    const auto loaded = StoredShortcut::load(m_defaults, m_keyboard.legacyBinding);
    m_binding = loaded.binding;
    if (loaded.message) qCInfo(Diagnostics::shortcut(), "%s", qUtf8Printable(*loaded.message));
}

ShortcutSettings::~ShortcutSettings() { endWindowCapture(); }

QString ShortcutSettings::name(const ShortcutBinding& binding) const { return binding.displayName(m_keyboard.keyName); }

QString ShortcutSettings::instruction() const { return DictationTriggerTexts::instruction(m_mode, shortcutName()); }

void ShortcutSettings::setMode(DictationTriggerMode mode) {
    // Stored on every assignment, so a stored text that was no mode is mended at once.
    m_defaults.write(Settings::Shortcut::mode, rawValue(mode));
    if (m_mode == mode) return;
    m_mode = mode;
    Q_EMIT modeChanged();
    Q_EMIT instructionChanged();
}

void ShortcutSettings::setModeText(const QString& text) {
    if (const auto mode = dictationTriggerModeFromRaw(text)) setMode(*mode);
}

void ShortcutSettings::setAvailable(bool available) {
    if (m_available == available) return;
    m_available = available;
    Q_EMIT availableChanged();
}

void ShortcutSettings::setCapturing(bool capturing) {
    if (m_capturing == capturing) return;
    m_capturing = capturing;
    Q_EMIT capturingChanged();
}

void ShortcutSettings::setStatus(const QString& status) {
    if (m_status == status) return;
    m_status = status;
    Q_EMIT statusChanged();
}

void ShortcutSettings::setApplying(bool applying) {
    if (m_applying == applying) return;
    m_applying = applying;
    Q_EMIT applyingChanged();
}

void ShortcutSettings::setProposal(std::optional<ShortcutProposal> proposal) {
    m_proposal = std::move(proposal);
    Q_EMIT proposalChanged();
}

void ShortcutSettings::setBinding(const ShortcutBinding& binding) {
    if (m_binding == binding) return;
    m_binding = binding;
    Q_EMIT bindingChanged();
    Q_EMIT instructionChanged();
}

void ShortcutSettings::listen() {
    qCInfo(Diagnostics::shortcut(), "listen mechanism=%s available=%d", m_accessibility ? "event-tap" : "hot-key",
           int(m_available));
    if (m_accessibility) {
        m_hotKey->unregister();
        m_tap->start(m_binding);
    } else {
        setAvailable(m_hotKey->registerBinding(m_binding));
    }
}

void ShortcutSettings::refresh(bool accessibility) {
    const bool changed = m_accessibility != accessibility;
    if (m_accessibility && !accessibility) {
        m_tap->stop();
        // The fallback grabs the same combination on another connection: the listener's grab
        // must be gone first, or X refuses it as taken.
        m_tap->waitUntilReleased();
    }
    m_accessibility = accessibility;
    listen();
    applyEscape();
    // Every pending verdict depends on the trust: judge each one again when it changes, so a
    // binding only the listener can hear is never applied while the fallback listens. A grant
    // also turns a proposal that waited for it into an acceptable one.
    if (m_proposal && !m_applying && m_proposal->blocker != ShortcutBlocker::unsupported &&
        (changed || (accessibility && m_proposal->blocker == ShortcutBlocker::needsAccessibility))) {
        const auto pending = *m_proposal;
        propose(pending.binding, pending.id);
    }
}

void ShortcutSettings::updateTapAvailability(bool available) {
    if (m_accessibility) setAvailable(available);
}

void ShortcutSettings::setEscapeCancels(bool cancels) {
    m_escapeCancels = cancels;
    applyEscape();
}

void ShortcutSettings::applyEscape() {
    m_tap->setEscapeCancels(m_escapeCancels && m_accessibility);
    m_hotKey->setEscapeCancels(m_escapeCancels && !m_accessibility);
}

void ShortcutSettings::beginCapture() {
    if (m_capturing || m_applying) return;
    setCapturing(true);
    setProposal(std::nullopt);
    setStatus(captureStatus);
    if (m_accessibility && m_available) {
        m_tap->beginCapture();
    } else {
        captureInWindow();
    }
}

void ShortcutSettings::captureInWindow() {
    m_windowCapture = ShortcutCapture();
    m_windowCaptureFn = false;
    if (!m_captureMonitor) {
        QCoreApplication::instance()->installEventFilter(this);
        m_captureMonitor = true;
    }
}

void ShortcutSettings::endWindowCapture() {
    if (!m_captureMonitor) return;
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    m_captureMonitor = false;
}

bool ShortcutSettings::eventFilter(QObject* watched, QEvent* event) {
    if (m_captureMonitor && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        return handleWindowCapture({event->type() == QEvent::KeyPress, std::uint8_t(key->nativeScanCode()),
                                    std::uint16_t(key->nativeModifiers()), key->isAutoRepeat()});
    }
    return QObject::eventFilter(watched, event);
}

bool ShortcutSettings::handleWindowCapture(const WindowKeyEvent& event) {
    if (!m_capturing) return false;
    // X11 never reports the Fn key, so `function` stays off here (windowCaptureFn is false).
    auto m = X11KeyMap::fromXState(event.xState);
    const auto code = X11KeyMap::virtualKeyOrUnmapped(event.xKeycode);
    ShortcutKeyEvent input;
    if (X11KeyMap::isModifierKey(event.xKeycode)) {
        // X reports the state before the event; the capture wants the modifiers after it.
        const auto flag = X11KeyMap::modifierFlag(event.xKeycode);
        if (event.press) {
            m.insert(flag);
        } else {
            m.remove(flag);
        }
        input = ShortcutKeyEvent::modifiersChanged(m, code);
    } else if (event.press) {
        if (code == ShortcutTapState::escapeKey && m.isEmpty()) {
            cancelCapture();
            return true;
        }
        input = ShortcutKeyEvent::down(code, m, event.autoRepeat);
    } else {
        input = ShortcutKeyEvent::up(code, m);
    }
    if (const auto binding = m_windowCapture.handle(input)) {
        endWindowCapture();
        propose(*binding, QUuid::createUuid());
    }
    return true;
}

void ShortcutSettings::cancelCapture() {
    if (!m_capturing) return;
    setCapturing(false);
    m_tap->cancelCapture();
    endWindowCapture();
    setStatus(unchangedStatus);
}

void ShortcutSettings::dismissProposal() {
    if (!m_proposal || m_applying) return;
    setProposal(std::nullopt);
    setStatus(unchangedStatus);
}

void ShortcutSettings::captureAnother() {
    setProposal(std::nullopt);
    beginCapture();
}

bool ShortcutSettings::takenByAnotherApp(const ShortcutBinding& binding) const {
    // Quillora's own grab of this very combination is no conflict.
    if (m_hotKey->registered() == binding || m_tap->grabbedBinding() == binding) return false;
    const QByteArray display = m_services.display.toLocal8Bit();
    auto* probe = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    bool taken = false;
    if (!xcb_connection_has_error(probe)) {
        taken = X11KeyGrab::grab(probe, X11KeyGrab::rootWindow(probe), binding) == X11KeyGrab::Result::taken;
    }
    // Closing the probe's connection releases whatever it grabbed.
    xcb_disconnect(probe);
    return taken;
}

std::vector<ShortcutApplication> ShortcutSettings::runningApplications() const {
    if (!m_services.applications) return {};
    auto list = m_services.applications->running();
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(list.begin(), list.end(), [&](const ShortcutApplication& a, const ShortcutApplication& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return list;
}

void ShortcutSettings::propose(const ShortcutBinding& binding, const QUuid& id) {
    setCapturing(false);
    const auto newName = name(binding);
    const auto current = name(m_binding);
    if (!binding.isValid()) {
        ShortcutProposal proposal{QUuid::createUuid(), binding, {}, {}, {}, ShortcutBlocker::unsupported};
        if (binding == ShortcutBinding::functionAlone) {
            proposal.title = QStringLiteral("Fn can’t be a shortcut on its own");
            proposal.explanation = QStringLiteral(
                "Your computer gives the Fn key its own job, such as showing emoji or switching the "
                "input source, and you hold Fn to type Fn–arrows, Fn–Delete and the F-keys. Quillora "
                "couldn’t tell dictation apart from those.\n\nPair Fn with another key, such as "
                "Shift+Fn, or use one modifier on its own, such as Right Alt.");
        } else {
            proposal.title = newName + QStringLiteral(" can’t be a shortcut");
            proposal.explanation = QStringLiteral(
                "It would take the key away from typing. Add Ctrl, Alt or Super, use an F-key, or use one "
                "modifier "
                "on its own, such as Right Alt.");
        }
        setProposal(std::move(proposal));
        setStatus(current + QStringLiteral(" is still your shortcut."));
        return;
    }
    if (!m_accessibility && binding.needsAccessibility()) {
        const bool modifiersOnly = !binding.keyCode || binding.isLoneModifier();
        ShortcutProposal proposal{id, binding, newName + QStringLiteral(" needs Accessibility"),
                                  {}, {},      ShortcutBlocker::needsAccessibility};
        proposal.explanation =
            QStringLiteral("Your computer requires Accessibility permission for a shortcut ") +
            (modifiersOnly ? QStringLiteral("made only of modifier keys") : QStringLiteral("that uses Fn")) +
            QStringLiteral(", which also lets Quillora paste for you.\n\n") + current +
            QStringLiteral(" keeps working until then. Quillora switches to ") + newName +
            QStringLiteral(" as soon as you allow it: you’ll confirm it here.");
        setProposal(std::move(proposal));
        setStatus(current + QStringLiteral(" is still your shortcut."));
        return;
    }
    QStringList notes;
    if (binding.keyCode && !binding.isLoneModifier()) {
        if (m_keyboard.takenBySystem && m_keyboard.takenBySystem(*binding.keyCode, binding.modifiers)) {
            notes << QStringLiteral("Your computer already uses this shortcut.");
        }
        if (takenByAnotherApp(binding)) notes << QStringLiteral("Another app has registered this shortcut.");
    }
    if (binding.isLoneModifier()) {
        notes << QStringLiteral("Quillora responds only when you press ") + newName +
                     QStringLiteral(" by itself. Press another key with it and it works as usual.");
    }
    notes << QStringLiteral("Quillora will listen for ") + newName +
                 QStringLiteral(
                     " while it is running. If another app uses the same shortcut, change its shortcut or "
                     "select it below to quit.");
    setProposal(ShortcutProposal{id, binding, QStringLiteral("Use ") + newName + QStringLiteral(" for Quillora?"),
                                 notes.join(QStringLiteral("\n\n")), runningApplications(), std::nullopt});
    setStatus(confirmStatus);
}

QCoro::Task<void> ShortcutSettings::apply(std::optional<ShortcutApplication> quitting) {
    // A blocked proposal is there to be explained, never applied.
    if (!m_proposal || m_applying || m_proposal->blocker) co_return;
    setApplying(true);
    const auto proposal = *m_proposal;
    QPointer<ShortcutSettings> self(this);
    if (quitting) {
        const auto& listed = proposal.applications;
        const bool known = std::any_of(listed.begin(), listed.end(), [&](const ShortcutApplication& a) {
            return a.application == quitting->application;
        });
        if (!known || !m_services.applications) {
            setApplying(false);
            co_return;
        }
        auto applications = m_services.applications;
        if (!applications->isTerminated(*quitting)) {
            if (!applications->requestQuit(*quitting)) {
                setStatus(quitting->name +
                          QStringLiteral(" could not quit. Quit it yourself or choose Use in Quillora."));
                setApplying(false);
                co_return;
            }
            const auto clock = m_services.clock;
            for (int poll = 0; poll < quitPolls && !applications->isTerminated(*quitting); ++poll) {
                // A sleep cut short still counts as one pause.
                (void)co_await clock.sleepAsync(UptimeClock::Duration(quitPause));
                if (!self) co_return;
            }
            if (!applications->isTerminated(*quitting)) {
                setStatus(quitting->name + QStringLiteral(" is still running. Finish quitting it, then try again."));
                setApplying(false);
                co_return;
            }
        }
    }
    // Trust may have gone while the application quit: judge again rather than apply a binding the
    // fallback cannot hear.
    if (!m_accessibility && proposal.binding.needsAccessibility()) {
        setApplying(false);
        propose(proposal.binding, proposal.id);
        co_return;
    }
    m_defaults.write(Settings::Shortcut::shortcut, StoredShortcut::encode(proposal.binding));
    setBinding(proposal.binding);
    m_tap->rebind(proposal.binding);
    listen();
    setProposal(std::nullopt);
    setStatus(DictationTriggerTexts::instruction(m_mode, name(proposal.binding)) + QStringLiteral("."));
    setApplying(false);
}

}  // namespace quillora
