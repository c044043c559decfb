#include "app/pages/contexts/learned_term_rows.h"

#include "app/pages/page_texts.h"

#include <QVariantMap>

namespace quillora::LearnedTermRows {

QVariantList rows(const QList<Term>& terms, const QLocale& locale) {
    QVariantList rows;
    for (qsizetype index = 0; index < terms.size(); ++index) {
        const Term& term = terms.at(index);
        if (!term.learned) continue;
        rows << QVariantMap{{QStringLiteral("text"), term.text},
                            {QStringLiteral("caption"), caption(*term.learned, locale)},
                            {QStringLiteral("isNew"), term.learned->isNew},
                            {QStringLiteral("removeLabel"), QStringLiteral("Remove ") + term.text},
                            {QStringLiteral("index"), int(index)}};
    }
    return rows;
}

QString caption(const TermLearned& learned, const QLocale& locale) {
    return QStringLiteral("from “") + learned.heard + QStringLiteral("” · ") +
           PageTexts::mediumDate(learned.at, locale);
}

QList<Term> seen(QList<Term> terms) {
    for (Term& term : terms)
        if (term.learned) term.learned->isNew = false;
    return terms;
}

QList<Term> without(QList<Term> terms, const Term& removed) {
    terms.removeAll(removed);
    return terms;
}

}  // namespace quillora::LearnedTermRows
