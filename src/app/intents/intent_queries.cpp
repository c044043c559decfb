#include "app/intents/intent_queries.h"

#include "app/intents/intent_host.h"

#include <QSet>

namespace quillora {

std::expected<QList<DictationEntity>, HistoryError> DictationQuery::entities(IntentHost& host,
                                                                             const QList<QUuid>& ids) {
    QList<DictationEntity> found;
    for (const QUuid& id : ids) {
        auto entity = host.dictation(id);
        if (!entity) return std::unexpected(entity.error());
        if (*entity) found.append(std::move(**entity));
    }
    return found;
}

std::expected<QList<DictationEntity>, HistoryError> DictationQuery::search(IntentHost& host, const QString& text) {
    return host.dictations(text, searchLimit);
}

std::expected<QList<DictationEntity>, HistoryError> DictationQuery::suggested(IntentHost& host) {
    return host.dictations(QString(), suggestionLimit);
}

QList<ContextEntity> ContextQuery::entities(const IntentHost& host, const QList<QUuid>& ids) {
    const QSet<QUuid> wanted(ids.begin(), ids.end());
    QList<ContextEntity> found;
    for (const Context& context : host.choosableContexts()) {
        if (wanted.contains(context.id)) found.append(ContextEntity(context));
    }
    return found;
}

QList<ContextEntity> ContextQuery::suggested(const IntentHost& host) {
    QList<ContextEntity> all;
    for (const Context& context : host.choosableContexts()) all.append(ContextEntity(context));
    return all;
}

QList<LanguageEntity> LanguageQuery::entities(const QStringList& codes) {
    const QSet<QString> wanted(codes.begin(), codes.end());
    QList<LanguageEntity> found;
    for (const Language& language : Language::supported()) {
        if (wanted.contains(language.code)) found.append(LanguageEntity(language));
    }
    return found;
}

QList<LanguageEntity> LanguageQuery::suggested(const IntentHost& host) {
    const QList<Language> yours = host.yourLanguages();
    QSet<QString> codes;
    QList<LanguageEntity> suggested;
    for (const Language& language : yours) {
        codes.insert(language.code);
        suggested.append(LanguageEntity(language));
    }
    for (const Language& language : Language::supported()) {
        if (!codes.contains(language.code)) suggested.append(LanguageEntity(language));
    }
    return suggested;
}

}  // namespace quillora
