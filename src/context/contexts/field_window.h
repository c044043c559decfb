#pragma once

#include <cstdint>

namespace quillora {

// A half-open range of UTF-16 offsets.
struct FieldRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    [[nodiscard]] std::int64_t size() const { return upper - lower; }
    [[nodiscard]] bool isEmpty() const { return upper <= lower; }
    friend bool operator==(const FieldRange&, const FieldRange&) = default;
};

// The stretches of a field's text read around its selection, in UTF-16 units.
struct FieldWindow {
    struct Limits {
        std::int64_t before = 0;
        std::int64_t selected = 0;
        std::int64_t after = 0;
    };

    FieldRange before;
    FieldRange selected;
    FieldRange after;
    FieldRange selection;
    std::int64_t length = 0;

    FieldWindow() = default;
    FieldWindow(FieldRange selection, std::int64_t length, Limits limits);

    friend bool operator==(const FieldWindow&, const FieldWindow&) = default;
};

}  // namespace quillora
