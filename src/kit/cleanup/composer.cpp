#include "kit/cleanup/composer.h"

#include "kit/recognition/speech_languages.h"

namespace quillora {

namespace {

using Provenance = QHash<SettingKey, SettingSource>;

// The last context's value of one effect, with its provenance.
template <typename T>
std::optional<T> last(std::optional<T> Effects::*field, const QList<AppliedContext>& contexts, SettingKey key,
                      Provenance& provenance) {
    provenance.insert(key, SettingSource::everywhere());
    std::optional<T> value;
    for (const auto& context : contexts) {
        if (!(context.effects.*field)) continue;
        value = context.effects.*field;
        provenance.insert(key, SettingSource::context(context.name));
    }
    return value;
}

QList<Language> languages(const Everywhere& everywhere, const QList<AppliedContext>& contexts,
                          const std::optional<FoundLanguage>& found, const std::optional<Language>& language,
                          Provenance& provenance) {
    if (language) {
        provenance.insert(SettingKey::language, SettingSource::chosen());
        return {*language};
    }
    if (everywhere.pinnedLanguage && everywhere.languages.contains(*everywhere.pinnedLanguage)) {
        provenance.insert(SettingKey::language, SettingSource::chosen());
        return {*everywhere.pinnedLanguage};
    }
    const auto rule = last(&Effects::language, contexts, SettingKey::language, provenance);
    std::optional<Language> preferred = everywhere.lastLanguage;
    LanguageChoice choice = LanguageChoice::automatic();
    if (rule) {
        switch (rule->kind()) {
        case LanguageChoice::Kind::automatic: break;
        case LanguageChoice::Kind::fixed:
            if (everywhere.languages.contains(*rule->fixedLanguage())) {
                choice = *rule;
            } else {
                provenance.insert(SettingKey::language, SettingSource::everywhere());
            }
            break;
        case LanguageChoice::Kind::fromConversation:
            choice = *rule;
            if (found && everywhere.languages.contains(found->language)) {
                provenance.insert(SettingKey::language, SettingSource::found(found->source));
                if (found->certain && found->language.hasOwnModel()) {
                    choice = LanguageChoice::fixed(found->language);
                } else {
                    preferred = found->language;
                }
            }
            break;
        }
    }
    return SpeechLanguages::candidates(everywhere.languages, choice, preferred);
}

void instructions(const Everywhere& everywhere, const QList<AppliedContext>& contexts, DictationSettings& settings,
                  Provenance& provenance) {
    settings.instructions = everywhere.instructions;
    settings.sections.clear();
    provenance.insert(SettingKey::instructions, SettingSource::everywhere());
    for (const auto& context : contexts) {
        const QString text = context.effects.instructions.value_or(QString()).trimmed();
        if (text.isEmpty()) continue;
        if (context.effects.replacesInstructions.value_or(false)) {
            settings.instructions = text;
        } else {
            settings.sections.append(CleanupSection{context.name, text, context.examples});
        }
        provenance.insert(SettingKey::instructions, SettingSource::context(context.name));
    }
}

}  // namespace

size_t qHash(const AppliedContext& context, size_t seed) {
    return qHashMulti(seed, context.name, context.chosen, context.effects, context.examples,
                      context.layoutKind ? int(*context.layoutKind) : -1);
}

namespace Composer {

Resolved compose(const Everywhere& everywhere, const QList<AppliedContext>& contexts,
                 const std::optional<FoundLanguage>& found, const std::optional<Language>& language,
                 const Capabilities& capabilities) {
    Provenance provenance;
    DictationSettings settings;

    settings.languages = languages(everywhere, contexts, found, language, provenance);

    for (const auto& term : everywhere.vocabulary) settings.vocabulary.append(term.text);
    provenance.insert(SettingKey::vocabulary, SettingSource::everywhere());
    for (const auto& context : contexts) {
        if (!context.effects.vocabulary || context.effects.vocabulary->isEmpty()) continue;
        for (const auto& term : *context.effects.vocabulary) settings.vocabulary.append(term.text);
        provenance.insert(SettingKey::vocabulary, SettingSource::context(context.name));
    }

    const Availability nearby = capabilities.availability(Requirements::nearbyText);
    settings.readsNearbyText = nearby.isAvailable();
    provenance.insert(SettingKey::readsNearbyText, nearby.isAvailable() ? SettingSource::everywhere()
                                                                        : SettingSource::unavailable(*nearby.reason()));

    const Availability localModel = capabilities.availability(Requirements::localModel);
    settings.cleanup = last(&Effects::cleanup, contexts, SettingKey::cleanup, provenance).value_or(everywhere.cleanup);
    if (settings.cleanup == CleanupStrategy::localModel && !localModel.isAvailable()) {
        settings.cleanup = CleanupStrategy::simple;
        provenance.insert(SettingKey::cleanup, SettingSource::unavailable(*localModel.reason()));
    }

    instructions(everywhere, contexts, settings, provenance);

    provenance.insert(SettingKey::layout, SettingSource::everywhere());
    for (const auto& context : contexts) {
        if (!context.effects.layout) continue;
        settings.layout = *context.effects.layout ? context.layoutKind : std::nullopt;
        provenance.insert(SettingKey::layout, SettingSource::context(context.name));
    }
    if (settings.layout && !localModel.isAvailable()) {
        settings.layout.reset();
        provenance.insert(SettingKey::layout, SettingSource::unavailable(*localModel.reason()));
    }

    settings.form = last(&Effects::form, contexts, SettingKey::form, provenance);

    return Resolved{everywhere, contexts, std::move(settings), std::move(provenance)};
}

}  // namespace Composer

std::optional<QString> Resolved::summary() const {
    const auto phrase = [&](SettingKey key) -> std::optional<QString> {
        const auto it = provenance.constFind(key);
        if (it == provenance.constEnd()) return std::nullopt;
        return it->phrase();
    };
    QStringList parts;
    if (const auto source = phrase(SettingKey::language); source && !settings.languages.isEmpty()) {
        QString part = QStringLiteral("Language: ") + settings.languages.first().modelName();
        if (settings.languages.size() > 1) part += QStringLiteral(" first");
        parts.append(part + QStringLiteral(", ") + *source);
    }
    if (const auto source = phrase(SettingKey::cleanup))
        parts.append(QStringLiteral("Cleanup: ") + label(settings.cleanup) + QStringLiteral(", ") + *source);
    if (const auto source = phrase(SettingKey::instructions)) parts.append(QStringLiteral("Instructions ") + *source);
    if (const auto source = phrase(SettingKey::layout); source && settings.layout)
        parts.append(QStringLiteral("Layout: ") + rawValue(*settings.layout) + QStringLiteral(", ") + *source);
    if (const auto source = phrase(SettingKey::form); source && settings.form)
        parts.append(QStringLiteral("Formatting: ") + label(*settings.form).toLower() + QStringLiteral(", ") + *source);
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral(" \u00B7 "));
}

}  // namespace quillora
