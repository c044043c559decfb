#include "context/contexts/field_text.h"

#include <algorithm>

namespace quillora {

namespace {

QString cut(const QString& value, FieldRange range) {
    const auto size = std::int64_t(value.size());
    const auto lower = std::clamp<std::int64_t>(range.lower, 0, size);
    const auto upper = std::clamp<std::int64_t>(range.upper, lower, size);
    // Through UTF-8 and back, so a surrogate cut in half becomes a replacement character.
    return QString::fromUtf8(value.mid(lower, upper - lower).toUtf8());
}

}  // namespace

FieldText::FieldText(const QString& value, FieldWindow w)
    : window(w), before(cut(value, w.before)), selected(cut(value, w.selected)), after(cut(value, w.after)) {}

}  // namespace quillora
