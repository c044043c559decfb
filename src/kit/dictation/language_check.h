#pragma once

#include "kit/dictation/language.h"

#include <QStringList>

#include <optional>

namespace quillora {

// A cheap, deterministic guess of a dictation's language from a few recent texts of the target
// window: Armenian or Russian from the script the letters are written in, English from the
// statistical recogniser (CLD2), and otherwise no answer.
class LanguageCheck {
public:
    struct Finding {
        Language language;
        // True when the answer came from the script count, false when from the recogniser.
        bool byScript;

        friend bool operator==(const Finding&, const Finding&) = default;
    };

    // `texts` oldest first; only the last five count. Pure; safe from any thread.
    [[nodiscard]] static std::optional<Finding> language(const QStringList& texts);
};

}  // namespace quillora
