#pragma once

#include "foundation/json_writer.h"
#include "kit/cleanup/cleanup_strategy.h"
#include "kit/cleanup/term.h"
#include "kit/cleanup/transcript_cleanup.h"
#include "kit/dictation/language_choice.h"

#include <QHashFunctions>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace quillora {

// What one context changes about a dictation's settings. An unset field leaves the setting as the
// app-wide settings or an earlier context have it; nothing set is the neutral value.
struct Effects {
    std::optional<LanguageChoice> language{};
    // Added after the app-wide terms.
    std::optional<QList<Term>> vocabulary{};
    std::optional<CleanupStrategy> cleanup{};
    std::optional<QString> instructions{};
    // True: `instructions` replace the app-wide ones; otherwise they are a section of their own.
    std::optional<bool> replacesInstructions{};
    // True: the context's layout kind runs; false: no layout pass.
    std::optional<bool> layout{};
    std::optional<TextForm> form{};

    // Read key by key: a missing, null or unreadable value leaves only its field unset. Fails only
    // when the value is not an object.
    [[nodiscard]] static std::expected<Effects, QString> decode(const QJsonValue& json);
    // Only set fields are written, so the neutral value is {}.
    [[nodiscard]] JsonValue encoded() const;

    friend bool operator==(const Effects&, const Effects&) = default;
};

size_t qHash(const Effects& effects, size_t seed = 0);

}  // namespace quillora
