#include "app/intents/intent_host.h"

#include "foundation/diagnostics.h"
#include "kit/dictation/readiness_texts.h"

#include <algorithm>

namespace quillora {

std::expected<void, IntentFailure> IntentHost::startDictation(const std::optional<QUuid>& context,
                                                              const std::optional<Language>& language) {
    const Readiness readiness = intentReadiness();
    if (!readiness.isReady()) return std::unexpected(IntentFailure::notReady(ReadinessTexts::title(readiness)));
    if (intentBusy()) return std::unexpected(IntentFailure::busy());

    std::optional<ContextChoices> choices;
    if (context) {
        const QList<Context> contexts = choosableContexts();
        const auto found = std::find_if(contexts.begin(), contexts.end(),
                                        [&](const Context& candidate) { return candidate.id == *context; });
        if (found == contexts.end()) return std::unexpected(IntentFailure::noSuchContext());
        choices = storedChoices();
        switch (found->group) {
        case Context::Group::writing: choices->writing = ContextChoice::context(found->id); break;
        case Context::Group::project: choices->project = ContextChoice::context(found->id); break;
        case Context::Group::chat: return std::unexpected(IntentFailure::noSuchContext());
        }
    }
    // The press keeps checks of its own (a capture that started meanwhile, a session still
    // closing): a refusal there is the same "already dictating" to the caller.
    if (!beginRecording(choices, language)) return std::unexpected(IntentFailure::busy());
    return {};
}

void IntentHost::perform(const IntentLink& link) {
    switch (link.kind) {
    case IntentLink::Kind::stop: stopDictation(); return;
    case IntentLink::Kind::cancel: cancelDictation(); return;
    case IntentLink::Kind::dictate: break;
    }
    std::optional<Language> language;
    if (link.language) {
        for (const Language& candidate : yourLanguages()) {
            if (candidate.code == *link.language) {
                language = candidate;
                break;
            }
        }
    }
    std::optional<QUuid> context;
    if (link.context) {
        for (const Context& candidate : choosableContexts()) {
            if (candidate.name.compare(*link.context, Qt::CaseInsensitive) == 0) {
                context = candidate.id;
                break;
            }
        }
    }
    if (const auto started = startDictation(context, language); !started)
        qCInfo(Diagnostics::shortcut()).noquote()
            << "quillora://dictate ignored:" << started.error().errorDescription();
}

void IntentHost::openLinks(const QStringList& urls) {
    for (const QString& url : urls) {
        if (const auto link = IntentLink::fromUrl(url)) perform(*link);
    }
}

}  // namespace quillora
