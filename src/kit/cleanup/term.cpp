#include "kit/cleanup/term.h"

#include "foundation/uuid_text.h"

#include <QJsonObject>

#include <cmath>

namespace quillora {

namespace {

const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

bool isLineBreak(char16_t c) {
    switch (c) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029: return true;
    default: return false;
    }
}

// Tabs and the space separators; every one of them is a single UTF-16 unit.
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimmedBlanks(QStringView piece) {
    qsizetype start = 0;
    qsizetype end = piece.size();
    while (start < end && isBlank(piece[start])) ++start;
    while (end > start && isBlank(piece[end - 1])) --end;
    return piece.sliced(start, end - start).toString();
}

// The 36-character form with hyphens, either case; braces and other forms are not ids here.
std::optional<QUuid> uuidFrom(const QString& text) {
    if (text.size() != 36) return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return id;
}

}  // namespace

std::optional<TermLearned> TermLearned::decoded(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const auto object = json.toObject();
    const auto at = object.value(u"at");
    const auto heard = object.value(u"heard");
    const auto fixed = object.value(u"fixed");
    const auto isNew = object.value(u"isNew");
    if (!at.isDouble() || !std::isfinite(at.toDouble()) || !heard.isString() || !fixed.isBool() || !isNew.isBool())
        return std::nullopt;
    TermLearned learned;
    learned.at = referenceDate().addMSecs(static_cast<qint64>(std::llround(at.toDouble() * 1000.0)));
    learned.heard = heard.toString();
    learned.fixed = fixed.toBool();
    learned.isNew = isNew.toBool();
    const auto dictation = object.value(u"dictation");
    if (!dictation.isUndefined() && !dictation.isNull()) {
        if (!dictation.isString()) return std::nullopt;
        learned.dictation = uuidFrom(dictation.toString());
        if (!learned.dictation) return std::nullopt;
    }
    return learned;
}

JsonValue TermLearned::encoded() const {
    auto object = JsonValue::object();
    object.insert(QStringLiteral("at"), static_cast<double>(referenceDate().msecsTo(at)) / 1000.0);
    object.insert(QStringLiteral("heard"), heard);
    if (dictation) object.insert(QStringLiteral("dictation"), uuidText(*dictation));
    object.insert(QStringLiteral("fixed"), fixed);
    object.insert(QStringLiteral("isNew"), isNew);
    return object;
}

std::optional<Term> Term::decoded(const QJsonValue& json) {
    if (json.isString()) return Term(json.toString());
    if (!json.isObject()) return std::nullopt;
    const auto object = json.toObject();
    const auto text = object.value(u"text");
    if (!text.isString()) return std::nullopt;
    return Term(text.toString(), TermLearned::decoded(object.value(u"learned")));
}

JsonValue Term::encoded() const {
    if (!learned) return text;
    auto object = JsonValue::object();
    object.insert(QStringLiteral("text"), text);
    object.insert(QStringLiteral("learned"), learned->encoded());
    return object;
}

size_t qHash(const TermLearned& learned, size_t seed) {
    return qHashMulti(seed, learned.at, learned.heard, learned.dictation.value_or(QUuid()),
                      learned.dictation.has_value(), learned.fixed, learned.isNew);
}

size_t qHash(const Term& term, size_t seed) {
    return term.learned ? qHashMulti(seed, term.text, *term.learned) : qHashMulti(seed, term.text);
}

namespace TermList {

QStringList terms(const QString& typed) {
    QStringList result;
    qsizetype start = 0;
    const auto flush = [&](qsizetype end) {
        const QString piece = trimmedBlanks(QStringView(typed).sliced(start, end - start));
        if (!piece.isEmpty()) result.append(piece);
    };
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const char16_t c = typed[i].unicode();
        if (c == u',' || isLineBreak(c)) {
            flush(i);
            start = i + 1;
        }
    }
    flush(typed.size());
    return result;
}

QList<Term> terms(const QString& typed, const QList<Term>& keeping) {
    struct Pooled {
        QString key;
        const Term* term;
    };
    QList<Pooled> pool;
    pool.reserve(keeping.size());
    for (const auto& term : keeping) pool.append({term.text.normalized(QString::NormalizationForm_C), &term});

    QList<Term> result;
    for (const auto& text : terms(typed)) {
        const QString key = text.normalized(QString::NormalizationForm_C);
        const auto found = std::find_if(pool.begin(), pool.end(), [&](const Pooled& p) { return p.key == key; });
        if (found == pool.end()) {
            result.append(Term(text));
        } else {
            result.append(*found->term);
            pool.erase(found);
        }
    }
    return result;
}

QString text(const QList<Term>& terms) {
    QStringList texts;
    texts.reserve(terms.size());
    for (const auto& term : terms) texts.append(term.text);
    return texts.join(u'\n');
}

JsonValue encoded(const QList<Term>& terms) {
    auto array = JsonValue::array();
    for (const auto& term : terms) array.append(term.encoded());
    return array;
}

bool anyLearned(const QList<Term>& terms) {
    return std::any_of(terms.begin(), terms.end(), [](const Term& term) { return term.learned.has_value(); });
}

}  // namespace TermList

}  // namespace quillora
