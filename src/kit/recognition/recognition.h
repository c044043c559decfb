#pragma once

#include "foundation/json_writer.h"
#include "kit/dictation/language.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace quillora {

// One end-of-transcript decision made while decoding.
struct EndEvent {
    // Tokens written in the current decoding pass when the end token came.
    std::int64_t position = 0;
    // The summed probability of the end tokens at that step.
    float probability = 0;
    // False when the decoder passed over the end and went on writing.
    bool ended = false;

    [[nodiscard]] JsonValue json() const;
    [[nodiscard]] static std::optional<EndEvent> decoded(const QJsonValue& value);

    friend bool operator==(const EndEvent&, const EndEvent&) = default;
};

// What the decoding of one recording cost and decided.
struct DecodeStats {
    std::int64_t tokens = 0;
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    QList<EndEvent> ends;

    [[nodiscard]] JsonValue json() const;
    [[nodiscard]] static std::optional<DecodeStats> decoded(const QJsonValue& value);

    DecodeStats& operator+=(const DecodeStats& other);
    friend DecodeStats operator+(DecodeStats left, const DecodeStats& right) { return left += right; }
    friend bool operator==(const DecodeStats&, const DecodeStats&) = default;
};

// The result of recognising a recording or a live slice.
struct Recognition {
    QString text;
    double seconds = 0;
    Language language;
    // The product of the language-choice probabilities; 1 when there was no choice.
    double languageCertainty = 1;
    // Absent unless given; the live preview leaves it out.
    std::optional<DecodeStats> stats;

    // Keys in field order; "stats" is left out when absent.
    [[nodiscard]] JsonValue json() const;
    // The self-test's file form: compact, keys in field order, "/" escaped.
    [[nodiscard]] QByteArray encoded() const;
    [[nodiscard]] static std::optional<Recognition> decoded(const QJsonValue& value);
};

size_t qHash(const EndEvent& event, size_t seed = 0);
size_t qHash(const DecodeStats& stats, size_t seed = 0);

}  // namespace quillora
