/*
 * Cuts a field's text into three stretches and turns them into trimmed hints. The constructor
 * slices the value at the window's ranges, and hints() later compares those ranges with the
 * field's own bounds to learn which outer edges fell inside the text. Such an edge may hold half a
 * word, so it is cut back to the nearest white space. The edges where the before and after
 * stretches meet the selection are left as they are.
 */
#include "context/contexts/field_text.h"

#include "kit/common/unicode_text.h"

#include <algorithm>

namespace quillora {

namespace {

constexpr char16_t replacement = 0xFFFD;

// The slice decoded as UTF-16, every unpaired surrogate replaced.
QString cut(const QString& value, FieldRange range) {
    const auto size = std::int64_t(value.size());
    const auto lower = std::clamp<std::int64_t>(range.lower, 0, size);
    const auto upper = std::clamp<std::int64_t>(range.upper, 0, size);
    QString text;
    // With a value of 5 units, {3, 9} reads units 3 and 4, while {7, 9} clamps to {5, 5} and gives
    // an empty text.
    if (upper <= lower) return text;
    text.reserve(qsizetype(upper - lower));
    for (auto i = lower; i < upper; ++i) {
        const QChar c = value[qsizetype(i)];
        // The partner is looked for only inside the range, so a high surrogate whose low half lies
        // at upper counts as unpaired. A full pair is copied in one step, the increment skipping
        // its second half.
        if (c.isHighSurrogate() && i + 1 < upper && value[qsizetype(i + 1)].isLowSurrogate()) {
            text.append(c);
            text.append(value[qsizetype(++i)]);
        } else if (c.isSurrogate()) {
            text.append(QChar(replacement));
        } else {
            text.append(c);
        }
    }
    return text;
}

bool isReplacement(QStringView character) { return character == QStringView(u"\uFFFD"); }

// The text from its first white space on; without one, the text less its leading U+FFFD.
QString droppingPartialStart(const QString& text) {
    const QList<qsizetype> bounds = UnicodeText::graphemeBoundaries(text);
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const QStringView character = QStringView(text).mid(bounds[i], bounds[i + 1] - bounds[i]);
        // The white space is kept as proof that the next word is whole: "lo world" becomes "
        // world".
        if (UnicodeText::isWhiteSpace(character)) return text.mid(bounds[i]);
    }
    // A stretch without white space may be a single word or a script without spaces, so its text
    // is kept and only the traces of a cut surrogate pair go.
    qsizetype i = 0;
    while (i + 1 < bounds.size() && isReplacement(QStringView(text).mid(bounds[i], bounds[i + 1] - bounds[i]))) ++i;
    return text.mid(bounds[i]);
}

// The text up to and including its last white space; without one, the text less its trailing U+FFFD.
QString droppingPartialEnd(const QString& text) {
    const QList<qsizetype> bounds = UnicodeText::graphemeBoundaries(text);
    // Searching backwards finds the last white space first: "one tw" becomes "one ".
    for (qsizetype i = bounds.size() - 2; i >= 0; --i) {
        const QStringView character = QStringView(text).mid(bounds[i], bounds[i + 1] - bounds[i]);
        if (UnicodeText::isWhiteSpace(character)) return text.left(bounds[i + 1]);
    }
    qsizetype i = bounds.size() - 1;
    while (i > 0 && isReplacement(QStringView(text).mid(bounds[i - 1], bounds[i] - bounds[i - 1]))) --i;
    return text.left(bounds[i]);
}

}  // namespace

FieldText::FieldText(const QString& value, FieldWindow w)
    : window(w), before(cut(value, w.before)), selected(cut(value, w.selected)), after(cut(value, w.after)) {}

QList<Hint> FieldText::hints() const {
    const QString head = window.before.lower != 0 ? droppingPartialStart(before) : before;
    // The window shortens the selected stretch only at its end, so a difference from the selection
    // means the limit cut it there.
    const QString middle = window.selected != window.selection ? droppingPartialEnd(selected) : selected;
    const QString tail = window.after.upper != window.length ? droppingPartialEnd(after) : after;
    QList<Hint> hints;
    const std::pair<const QString&, Hint::Kind> parts[] = {
        {head, Hint::Kind::before}, {middle, Hint::Kind::selected}, {tail, Hint::Kind::after}};
    for (const auto& [text, kind] : parts) {
        // Trimming has to follow the edge repair: in "a foo " the final space shows that "foo" is
        // complete, and without it "foo" would be dropped.
        QString trimmed = UnicodeText::trimmed(text);
        if (!trimmed.isEmpty()) hints.append(Hint(std::move(trimmed), kind));
    }
    return hints;
}

}  // namespace quillora
