#include "kit/cleanup/everywhere.h"

#include "foundation/defaults.h"
#include "foundation/json_writer.h"
#include "kit/cleanup/cleanup_prompt.h"
#include "kit/common/lossy.h"
#include "kit/common/stored_json.h"
#include "kit/recognition/speech_languages.h"

namespace quillora {

Everywhere Everywhere::read(const Defaults& defaults) {
    Everywhere everywhere;
    everywhere.languages = SpeechLanguages::chosen(defaults);
    everywhere.pinnedLanguage = SpeechLanguages::pinned(defaults);
    everywhere.lastLanguage = SpeechLanguages::lastUsed(defaults);
    everywhere.vocabulary = storedVocabulary(defaults);
    everywhere.cleanup = CleanupStrategies::stored(defaults);
    everywhere.instructions = CleanupPrompt::instructions(defaults);
    return everywhere;
}

QList<Term> Everywhere::storedVocabulary(const Defaults& defaults) {
    if (const auto data = defaults.dataValue(Settings::Cleanup::vocabulary.key)) {
        const auto elements = StoredJSON::firstElements(*data, vocabularyLimit);
        if (!elements) return {};
        return decodedLossyList<Term>(*elements, [](const QJsonValue& json) { return Term::decoded(json); });
    }
    QList<Term> terms;
    for (const auto& text :
         TermList::terms(defaults.stringValue(Settings::Cleanup::vocabulary.key).value_or(QString()))) {
        if (terms.size() == vocabularyLimit) break;
        terms.append(Term(text));
    }
    return terms;
}

QString Everywhere::typedVocabulary(const Defaults& defaults) {
    if (const auto text = defaults.stringValue(Settings::Cleanup::vocabulary.key)) return *text;
    return TermList::text(storedVocabulary(defaults));
}

void Everywhere::setVocabulary(const QList<Term>& terms, Defaults& defaults) {
    if (!TermList::anyLearned(terms)) {
        defaults.write(Settings::Cleanup::vocabulary, TermList::text(terms));
        return;
    }
    const QByteArray data = writeJson(TermList::encoded(terms));
    if (data.isEmpty()) return;
    defaults.write(Settings::Cleanup::vocabulary, data);
}

void Everywhere::setVocabulary(const QString& typed, Defaults& defaults) {
    const auto terms = TermList::terms(typed, storedVocabulary(defaults));
    if (!TermList::anyLearned(terms)) {
        defaults.write(Settings::Cleanup::vocabulary, typed);
        return;
    }
    setVocabulary(terms, defaults);
}

}  // namespace quillora
