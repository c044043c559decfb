#pragma once

#include <QString>

namespace quillora::SecureInput {

// X11 has no secure-input mode; the nearest thing is another client holding the whole keyboard
// (a password prompt or screen locker grabs it), which also keeps synthetic keys from the field.
// True while such a grab is active. An unreachable display counts as no secure input.
[[nodiscard]] bool isEnabled(const QString& display = {});

}  // namespace quillora::SecureInput
