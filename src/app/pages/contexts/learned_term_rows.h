#pragma once

#include "kit/cleanup/term.h"

#include <QList>
#include <QLocale>
#include <QVariantList>

namespace quillora {

// The learned terms of a vocabulary as rows, and the list with their new marks cleared.
namespace LearnedTermRows {

// Each learned term in vocabulary order: "text", "caption", "isNew", "removeLabel" and "index", its
// place in `terms`.
[[nodiscard]] QVariantList rows(const QList<Term>& terms, const QLocale& locale = QLocale());
// "from “heard” · Dec 15, 2026".
[[nodiscard]] QString caption(const TermLearned& learned, const QLocale& locale = QLocale());
// The same terms with every learned one marked seen.
[[nodiscard]] QList<Term> seen(QList<Term> terms);
// Without every term equal to `removed`, learned data included.
[[nodiscard]] QList<Term> without(QList<Term> terms, const Term& removed);

}  // namespace LearnedTermRows

}  // namespace quillora
