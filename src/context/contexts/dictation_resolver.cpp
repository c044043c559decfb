#include "context/contexts/dictation_resolver.h"

#include "context/contexts/context_rules.h"
#include "context/contexts/language_finder.h"
#include "kit/dictation/language_check.h"

namespace quillora {

namespace {

Pick chosenPick(const Context& context) { return Pick(context.id, Pick::Source::chosen()); }

// Copies of the resolver and the functions live in the coroutine frame, so a caller may drop its
// own resolver while a read is in flight.
QCoro::Task<std::optional<FoundLanguage>> findLanguageIn(DictationResolver resolver, Situation situation,
                                                         Selection selection,
                                                         DictationResolver::ReadConversation readConversation,
                                                         DictationResolver::ReadField readField) {
    if (!resolver.findsLanguage(selection)) co_return std::nullopt;
    if (resolver.capabilities.availability(Requirements::conversations).isAvailable()) {
        if (const auto reader = ConversationReaders::reader(situation.bundleID, situation.host())) {
            auto reading = readConversation(*reader);
            const std::optional<QStringList> messages = co_await reading;
            if (messages) {
                if (const auto finding = LanguageCheck::language(*messages)) {
                    co_return FoundLanguage(finding->language, FoundLanguage::Source::conversation, finding->byScript);
                }
            }
        }
    }
    if (const auto remembered = resolver.memory(selection)) {
        co_return FoundLanguage(*remembered, FoundLanguage::Source::chatMemory, true);
    }
    if (resolver.capabilities.nearbyText().isAvailable()) {
        auto reading = readField();
        const std::optional<FieldText> field = co_await reading;
        if (field) co_return LanguageFinder::nearbyLanguage(*field);
    }
    co_return std::nullopt;
}

QCoro::Task<DictationResolution> resolveIn(DictationResolver resolver, DictationResolver::ReadWindow reading) {
    std::optional<FocusedWindow> window;
    if (resolver.readsWindow()) {
        auto read = reading();
        window = co_await read;
    }
    const std::optional<Situation> situation = window ? std::optional(Situation(*window)) : std::nullopt;
    const Selection selection = resolver.select(situation);
    co_return DictationResolution{resolver.compose(selection, std::nullopt), selection, window};
}

}  // namespace

DictationResolver::DictationResolver(const Defaults& defaults, Capabilities capabilities)
    : DictationResolver(Everywhere::read(defaults), ContextStore(defaults), ContextChoices::load(defaults),
                        std::move(capabilities)) {}

std::optional<Context> DictationResolver::chosen(Context::Group group) const {
    if (group == Context::Group::chat) return std::nullopt;
    const ContextChoice& choice = group == Context::Group::writing ? choices.writing : choices.project;
    const auto id = choice.contextID();
    if (!id) return std::nullopt;
    auto context = store[*id];
    if (!context || context->group != group) return std::nullopt;
    return context;
}

Selection DictationResolver::select(const std::optional<Situation>& situation) const {
    const auto writingChoice = chosen(Context::Group::writing);
    Pick writing =
        writingChoice ? chosenPick(*writingChoice) : ContextRules::writing(situation, store.contexts, store.generic());

    std::optional<Pick> project;
    if (choices.project.kind() != ContextChoice::Kind::nothing) {
        if (const auto projectChoice = chosen(Context::Group::project)) {
            project = chosenPick(*projectChoice);
        } else if (situation) {
            // A chosen project that is gone, or is no project, leaves the rules to decide.
            project = ContextRules::project(*situation, store.contexts);
        }
    }

    std::optional<Pick> chat = situation ? ContextRules::chat(*situation, store.contexts) : std::nullopt;
    return Selection(std::move(writing), std::move(project), std::move(chat));
}

QList<AppliedContext> DictationResolver::applied(const Selection& selection) const {
    QList<AppliedContext> contexts;
    for (const Pick& pick : selection.picks()) {
        if (const auto context = store[pick.contextID]) {
            contexts.append(context->applied(pick.source.kind() == Pick::Source::Kind::chosen));
        }
    }
    return contexts;
}

Resolved DictationResolver::compose(const Selection& selection, const std::optional<FoundLanguage>& found) const {
    return Composer::compose(everywhere, applied(selection), found, language, capabilities);
}

bool DictationResolver::findsLanguage(const Selection& selection) const {
    const Resolved plain = compose(selection, std::nullopt);
    if (plain.provenance.value(SettingKey::language).kind() == SettingSource::Kind::chosen) return false;
    const QList<AppliedContext> contexts = applied(selection);
    for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) {
        if (const auto& rule = it->effects.language) return rule->kind() == LanguageChoice::Kind::fromConversation;
    }
    return false;
}

std::optional<Language> DictationResolver::memory(const Selection& selection) const {
    if (!selection.chat) return std::nullopt;
    const auto context = store[selection.chat->contextID];
    return context ? context->learnedLanguage : std::nullopt;
}

QCoro::Task<std::optional<FoundLanguage>> DictationResolver::findLanguage(const Situation& situation,
                                                                          const Selection& selection,
                                                                          ReadConversation readConversation,
                                                                          ReadField readField) const {
    return findLanguageIn(*this, situation, selection, std::move(readConversation), std::move(readField));
}

Resolved DictationResolver::resolve() const { return compose(select(std::nullopt), std::nullopt); }

QCoro::Task<DictationResolution> DictationResolver::resolve(ReadWindow reading) const {
    return resolveIn(*this, std::move(reading));
}

Resolved DictationResolver::withoutContexts() const {
    return Composer::compose(everywhere, {}, std::nullopt, std::nullopt, capabilities);
}

Resolved DictationResolver::retry(const QList<QUuid>& ids, const std::optional<Language>& fixed) const {
    QList<Context> contexts;
    for (const QUuid& id : ids) {
        if (auto context = store[id]) contexts.append(std::move(*context));
    }
    std::optional<FoundLanguage> found;
    const auto firstChat = std::find_if(contexts.begin(), contexts.end(),
                                        [](const Context& context) { return context.group == Context::Group::chat; });
    if (firstChat != contexts.end() && firstChat->learnedLanguage) {
        found = FoundLanguage(*firstChat->learnedLanguage, FoundLanguage::Source::chatMemory, true);
    }
    QList<AppliedContext> appliedContexts;
    for (const Context& context : contexts) appliedContexts.append(context.applied(false));
    return Composer::compose(everywhere, appliedContexts, found, fixed, capabilities);
}

}  // namespace quillora
