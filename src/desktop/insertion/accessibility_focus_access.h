#pragma once

#include "desktop/accessibility/accessibility_application.h"
#include "desktop/accessibility/ax_attributes.h"
#include "desktop/accessibility/ax_element.h"

#include <QString>

#include <optional>
#include <utility>

namespace quillora {

// Every system call of the field reader goes through this seam, so tests can script the
// answers of another application.
class AccessibilityFocusAccess {
public:
    virtual ~AccessibilityFocusAccess() = default;

    // Accessibility is on.
    [[nodiscard]] virtual bool trusted() const = 0;
    // The frontmost application, absent when there is none.
    [[nodiscard]] virtual std::optional<AccessibilityApplication> frontmost() = 0;
    // The focused element of an application, or of the whole system when absent; -25212 when
    // the query succeeded without an element.
    [[nodiscard]] virtual std::pair<AXError, std::optional<AXElement>> focused(
        const std::optional<AccessibilityApplication>& application, float timeout) = 0;
    // "AXStringForRange" for [lower, upper); an empty range is "" without a call.
    [[nodiscard]] virtual std::optional<QString> string(const AXElement& element, std::int64_t lower,
                                                        std::int64_t upper) = 0;
    [[nodiscard]] virtual AXValue attribute(const AXElement& element, const QString& name) = 0;
    [[nodiscard]] virtual AXError pid(const AXElement& element, qint32& pid) = 0;
    virtual void setTimeout(AXElement& element, float seconds) = 0;
    // The running application's name, "" when it has none.
    [[nodiscard]] virtual QString applicationName(qint32 pid) = 0;
};

}  // namespace quillora
