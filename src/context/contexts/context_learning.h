#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>

#include "context/contexts/context.h"
#include "context/contexts/context_store.h"
#include "kit/cleanup/term.h"

namespace quillora {

struct Situation;
struct Selection;

// What the contexts model asks of term learning: contexts from a dictation's sighting, a chat's
// language and the place of a learned term. Each call changes the given store in place.
class ContextLearning {
public:
    virtual ~ContextLearning() = default;

    // The contexts it added to the store, possibly none.
    virtual QList<Context> learn(ContextStore& store, const Situation& situation, const Selection& selection,
                                 const QString& appName, double retention, const QDateTime& now) = 0;
    // Sets the learned language of the chat context with this id; false when it is missing, no
    // chat, or already has that language.
    virtual bool learnLanguage(const Language& language, const QUuid& chat, ContextStore& store) = 0;
    // Puts a learned term into one of the contexts that apply or into the app-wide list.
    virtual TermPlacement learnTerm(const Term& term, const QList<QUuid>& contexts, QList<Term>& everywhere,
                                    ContextStore& store) = 0;

    // Learns no contexts, remembers chat languages, and places every new term app-wide.
    [[nodiscard]] static std::shared_ptr<ContextLearning> plain();
};

}  // namespace quillora
