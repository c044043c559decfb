#include "context/contexts/context_store.h"
#include "context/learning/term_text.h"

#include <algorithm>

namespace quillora {

namespace {

// Project first, then chat, then writing.
int rank(Context::Group group) {
    switch (group) {
    case Context::Group::project: return 0;
    case Context::Group::chat: return 1;
    case Context::Group::writing: return 2;
    }
    return 2;
}

bool holdsInVocabulary(const Context& context, const QString& text) {
    if (!context.effects.vocabulary) return false;
    const auto& terms = *context.effects.vocabulary;
    return std::any_of(terms.begin(), terms.end(), [&](const Term& term) { return sameTermText(term.text, text); });
}

// A project's or chat's name counts as holding the term; a writing style's never does.
bool holds(const Context& context, const QString& text) {
    return (context.group != Context::Group::writing && sameTermText(context.name, text)) ||
           holdsInVocabulary(context, text);
}

}  // namespace

// Keeps a term as local as the dictation it came from allows: its most specific context, unless
// another context has it already, in which case it belongs everywhere.
TermPlacement ContextStore::learn(const Term& term, const QList<QUuid>& in, QList<Term>& everywhere) {
    if (std::any_of(everywhere.begin(), everywhere.end(),
                    [&](const Term& known) { return sameTermText(known.text, term.text); }))
        return TermPlacement::known();

    qsizetype target = -1;
    std::vector<qsizetype> holders;
    for (qsizetype i = 0; i < contexts.size(); ++i) {
        const Context& context = contexts[i];
        if (in.contains(context.id) && (target < 0 || rank(context.group) < rank(contexts[target].group))) target = i;
        if (holds(context, term.text)) holders.push_back(i);
    }

    if (target >= 0 && holders.size() == 1 && holders.front() == target) return TermPlacement::known();
    if (target >= 0 && holders.empty()) {
        auto& vocabulary = contexts[target].effects.vocabulary;
        if (!vocabulary) vocabulary = QList<Term>();
        vocabulary->append(term);
        return TermPlacement::context(contexts[target].id);
    }
    // Learned copies move to the everywhere list; the user's typed ones stay where they are.
    for (const qsizetype i : holders) {
        auto& vocabulary = contexts[i].effects.vocabulary;
        if (!vocabulary) continue;
        vocabulary->removeIf([&](const Term& held) { return held.learned && sameTermText(held.text, term.text); });
        if (vocabulary->isEmpty()) vocabulary.reset();
    }
    everywhere.append(term);
    return TermPlacement::everywhere();
}

}  // namespace quillora
