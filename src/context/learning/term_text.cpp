/*
 * Compares term texts by their full case folding, done by ICU with Qt's own folding as the
 * fallback.
 */
#include "context/learning/term_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace quillora {

namespace {

QString folded(const QString& text) {
    if (text.isEmpty()) return text;
    // Folding can lengthen text, as ß becomes ss, but never beyond three UTF-16 units for one.
    QString result(text.size() * 3, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strFoldCase(reinterpret_cast<UChar*>(result.data()), int32_t(result.size()),
                      reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return text.toCaseFolded();
    result.resize(length);
    return result;
}

}  // namespace

bool sameTermText(const QString& a, const QString& b) { return a == b || folded(a) == folded(b); }

}  // namespace quillora
