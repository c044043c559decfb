#pragma once

#include <QString>

#include "context/contexts/field_window.h"

namespace quillora {

// A field's text cut by a window.
struct FieldText {
    FieldWindow window;
    QString before;
    QString selected;
    QString after;

    FieldText(FieldWindow window, QString before, QString selected, QString after)
        : window(window), before(std::move(before)), selected(std::move(selected)), after(std::move(after)) {}
    // Cuts the whole value at the window's ranges, each clamped to the value.
    FieldText(const QString& value, FieldWindow window);

    friend bool operator==(const FieldText&, const FieldText&) = default;
};

}  // namespace quillora
