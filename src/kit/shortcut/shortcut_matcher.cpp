#include "kit/shortcut/shortcut_matcher.h"

namespace quillora {

ShortcutDecision ShortcutMatcher::handle(const ShortcutKeyEvent& event) {
    switch (event.kind) {
    case ShortcutKeyEvent::Kind::down: return handleDown(event);
    case ShortcutKeyEvent::Kind::up: return handleUp(event);
    case ShortcutKeyEvent::Kind::modifiers: return handleModifiers(event);
    case ShortcutKeyEvent::Kind::pointer:
        if (m_binding.isLoneModifier()) {
            const bool wasActive = m_active;
            m_active = m_holding = false;
            return {.combined = wasActive};
        }
        return {};
    }
    return {};
}

ShortcutDecision ShortcutMatcher::handleDown(const ShortcutKeyEvent& event) {
    if (m_binding.isLoneModifier()) {
        // A key pressed while the lone key's hold time runs cancels the hold silently.
        const bool wasActive = m_active;
        m_active = m_holding = false;
        return {.combined = wasActive};
    }
    if (m_suppressedKey == event.keyCode) return {.consume = true};
    if (m_active) return {};
    if (!m_binding.keyCode || event.repeatKey || event.keyCode != *m_binding.keyCode) return {};
    if (event.modifiers != m_binding.modifiers) return {};
    m_active = true;
    m_suppressedKey = event.keyCode;
    return {.consume = true, .pressed = true};
}

ShortcutDecision ShortcutMatcher::handleUp(const ShortcutKeyEvent& event) {
    if (!m_suppressedKey || *m_suppressedKey != event.keyCode) return {};
    m_suppressedKey.reset();
    if (m_active) {
        m_active = false;
        return {.consume = true, .released = true};
    }
    return {.consume = true};
}

ShortcutDecision ShortcutMatcher::handleModifiers(const ShortcutKeyEvent& event) {
    const auto m = event.modifiers;
    if (m_binding.isLoneModifier()) return handleLoneModifier(m, event.key);
    bool released = false;
    if (m_active && !m.contains(m_binding.modifiers)) {
        m_active = false;
        released = true;
    }
    bool pressed = false;
    if (!m_binding.keyCode) {
        if (!m.contains(m_binding.modifiers)) m_modifierChordArmed = true;
        if (!m_active && m_modifierChordArmed && m == m_binding.modifiers && m != m_previousModifiers) {
            m_active = true;
            m_modifierChordArmed = false;
            pressed = true;
        }
    }
    m_previousModifiers = m;
    return {.consume = pressed, .pressed = pressed, .released = released};
}

ShortcutDecision ShortcutMatcher::handleLoneModifier(ShortcutModifiers m, std::optional<std::uint16_t> key) {
    const auto ownKey = m_binding.keyCode;
    if (m_holding || m_active) {
        const bool wasActive = m_active;
        if (key == ownKey) {
            m_active = m_holding = false;
            m_previousModifiers = m;
            // The lone key's release is not swallowed.
            return wasActive ? ShortcutDecision{.released = true} : ShortcutDecision{.tapped = true};
        }
        if (m == m_binding.modifiers) {
            m_previousModifiers = m;
            return {};
        }
        m_active = m_holding = false;
        m_previousModifiers = m;
        return {.combined = wasActive};
    }
    if (key == ownKey && m == m_binding.modifiers && m_previousModifiers.isEmpty()) {
        m_holding = true;
        m_previousModifiers = m;
        return {.consume = true, .holding = true};
    }
    m_previousModifiers = m;
    return {};
}

bool ShortcutMatcher::holdElapsed() {
    if (!m_holding) return false;
    m_active = true;
    m_holding = false;
    return true;
}

bool ShortcutMatcher::reset() {
    const bool wasActive = m_active;
    m_active = m_holding = false;
    m_suppressedKey.reset();
    m_previousModifiers = {};
    m_modifierChordArmed = true;
    return wasActive;
}

}  // namespace quillora
