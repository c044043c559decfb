#pragma once

#include "context/contexts/context.h"
#include "context/contexts/selection.h"
#include "context/contexts/situation.h"
#include "kit/cleanup/text_completing.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillora {

// The language model's side of picking a writing style the rules left open: the fixed system
// text from the writing contexts, the situation as input, and the reply read back as a pick.
struct WritingPrompt {
    // Classifier key → context id.
    QHash<QString, QUuid> keys;
    QString instructions;

    static constexpr int maxTokens = 48;

    // The writing contexts in store order; other groups are skipped but keep their positions.
    explicit WritingPrompt(const QList<Context>& library);

    [[nodiscard]] static QString input(const Situation& situation, const QString& appName);
    // None unless the reply holds one object of strings naming a listed key.
    [[nodiscard]] std::optional<Pick> pick(const QList<CompletedToken>& tokens) const;

private:
    [[nodiscard]] static QString classifierHint(const QString& key, const QString& description);
    [[nodiscard]] static double probability(const QString& key, const QList<CompletedToken>& tokens);
};

}  // namespace quillora
