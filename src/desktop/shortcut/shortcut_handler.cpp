#include "desktop/shortcut/shortcut_handler.h"

#include "desktop/shortcut/shortcut_settings.h"
#include "foundation/diagnostics.h"

#include <QPointer>
#include <QUuid>

#include <cmath>

namespace quillora {

using Kind = ShortcutAction::Kind;

ShortcutHandler::ShortcutHandler(ShortcutSettings& shortcuts, Actions actions, UptimeClock clock, QObject* parent)
    : QObject(parent), m_shortcuts(shortcuts), m_actions(std::move(actions)), m_clock(std::move(clock)) {}

ShortcutHandler::~ShortcutHandler() {
    if (m_draining) m_shortcuts.actions().clearConsumer();
}

void ShortcutHandler::start() {
    if (m_draining) return;
    m_draining = true;
    QPointer<ShortcutHandler> self(this);
    m_shortcuts.actions().setConsumer([self](const ShortcutAction& action) {
        if (self) self->handle(action);
    });
}

void ShortcutHandler::stop() {
    if (m_draining) m_shortcuts.actions().clearConsumer();
    m_draining = false;
    m_shortcuts.tap().stop();
}

void ShortcutHandler::reset() {
    m_shortcuts.cancelCapture();
    m_shortcuts.tap().resetMatcher();
    m_trigger.reset();
}

void ShortcutHandler::recordingChanged() {
    const bool cancels = m_trigger.latched() && m_actions.recording();
    m_shortcuts.setEscapeCancels(cancels);
}

void ShortcutHandler::handle(const ShortcutAction& action) {
    switch (action.kind) {
    case Kind::captured: m_shortcuts.propose(action.binding, QUuid::createUuid()); break;
    case Kind::availability: m_shortcuts.updateTapAvailability(action.available); break;
    case Kind::pressed: handleTrigger(DictationTriggerInput::pressed); break;
    case Kind::released: handleTrigger(DictationTriggerInput::released); break;
    case Kind::heldAlone: handleTrigger(DictationTriggerInput::heldAlone); break;
    case Kind::tapped: handleTrigger(DictationTriggerInput::tapped); break;
    case Kind::combined: handleTrigger(DictationTriggerInput::combined); break;
    case Kind::interrupted: m_actions.cancel(ShortcutCancelReason::shortcutInterrupted); break;
    case Kind::captureCancelled: m_shortcuts.cancelCapture(); break;
    case Kind::escape:
        if (m_trigger.latched()) m_actions.cancel(ShortcutCancelReason::cancelled);
        break;
    case Kind::accessibilityLost:
        qCInfo(Diagnostics::shortcut(), "Accessibility revoked; the event tap removed itself");
        m_actions.accessibilityLost();
        break;
    }
}

void ShortcutHandler::handleTrigger(DictationTriggerInput input) {
    const bool recording = m_actions.recording();
    // A change of mode while recording takes effect with the next dictation.
    if (!recording) m_trigger.setMode(m_shortcuts.mode());
    // Whole nanoseconds, so a release exactly 0.3 s after the press is not read as 0.2999…
    const auto now = DictationTrigger::TimePoint(std::chrono::nanoseconds(std::llround(m_clock.now() * 1e9)));
    if (const auto decision = m_trigger.handle(input, recording, now)) {
        switch (*decision) {
        case DictationTriggerAction::start: m_actions.begin(); break;
        case DictationTriggerAction::finish: m_actions.finish(); break;
        case DictationTriggerAction::cancel: m_actions.cancel(ShortcutCancelReason::cancelledByAnotherKey); break;
        }
    }
    recordingChanged();
}

}  // namespace quillora
