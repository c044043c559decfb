#pragma once

#include "kit/cleanup/cleanup_error.h"
#include "kit/cleanup/layout_kind.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// Whether a text laid out by the language model may replace the cleaned text it was made from:
// the same words in the same order, and the shape its kind asks for. Pure.
namespace LayoutGuard {

// One word, split for comparison.
struct Chunk {
    QString lead;
    QString core;
    QString trail;
    bool starts = false;
    bool ends = false;
    bool item = false;

    friend bool operator==(const Chunk&, const Chunk&) = default;
};

[[nodiscard]] QList<Chunk> chunks(const QString& text);
[[nodiscard]] bool isMarker(const QString& word);
// The first difference of words, or none.
[[nodiscard]] std::optional<LayoutChange> words(const QString& cleaned, const QString& laidOut);
// The first fault of shape for the kind, or none.
[[nodiscard]] std::optional<LayoutChange> shape(LayoutKind kind, const QString& cleaned, const QString& laidOut);
[[nodiscard]] std::optional<LayoutChange> noteShape(const QStringList& lines, const QList<qsizetype>& nonEmpty);
[[nodiscard]] std::optional<LayoutChange> emailShape(const QStringList& lines, const QList<qsizetype>& nonEmpty);

}  // namespace LayoutGuard

}  // namespace quillora
