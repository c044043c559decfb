#pragma once

// One store of 50,000 dictations, written once per process and shared by the history benchmarks.
#include "kit/history/history_store.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace quillora::bench {

inline constexpr int largeHistoryCount = 50'000;

// The root of the store. Every entry names one of a few words, so a search for one hits many rows.
inline QString largeHistoryStore() {
    static QTemporaryDir dir;
    static const bool written = [] {
        auto store = std::move(*HistoryStore::open(dir.path()));
        const QStringList words{QStringLiteral("meeting"), QStringLiteral("Müller"),  QStringLiteral("budget"),
                                QStringLiteral("café"),    QStringLiteral("release"), QStringLiteral("notes")};
        const qint64 start = 1'700'000'000'000;
        for (int i = 0; i < largeHistoryCount; ++i) {
            auto entry = std::make_shared<HistoryEntry>(
                QUuid::createUuid(), QDateTime::fromMSecsSinceEpoch(start + i * 1000), 4.5,
                QStringLiteral("Dictation %1 about the %2 and the %3 for this week.")
                    .arg(i)
                    .arg(words[i % words.size()], words[(i / 7) % words.size()]),
                QStringLiteral("pasteSent"), QStringLiteral(R"({"code":"pasteSent"})"));
            if (i % 3 == 0) entry->setCleanedTranscript(entry->transcript() + QStringLiteral(" Cleaned."));
            store->context().insert(entry);
        }
        return store->save().has_value();
    }();
    (void)written;
    return dir.path();
}

}  // namespace quillora::bench
