#pragma once

#include "kit/dictation/language.h"

#include <QString>

#include <array>
#include <optional>

namespace quillora {

// A language found from text in the target window, where it was found and whether the finding is
// certain. History entries store it; the capsule and history views describe its source in words.
struct FoundLanguage {
    // Stored by raw string; the order of the cases is the order of all cases.
    enum class Source { conversation, chatMemory, nearbyText };

    static constexpr std::array<Source, 3> allSources{Source::conversation, Source::chatMemory, Source::nearbyText};

    FoundLanguage(Language language, Source source, bool certain)
        : language(std::move(language)), source(source), certain(certain) {}

    Language language;
    Source source;
    bool certain;

    [[nodiscard]] static QString rawValue(Source source);
    // None for any other string, case included ("ChatMemory" is none).
    [[nodiscard]] static std::optional<Source> sourceFromRaw(const QString& raw);
    // The words that describe the source in a sentence: "in the conversation".
    [[nodiscard]] static QString phrase(Source source);

    friend bool operator==(const FoundLanguage&, const FoundLanguage&) = default;
};

}  // namespace quillora
