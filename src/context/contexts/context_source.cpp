#include "context/contexts/context_source.h"

#include "kit/common/unicode_text.h"

#include <QSet>

namespace quillora {

QList<Hint> Glossary::hintsOf(const QStringList& terms) {
    QList<Hint> hints;
    hints.reserve(terms.size());
    for (const QString& term : terms) hints.append(Hint(term, Hint::Kind::term));
    return hints;
}

QCoro::Task<QList<Hint>> Glossary::hints(std::stop_token) { co_return hintsOf(terms); }

QCoro::Task<QList<Hint>> SettingsVocabulary::hints(std::stop_token) {
    auto waiting = settings();
    const DictationSettings resolved = co_await waiting;
    co_return Glossary::hintsOf(resolved.vocabulary);
}

QCoro::Task<QList<Hint>> IfAllowed::hints(std::stop_token stop) {
    auto waiting = settings();
    const DictationSettings resolved = co_await waiting;
    if (!resolved.readsNearbyText) co_return QList<Hint>{};
    auto reading = source->hints(std::move(stop));
    co_return co_await reading;
}

QList<Hint> Deduplicate::apply(const QList<Hint>& hints) const {
    QSet<QString> seen;
    QList<Hint> kept;
    for (const Hint& hint : hints) {
        const QString key = hint.text.toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);
        kept.append(hint);
    }
    return kept;
}

QList<Hint> Budget::apply(const QList<Hint>& hints) const {
    QList<Hint> kept;
    qsizetype total = 0;
    for (const Hint& hint : hints) {
        total += UnicodeText::graphemeBoundaries(hint.text).size() - 1;
        // The first hint that does not fit ends the list, even if later ones are shorter.
        if (total > characters) break;
        kept.append(hint);
    }
    return kept;
}

}  // namespace quillora
