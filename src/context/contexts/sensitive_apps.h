#pragma once

#include <QSet>
#include <QString>

namespace quillora::SensitiveApps {

// Password managers: their windows are never read.
[[nodiscard]] const QSet<QString>& secret();
[[nodiscard]] const QSet<QString>& terminals();
// Both: no field text of these is read, fitted or watched.
[[nodiscard]] const QSet<QString>& fields();

}  // namespace quillora::SensitiveApps
