#pragma once

#include <QDBusConnection>
#include <QString>

namespace quillora {

// Whether the computer may spend power on background work: not in power-saver mode (the
// power-profiles daemon's ActiveProfile on the system bus; no daemon means no power saving) and
// not thermally stressed (below "serious").
namespace Rested {

// How long the daemon may take to answer.
inline constexpr int answerTimeoutMs = 500;

[[nodiscard]] bool rested(const QDBusConnection& systemBus, const QString& thermalFolder);
// On the system bus and the kernel's thermal zones.
[[nodiscard]] bool rested();

// "power-saver" and the rest as the daemon names them; nothing when no daemon answers.
[[nodiscard]] std::optional<QString> activeProfile(const QDBusConnection& systemBus);

}  // namespace Rested

}  // namespace quillora
