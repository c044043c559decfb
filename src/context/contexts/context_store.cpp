#include "context/contexts/context_store.h"

#include "context/contexts/context_settings.h"
#include "context/contexts/writing_library.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "kit/common/lossy.h"
#include "kit/recognition/speech_languages.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillora {

namespace Stored = Settings::Contexts;

namespace {

// The languages a context holds: its learned one, then its fixed one.
QList<Language> languagesIn(const Context& context) {
    QList<Language> languages;
    if (context.learnedLanguage) languages.append(*context.learnedLanguage);
    if (context.effects.language && context.effects.language->isFixed())
        languages.append(*context.effects.language->fixedLanguage());
    return languages;
}

}  // namespace

QString ContextStoreError::errorDescription() const {
    switch (m_kind) {
    case Kind::unreadableContexts:
        if (m_count == 1)
            return QStringLiteral(
                "A stored context can’t be read, perhaps because a newer Quillora saved it, so nothing is saved until "
                "it can be. Your contexts are kept as they were.");
        return QString::number(m_count) +
               QStringLiteral(
                   " stored contexts can’t be read, perhaps because a newer Quillora saved them, so nothing "
                   "is saved until they can be. They’re kept as they were.");
    case Kind::unreadableList:
        return QStringLiteral(
            "Your stored contexts can’t be read, so nothing is saved until they can be. They’re kept as they were.");
    case Kind::newerFormat:
        return QStringLiteral(
            "A newer Quillora saved your contexts in a format this one doesn’t know, so nothing is saved until you "
            "update Quillora. They’re kept as they were.");
    }
    return {};
}

QString ContextStoreError::logText() const {
    switch (m_kind) {
    case Kind::unreadableContexts: return QStringLiteral("unreadableContexts(%1)").arg(m_count);
    case Kind::unreadableList: return QStringLiteral("unreadableList");
    case Kind::newerFormat: return QStringLiteral("newerFormat");
    }
    return {};
}

QMap<QString, QDateTime> ContextStore::storedSightings(const Defaults& defaults) {
    const auto stored = defaults.stored(Stored::sightings);
    if (!stored) return {};
    QMap<QString, QDateTime> sightings;
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        if (it.value().typeId() != QMetaType::QDateTime) return {};
        sightings.insert(it.key(), it.value().toDateTime());
    }
    return sightings;
}

ContextStore::ContextStore(const Defaults& defaults) : sightings(storedSightings(defaults)) {
    if (!defaults.contains(Stored::contexts)) {
        for (const auto& project : ContextSettings::projects(defaults.stored(Stored::legacyProjects)))
            contexts.append(Context::fromProject(project));
        contexts.append(WritingLibrary::defaults());
        return;
    }
    // A value of another kind is kept and guarded like an unreadable list, never taken for a fresh
    // install that the next save would overwrite.
    const auto data = defaults.stored(Stored::contexts);
    QJsonParseError error;
    const auto document = data ? QJsonDocument::fromJson(*data, &error) : QJsonDocument();
    if (!data || error.error != QJsonParseError::NoError || !document.isArray()) {
        unreadable = 1;
        readError = ContextStoreError::unreadableList();
    } else {
        const auto array = document.array();
        for (const auto& element : array)
            if (auto context = Lossy<Context>::decode(element).value) contexts.append(std::move(*context));
        const int gaps = int(array.size()) - int(contexts.size());
        unreadable = gaps;
        if (gaps > 0) readError = ContextStoreError::unreadableContexts(gaps);
    }
    if (defaults.read(Stored::schema) > schema) {
        readError = ContextStoreError::newerFormat();
        unreadable = std::max(unreadable, 1);
    }
    const bool hasGeneric = std::any_of(contexts.begin(), contexts.end(), [](const Context& context) {
        return context.defaultID == WritingLibrary::genericID;
    });
    if (!hasGeneric) contexts.prepend(*WritingLibrary::original(WritingLibrary::genericID));
}

std::optional<Context> ContextStore::operator[](const QUuid& id) const {
    for (const auto& context : contexts)
        if (context.id == id) return context;
    return std::nullopt;
}

Context* ContextStore::find(const QUuid& id) {
    for (auto& context : contexts)
        if (context.id == id) return &context;
    return nullptr;
}

QList<Context> ContextStore::group(Context::Group group) const {
    QList<Context> result;
    for (const auto& context : contexts)
        if (context.group == group) result.append(context);
    return result;
}

Context ContextStore::generic() const {
    for (const auto& context : contexts)
        if (context.defaultID == WritingLibrary::genericID) return context;
    return WritingLibrary::defaults().first();
}

bool ContextStore::save(Defaults& defaults) const {
    QVariantMap stored;
    for (auto it = sightings.begin(); it != sightings.end(); ++it) stored.insert(it.key(), it.value());
    defaults.write(Stored::sightings, stored);
    if (unreadable > 0) return false;
    auto array = JsonValue::array();
    for (const auto& context : contexts) array.append(context.encoded());
    defaults.write(Stored::contexts, writeJson(array));
    defaults.write(Stored::schema, schema);
    return defaults.lastError().isEmpty();
}

void ContextStore::settle(Defaults& defaults) {
    int startingVersion = WritingLibrary::version;
    bool checksLanguages = false;
    if (const auto data = defaults.stored(Stored::contexts)) {
        const auto version = defaults.read(Stored::writingLibraryVersion);
        const auto storedSchema = defaults.read(Stored::schema);
        startingVersion = version >= 2 ? int(version) : 1;
        if (version >= 3 && storedSchema >= 2) return;
        if (storedSchema < 2) {
            if (!defaults.contains(Stored::beforeCodes)) defaults.write(Stored::beforeCodes, *data);
            checksLanguages = true;
        }
    }

    ContextStore store(defaults);
    for (const auto& revision : WritingLibrary::revisions()) {
        if (revision.version <= startingVersion) continue;
        for (auto& context : store.contexts)
            if (context.defaultID == revision.key) revision.apply(context.effects);
    }

    if (checksLanguages) {
        for (const auto& context : std::as_const(store.contexts))
            for (const auto& language : languagesIn(context))
                if (!language.isSupported()) SpeechLanguages::keptUnknown(language.code);
        if (!store.save(defaults)) {
            qCCritical(Diagnostics::contexts()).noquote() << QStringLiteral("Contexts kept at schema %1: %2 unreadable")
                                                                 .arg(defaults.read(Stored::schema))
                                                                 .arg(store.unreadable);
            return;
        }
    } else if (!store.save(defaults)) {
        return;
    }
    defaults.write(Stored::writingLibraryVersion, WritingLibrary::version);
}

bool ContextStore::update(Defaults& defaults, const std::function<void(ContextStore&)>& change) {
    ContextStore store(defaults);
    change(store);
    return store.save(defaults);
}

void ContextStore::forgetLanguages(const QList<Language>& keeping, Defaults& defaults) {
    const auto outside = [&](const Language& language) { return !keeping.contains(language); };
    const ContextStore current(defaults);
    const bool anyOutside = std::any_of(current.contexts.begin(), current.contexts.end(), [&](const Context& context) {
        const auto languages = languagesIn(context);
        return std::any_of(languages.begin(), languages.end(), outside);
    });
    if (!anyOutside) return;

    ContextStore store(defaults);
    for (auto& context : store.contexts) {
        if (context.learnedLanguage && outside(*context.learnedLanguage)) context.learnedLanguage.reset();
        if (context.effects.language && context.effects.language->isFixed() &&
            outside(*context.effects.language->fixedLanguage()))
            context.effects.language.reset();
    }
    store.save(defaults);
}

Context Context::fromProject(const Project& project) {
    Context context;
    context.id = project.id;
    context.group = Group::project;
    context.name = project.name;
    for (const auto& folder : project.folders) context.rules.append(Rule::folder(folder));
    context.rules.append(Rule::name());
    if (project.language) context.effects.language = LanguageChoice::fixed(Language::fromStored(*project.language));
    QList<Term> vocabulary;
    for (const auto& text : TermList::terms(project.terms)) vocabulary.append(Term(text));
    context.effects.vocabulary = std::move(vocabulary);
    return context;
}

}  // namespace quillora
