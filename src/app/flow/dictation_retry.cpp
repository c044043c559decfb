#include "app/flow/dictation_retry.h"

#include "kit/history/feedback.h"

#include <QDateTime>

namespace quillora {

DictationRetry::DictationRetry(HistoryEntryPtr entry, const ContextStore& store, bool remembersSituations)
    : m_entry(std::move(entry)), m_store(store), m_remembers(remembersSituations) {}

QList<QUuid> DictationRetry::rewrite(const std::optional<Language>& language, const std::optional<Context>& writing) {
    auto& entry = *m_entry;
    QList<QUuid> contexts;
    if (const auto ids = entry.contextIDs())
        for (const auto& contextID : *ids) contexts.append(contextID);
    const double now = Feedback::secondsSinceReference(QDateTime::currentDateTimeUtc());
    if (writing) {
        if (const auto previous = entry.writing(); previous && *previous != writing->name && m_remembers)
            entry.record(Feedback{Feedback::Signal::contextsChanged, *previous, writing->name, now});
        QList<QUuid> list{writing->id};
        for (const auto& contextID : contexts) {
            const auto known = m_store[contextID];
            if (!known || known->group == Context::Group::project || known->group == Context::Group::chat)
                list.append(contextID);
        }
        contexts = list;
        entry.setWriting(writing->name);
        entry.setWritingPick(WritingSource::chosen);
        entry.setContextIDs(std::vector<QUuid>(contexts.begin(), contexts.end()));
    }
    if (language) {
        if (const auto previous = entry.language(); previous && *previous != language->code && m_remembers)
            entry.record(Feedback::retried(language->code, *previous, now));
    }
    return contexts;
}

bool DictationRetry::saveTranscribing(const std::function<bool()>& save) {
    // What the save replaces, so that a failed save leaves the entry as it was.
    const QString previousStatus = m_entry->status();
    const QString previousDetail = m_entry->detail();
    m_entry->setState(DictationStatus::transcribing);
    m_entry->setNote(std::nullopt);
    if (save()) return true;
    m_entry->setStatus(previousStatus);
    m_entry->setDetail(previousDetail);
    return false;
}

std::optional<QUuid> DictationRetry::chat(const QList<QUuid>& contexts) const {
    for (const auto& contextID : contexts) {
        const auto known = m_store[contextID];
        if (known && known->group == Context::Group::chat) return contextID;
    }
    return std::nullopt;
}

}  // namespace quillora
