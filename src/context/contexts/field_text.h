#pragma once

#include "context/contexts/field_window.h"
#include "kit/cleanup/hint.h"

#include <QList>
#include <QString>

namespace quillora {

// The texts read from a field for the stretches of its window.
struct FieldText {
    FieldWindow window;
    QString before;
    QString selected;
    QString after;

    // The three stretches as read one by one.
    FieldText(FieldWindow window, QString before, QString selected, QString after)
        : window(window), before(std::move(before)), selected(std::move(selected)), after(std::move(after)) {}
    // Cuts the whole value at the window's ranges, each clamped to the value; a surrogate half left
    // by a cut becomes U+FFFD.
    FieldText(const QString& value, FieldWindow window);

    // At most one hint each of kinds before, selected and after, in that order: the word cut at the
    // outer edge of a stretch is dropped, the texts are trimmed and empty ones left out.
    [[nodiscard]] QList<Hint> hints() const;

    friend bool operator==(const FieldText&, const FieldText&) = default;
};

}  // namespace quillora
