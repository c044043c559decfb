#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quillora {

// What the layout pass lays a dictation out as.
enum class LayoutKind { email, note };

[[nodiscard]] QString rawValue(LayoutKind kind);
[[nodiscard]] std::optional<LayoutKind> layoutKindFromRaw(const QString& raw);
[[nodiscard]] const QList<LayoutKind>& allLayoutKinds();
[[nodiscard]] QString title(LayoutKind kind);
[[nodiscard]] QString detail(LayoutKind kind);

}  // namespace quillora
