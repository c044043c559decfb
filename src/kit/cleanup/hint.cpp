#include "kit/cleanup/hint.h"

#include <QStringList>

#include <initializer_list>

namespace quillora::ContextText {

namespace {

QStringList texts(const QList<Hint>& hints, std::initializer_list<Hint::Kind> kinds) {
    QStringList result;
    for (const Hint::Kind kind : kinds)
        for (const Hint& hint : hints)
            if (hint.kind == kind) result << hint.text;
    return result;
}

}  // namespace

QString render(const QList<Hint>& hints) {
    QStringList lines;
    // A line of one empty text is still empty and so left out.
    const QString names = texts(hints, {Hint::Kind::app, Hint::Kind::term}).join(QStringLiteral(", "));
    const QString field = texts(hints, {Hint::Kind::before, Hint::Kind::selected, Hint::Kind::after}).join(u' ');
    if (!names.isEmpty()) lines << names;
    if (!field.isEmpty()) lines << field;
    return lines.join(u'\n');
}

}  // namespace quillora::ContextText
