#include "kit/shortcut/shortcut_capture.h"

namespace quillora {

std::optional<ShortcutBinding> ShortcutCapture::handle(const ShortcutKeyEvent& event) {
    switch (event.kind) {
    case ShortcutKeyEvent::Kind::up: return std::nullopt;
    case ShortcutKeyEvent::Kind::down:
        if (event.repeatKey) return std::nullopt;
        m_keyed = true;
        // Judged by the settings, not here.
        return ShortcutBinding(event.keyCode, event.modifiers);
    case ShortcutKeyEvent::Kind::pointer:
        if (!m_chord.isEmpty()) m_keyed = true;
        return std::nullopt;
    case ShortcutKeyEvent::Kind::modifiers: break;
    }
    const auto m = event.modifiers;
    if (!m.contains(m_chord)) {
        const auto chord = m_chord;
        const auto lone = m_lone;
        const bool keyed = m_keyed;
        *this = ShortcutCapture();
        if (keyed) return std::nullopt;
        const ShortcutBinding candidate(chord.count() == 1 ? lone : std::nullopt, chord);
        if (candidate.isValid() || candidate == ShortcutBinding::functionAlone) return candidate;
        return std::nullopt;
    }
    if (!m_chord.isEmpty()) {
        m_lone.reset();
        m_chord = m;
    } else {
        m_keyed = false;
        m_lone = m.count() == 1 ? event.key : std::nullopt;
        m_chord = m;
    }
    return std::nullopt;
}

}  // namespace quillora
