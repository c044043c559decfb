#include "context/contexts/context_learning.h"

namespace quillora {

namespace {

class PlainLearning final : public ContextLearning {
public:
    QList<Context> learn(ContextStore&, const Situation&, const Selection&, const QString&, double,
                         const QDateTime&) override {
        return {};
    }

    bool learnLanguage(const Language& language, const QUuid& chat, ContextStore& store) override {
        auto* context = store.find(chat);
        if (!context || context->group != Context::Group::chat || context->learnedLanguage == language) return false;
        context->learnedLanguage = language;
        return true;
    }

    TermPlacement learnTerm(const Term& term, const QList<QUuid>& contexts, QList<Term>& everywhere,
                            ContextStore& store) override {
        const auto holds = [&](const QList<Term>& terms) {
            return std::any_of(terms.begin(), terms.end(), [&](const Term& known) { return known.text == term.text; });
        };
        if (holds(everywhere)) return TermPlacement::known();
        for (const auto& id : contexts)
            if (const auto context = store[id]; context && context->effects.vocabulary && holds(*context->effects.vocabulary))
                return TermPlacement::known();
        everywhere.append(term);
        return TermPlacement::everywhere();
    }
};

}  // namespace

std::shared_ptr<ContextLearning> ContextLearning::plain() { return std::make_shared<PlainLearning>(); }

}  // namespace quillora
