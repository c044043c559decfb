#pragma once

#include "kit/dictation/grants.h"

#include <QString>

#include <chrono>

namespace quillora::GrantTexts {

// The four texts the privacy settings show for a grant.
[[nodiscard]] QString title(Grant grant);
[[nodiscard]] QString summary(Grant grant);
[[nodiscard]] QString detail(Grant grant);
[[nodiscard]] QString whenOff(Grant grant);

// A duration in whole minutes with the unit in full, in the current locale ("10 minutes").
[[nodiscard]] QString words(std::chrono::seconds duration);
// The number written out in words in the current locale ("five").
[[nodiscard]] QString spelledOut(qint64 number);

}  // namespace quillora::GrantTexts
