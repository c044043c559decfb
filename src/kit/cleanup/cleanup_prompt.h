#pragma once

#include "foundation/settings_catalogue.h"
#include "kit/cleanup/exchange.h"
#include "kit/cleanup/text_completing.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

namespace quillora {

class Defaults;

// Extra cleanup instructions from one context, under the heading of the context's name.
struct CleanupSection {
    QString name;
    QString text;
    QList<Exchange> examples;

    friend bool operator==(const CleanupSection&, const CleanupSection&) = default;
};

size_t qHash(const CleanupSection& section, size_t seed = 0);

// What the language-model cleanup says to the model and reads back from it.
namespace CleanupPrompt {

inline const QString& instructionsKey = Settings::Cleanup::instructions.key;

[[nodiscard]] const QString& defaultInstructions();
// The earlier default; stored, it counts as unset.
[[nodiscard]] const QString& legacyDefaultInstructions();

// The stored instructions, trimmed; the default when unset, blank or the earlier default.
[[nodiscard]] QString instructions(const Defaults& defaults);
[[nodiscard]] QString system(const QString& instructions, const QList<CleanupSection>& sections);
// The built-in examples, then every section's own.
[[nodiscard]] QList<Exchange> examples(const QList<CleanupSection>& sections);
[[nodiscard]] const QList<Exchange>& builtInExamples();
[[nodiscard]] Exchange example(const QString& transcript, const QString& cleaned);
[[nodiscard]] QString wrap(const QString& transcript);
// {"cleaned":"…"}, compact, "/" unescaped.
[[nodiscard]] QString reply(const QString& cleaned);
// The "cleaned" text of the first "{" through the last "}"; `unreadableReply` otherwise.
[[nodiscard]] std::expected<QString, CleanupError> cleaned(const QString& reply);
// The UTF-8 bytes of the transcript / 2.5, truncated, plus 64.
[[nodiscard]] int maxTokens(const QString& transcript);

}  // namespace CleanupPrompt

}  // namespace quillora
