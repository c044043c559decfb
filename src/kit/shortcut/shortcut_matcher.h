#pragma once

#include "kit/shortcut/shortcut_binding.h"

#include <cstdint>
#include <optional>

namespace quillora {

// One keyboard or pointer event as the shortcut machines see it. Callers mask the modifiers to the
// supported ones and let `function` follow the physical Fn key.
struct ShortcutKeyEvent {
    enum class Kind { down, up, modifiers, pointer };
    Kind kind = Kind::pointer;
    std::uint16_t keyCode = 0;  // down, up
    ShortcutModifiers modifiers;
    bool repeatKey = false;            // down
    std::optional<std::uint16_t> key;  // modifiers: the key whose press or release changed them

    static ShortcutKeyEvent down(std::uint16_t code, ShortcutModifiers m, bool repeat = false) {
        return {Kind::down, code, m, repeat, std::nullopt};
    }
    static ShortcutKeyEvent up(std::uint16_t code, ShortcutModifiers m) {
        return {Kind::up, code, m, false, std::nullopt};
    }
    static ShortcutKeyEvent modifiersChanged(ShortcutModifiers m, std::optional<std::uint16_t> key) {
        return {Kind::modifiers, 0, m, false, key};
    }
    static ShortcutKeyEvent pointer() { return {}; }
};

struct ShortcutDecision {
    bool consume = false;
    bool pressed = false;
    bool released = false;
    bool holding = false;
    bool combined = false;
    bool tapped = false;

    friend bool operator==(const ShortcutDecision&, const ShortcutDecision&) = default;
};

// Decides, for one binding, when the shortcut is pressed, released, tapped, held alone or combined,
// and which events belong to it. No clock: the owner times the lone-modifier hold.
class ShortcutMatcher {
public:
    explicit ShortcutMatcher(ShortcutBinding binding = ShortcutBinding::initial) : m_binding(binding) {}

    ShortcutDecision handle(const ShortcutKeyEvent& event);
    bool holdElapsed();
    bool reset();

    [[nodiscard]] const ShortcutBinding& binding() const { return m_binding; }
    void setBinding(const ShortcutBinding& binding) { m_binding = binding; }
    [[nodiscard]] bool active() const { return m_active; }
    [[nodiscard]] bool holding() const { return m_holding; }

private:
    ShortcutDecision handleDown(const ShortcutKeyEvent& event);
    ShortcutDecision handleUp(const ShortcutKeyEvent& event);
    ShortcutDecision handleModifiers(const ShortcutKeyEvent& event);
    ShortcutDecision handleLoneModifier(ShortcutModifiers m, std::optional<std::uint16_t> key);

    ShortcutBinding m_binding;
    bool m_active = false;
    bool m_holding = false;
    std::optional<std::uint16_t> m_suppressedKey;
    ShortcutModifiers m_previousModifiers;
    bool m_modifierChordArmed = true;
};

}  // namespace quillora
