/*
 * Works out which stretches to read around a selection, clamping the selection to the field first
 * so that every range stays within 0 and length.
 */
#include "context/contexts/field_window.h"

#include <algorithm>

namespace quillora {

FieldWindow::FieldWindow(FieldRange range, std::int64_t fieldLength, Limits limits) {
    length = std::max<std::int64_t>(0, fieldLength);
    const auto start = std::clamp<std::int64_t>(range.lower, 0, length);
    const auto end = std::clamp<std::int64_t>(range.upper, start, length);
    selection = {start, end};
    // Length 100, selection {40, 60} and limits of 10 give before {30, 40}, selected {40, 50} and
    // after {60, 70}. A negative limit counts as 0.
    before = {std::max<std::int64_t>(0, start - std::max<std::int64_t>(0, limits.before)), start};
    selected = {start, std::min(end, start + std::max<std::int64_t>(0, limits.selected))};
    after = {end, std::min(length, end + std::max<std::int64_t>(0, limits.after))};
}

}  // namespace quillora
