#pragma once

#include "kit/dictation/language.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace quillora {

// A long recording transcribed in parts, from `start` on.
struct PartsRequest {
    // The first sample to transcribe, counted at 16 kHz from the beginning of the file.
    std::int64_t start = 0;
    // The longest part, in seconds.
    double maxSeconds = 60;
    QString context;
    // Candidates in order of preference.
    QList<Language> languages;

    friend bool operator==(const PartsRequest&, const PartsRequest&) = default;
};

// One transcribed part of a recording.
struct SpeechPart {
    static constexpr int sampleRate = 16000;

    // Half-open range of sample indices in the whole file at 16 kHz.
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    QString text;
    Language language;

    [[nodiscard]] double start() const { return double(lower) / sampleRate; }
    [[nodiscard]] double end() const { return double(upper) / sampleRate; }

    friend bool operator==(const SpeechPart&, const SpeechPart&) = default;
};

}  // namespace quillora
