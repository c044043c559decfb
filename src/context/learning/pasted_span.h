#pragma once

#include <QString>

namespace quillora {

// The pasted text with up to 40 characters (grapheme clusters) of the field on each side.
struct PastedSpan {
    static constexpr int anchorLength = 40;

    QString before;
    QString pasted;
    QString after;

    PastedSpan(const QString& before, QString pasted, const QString& after);

    friend bool operator==(const PastedSpan&, const PastedSpan&) = default;
};

}  // namespace quillora
