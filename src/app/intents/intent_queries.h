#pragma once

#include "app/intents/intent_entities.h"
#include "kit/history/history_error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>

namespace quillora {

class IntentHost;

// How a launcher or script finds the dictations it can name.
struct DictationQuery {
    static constexpr int searchLimit = 25;
    static constexpr int suggestionLimit = 10;

    // In the order asked for; ids without an entry are left out; a store error fails the whole.
    [[nodiscard]] static std::expected<QList<DictationEntity>, HistoryError> entities(IntentHost& host,
                                                                                      const QList<QUuid>& ids);
    [[nodiscard]] static std::expected<QList<DictationEntity>, HistoryError> search(IntentHost& host,
                                                                                    const QString& text);
    [[nodiscard]] static std::expected<QList<DictationEntity>, HistoryError> suggested(IntentHost& host);
};

struct ContextQuery {
    // In the choosable order, whatever the order asked for; chats and deleted contexts resolve to nothing.
    [[nodiscard]] static QList<ContextEntity> entities(const IntentHost& host, const QList<QUuid>& ids);
    [[nodiscard]] static QList<ContextEntity> suggested(const IntentHost& host);
};

struct LanguageQuery {
    // In the supported order, whatever the order asked for; unknown codes resolve to nothing.
    [[nodiscard]] static QList<LanguageEntity> entities(const QStringList& codes);
    // The user's languages, then every other supported language.
    [[nodiscard]] static QList<LanguageEntity> suggested(const IntentHost& host);
};

}  // namespace quillora
