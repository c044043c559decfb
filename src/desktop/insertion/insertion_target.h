#pragma once

#include "desktop/accessibility/accessibility_application.h"
#include "desktop/accessibility/ax_element.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace quillora {

// A range of a field's text in UTF-16 units, as the field reports it; no invariant is enforced.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The captured field's accessible element; fields compare by their elements.
struct AXField {
    AXElement element;
};

// The keys that paste into a field: a terminal takes Ctrl+Shift+V, as Ctrl+V is a key of the
// program running in it.
enum class PasteKeys { controlV, controlShiftV };

// The destination captured at the shortcut press.
struct InsertionTarget {
    // Why no destination could be captured: the user's sentence, and the failing step and error
    // code for the logs.
    struct Unavailable {
        QString reason;
        std::optional<AccessibilityApplication> application;
        QString operation = QStringLiteral("capture");
        std::optional<AXError> code;

        explicit Unavailable(QString reason, std::optional<AccessibilityApplication> application = std::nullopt,
                             QString operation = QStringLiteral("capture"), std::optional<AXError> code = std::nullopt)
            : reason(std::move(reason)),
              application(std::move(application)),
              operation(std::move(operation)),
              code(code) {}

        [[nodiscard]] const QString& errorDescription() const { return reason; }
        // The application may answer once its tree is prepared.
        [[nodiscard]] bool shouldPrepare() const {
            return code && (*code == AXErrorCode::noValue || *code == AXErrorCode::cannotComplete ||
                            *code == AXErrorCode::invalidUIElement);
        }
    };

    AccessibilityApplication application;
    AXField field;
    std::optional<TextRange> selection;
    PasteKeys pasteKeys = PasteKeys::controlV;

    InsertionTarget(AccessibilityApplication application, AXElement element, std::optional<TextRange> selection,
                    PasteKeys pasteKeys = PasteKeys::controlV)
        : application(std::move(application)), field{std::move(element)}, selection(selection), pasteKeys(pasteKeys) {}
};

// What can be read of a field without reading its text.
struct FieldState {
    std::optional<std::int64_t> length;
    std::optional<TextRange> selection;
    friend bool operator==(const FieldState&, const FieldState&) = default;
};

// The verdict of capturing the focused field again just before a paste.
struct FieldCheck {
    enum class Move { application, field, selection };

    struct Focused {
        FieldState state;
    };
    std::variant<Focused, Move, InsertionTarget::Unavailable> verdict;

    [[nodiscard]] static FieldCheck focused(FieldState state) { return {Focused{state}}; }
    [[nodiscard]] static FieldCheck moved(Move move) { return {move}; }
    [[nodiscard]] static FieldCheck unavailable(InsertionTarget::Unavailable error) { return {std::move(error)}; }
};

// The anchors read from the field just before a paste, for the edit watch.
struct EditWatcherAnchors {
    QString before;
    QString after;
    std::int64_t location = 0;
    friend bool operator==(const EditWatcherAnchors&, const EditWatcherAnchors&) = default;
};

}  // namespace quillora
