#pragma once

#include <QString>

namespace quillora {

// A recogniser hint.
struct Hint {
    enum class Kind { app, before, selected, after, vocabulary };
    QString text;
    Kind kind = Kind::app;
    friend bool operator==(const Hint&, const Hint&) = default;
};

}  // namespace quillora
