#pragma once

#include <QList>
#include <QString>

namespace quillora {

// One run of the original-versus-cleaned view: words that cleanup kept, removed or added, in
// reading order. A line break stands as a run of its own, a single line feed.
struct TranscriptChange {
    enum class Kind { kept, removed, added };

    Kind kind = Kind::kept;
    // The run's words joined by single spaces; kept runs show the cleaned spelling.
    QString text;

    // Words compare ignoring case and the punctuation and symbols around them, so a word that only
    // gained a capital or lost a comma is kept. Texts that differ too widely to compare in about a
    // tenth of a second show the words between their common start and end as removed and added.
    [[nodiscard]] static QList<TranscriptChange> between(const QString& original, const QString& cleaned);
    // Whether any run is not kept.
    [[nodiscard]] static bool any(const QList<TranscriptChange>& changes);

    friend bool operator==(const TranscriptChange&, const TranscriptChange&) = default;
};

}  // namespace quillora
