#pragma once

#include "context/contexts/context.h"
#include "context/contexts/context_store.h"
#include "kit/dictation/language.h"
#include "kit/history/history_entry.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quillora {

// A saved dictation recognised again: the entry takes the writing style and language chosen for it,
// with a feedback record of each change where situations are remembered, and keeps the project and
// chat contexts beside the new style. A value built per retry.
class DictationRetry {
public:
    // `store` names the entry's contexts and must outlive the retry.
    DictationRetry(HistoryEntryPtr entry, const ContextStore& store, bool remembersSituations);

    // Rewrites the entry for the choices and returns the contexts the retry runs with.
    QList<QUuid> rewrite(const std::optional<Language>& language, const std::optional<Context>& writing);
    // The entry is saved as transcribing; when `save` fails it shows its status and detail from before.
    bool saveTranscribing(const std::function<bool()>& save);
    // The first of the contexts that is a chat.
    [[nodiscard]] std::optional<QUuid> chat(const QList<QUuid>& contexts) const;

private:
    HistoryEntryPtr m_entry;
    const ContextStore& m_store;
    bool m_remembers;
};

}  // namespace quillora
