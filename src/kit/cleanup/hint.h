#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

namespace quillora {

// One short piece of text that helps the speech recogniser.
struct Hint {
    enum class Kind { app, term, before, selected, after };

    QString text;
    Kind kind = Kind::term;

    Hint() = default;
    Hint(QString text, Kind kind) : text(std::move(text)), kind(kind) {}

    friend bool operator==(const Hint&, const Hint&) = default;
};

inline size_t qHash(const Hint& hint, size_t seed = 0) { return qHashMulti(seed, hint.text, int(hint.kind)); }

namespace ContextText {

// The recogniser's context: the app and term texts on one line, the field's text around the caret
// on the next; empty lines left out. The texts are used exactly as given.
[[nodiscard]] QString render(const QList<Hint>& hints);

}  // namespace ContextText

}  // namespace quillora
