#pragma once

#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/accessibility/ax_element.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <vector>

namespace quillora {

// A range of a field's text in UTF-16 units.
struct AXRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const AXRange&, const AXRange&) = default;
};

// What an attribute read answers: a code, and on success a value (QString, bool, qint64, AXRange,
// AXElement or a list of AXElement).
struct AXValue {
    AXError code = AXErrorCode::success;
    QVariant value;
};

// The attributes the insertion, the readers and the preparation ask for, answered from AT-SPI:
// "AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXValue", "AXIdentifier", "AXEnabled",
// "AXProtectedContent", "AXSelectedTextRange", "AXNumberOfCharacters", "AXFocusedUIElement",
// "AXFocusedWindow", "AXMainWindow", "AXChildren", "AXDocument", "AXManualAccessibility" and
// "AXEnhancedUserInterface". Ranges and lengths are UTF-16 units whatever the toolkit counts.
namespace AXAttributes {

// AT-SPI role and state numbers used here.
namespace Role {
inline constexpr quint32 comboBox = 11, dialog = 16, filler = 20, frame = 23, label = 29, list = 31, listItem = 32,
                         panel = 39, passwordText = 40, pushButton = 43, scrollPane = 49, tableCell = 56, terminal = 60,
                         text = 61, toolBar = 63, window = 69, paragraph = 73, application = 75, entry = 79,
                         heading = 83, section = 85, link = 88, documentText = 94, documentWeb = 95, grouping = 99,
                         staticText = 116;
}
namespace State {
inline constexpr int active = 1, defunct = 6, editable = 7, enabled = 8, focused = 12, multiLine = 17;
}

// Text of another toolkit is read in pieces of this many characters at most: its character
// offsets become UTF-16 offsets through the pieces before them, up to the offset limit; offsets
// further in read as unreadable.
inline constexpr std::int64_t pieceLimit = 20000;
inline constexpr std::int64_t offsetLimit = 2'000'000;
// Nodes a focus search visits at most.
inline constexpr int focusWalkLimit = 2000;

[[nodiscard]] AXValue copy(const AccessibilityBus& bus, const AXElement& element, const QString& attribute);
// "AXStringForRange".
[[nodiscard]] AXValue stringForRange(const AccessibilityBus& bus, const AXElement& element, AXRange range);
// Sets a Boolean attribute; only "AXManualAccessibility" can be set.
[[nodiscard]] AXError setBool(const AccessibilityBus& bus, const AXElement& element, const QString& attribute,
                              bool value);
[[nodiscard]] AXError pid(const AccessibilityBus& bus, const AXElement& element, qint32& pid);

// The focused element under a root (an application, or system-wide: the last of any application).
[[nodiscard]] AXValue focused(const AccessibilityBus& bus, const AXElement& root);

[[nodiscard]] std::optional<std::uint64_t> states(const AccessibilityBus& bus, const AXElement& element,
                                                  AXError* code = nullptr);
[[nodiscard]] std::vector<AXElement> children(const AccessibilityBus& bus, const AXElement& element,
                                              AXError* code = nullptr);
// The AX role name of an AT-SPI role and state: text roles only when editable.
[[nodiscard]] QString roleName(quint32 role, std::uint64_t states);

}  // namespace AXAttributes

}  // namespace quillora

Q_DECLARE_METATYPE(quillora::AXRange)
