#pragma once

#include "context/contexts/context.h"
#include "kit/cleanup/exchange.h"
#include "kit/cleanup/layout_kind.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// The writing styles every installation starts with, and what later versions change in the
// stored copies. Built-ins are recognised by their `defaultID`, which survives the user's edits.
namespace WritingLibrary {

// One change a later library makes to the stored copies of a built-in. It fills one effect, and
// only while that effect is unset, so the user's own value is never replaced.
struct Revision {
    int version;
    QString key;
    void (*apply)(Effects& effects);
};

inline constexpr int version = 3;
inline const QString genericID = QStringLiteral("generic");
inline const QString chatID = QStringLiteral("chat");

// The hosts of the code-review built-in, in its rule order.
[[nodiscard]] const QStringList& codeReviewHosts();

// The twelve built-ins, the generic one first; built once.
[[nodiscard]] const QList<Context>& defaults();
[[nodiscard]] const QList<Revision>& revisions();
// The shipped copy of the built-in with this key.
[[nodiscard]] std::optional<Context> original(const QString& key);
// The few-shot examples of a context: those of the agent prompt while its instructions are the
// shipped (or the earlier shipped) text, none otherwise.
[[nodiscard]] QList<Exchange> examples(const Context& context);
// Email and note lay their text out; every other key has no layout of its own.
[[nodiscard]] std::optional<LayoutKind> layoutKind(const Context& context);

// The shipped instructions of the agent prompt, and those of an earlier version.
[[nodiscard]] const QString& agentInstructions();
[[nodiscard]] const QString& legacyAgentInstructions();

}  // namespace WritingLibrary

}  // namespace quillora
