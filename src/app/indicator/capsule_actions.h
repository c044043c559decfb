#pragma once

#include "kit/dictation/language.h"

#include <functional>
#include <optional>
#include <vector>

namespace quillora {

// The actions behind the capsule's buttons, built by the controller; a button whose optional action
// is absent is not shown. Called on the main thread.
struct CapsuleActions {
    struct Retry {
        std::vector<Language> languages;
        bool enabled = false;
        // Re-transcribes the result's saved recording, in the given language or with none forced.
        std::function<void(std::optional<Language>)> run;
    };

    std::function<void()> stop;
    std::function<void()> cancel;
    std::function<void()> dismiss;
    std::optional<std::function<void()>> copy;
    std::optional<Retry> retry;
    std::optional<std::function<void()>> showInDictations;
    std::optional<std::function<void()>> openSettings;
};

}  // namespace quillora
