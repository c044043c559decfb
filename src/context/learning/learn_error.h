#pragma once

#include <QString>

namespace quillora {

// Why learning from one edit stopped. `interrupted` and `cancelled` end the run and leave the
// edit for a later one; `failed` costs only that edit.
struct LearnError {
    enum class Kind { interrupted, cancelled, failed };

    Kind kind = Kind::failed;
    // The error's sentence, for `failed`.
    QString description;

    [[nodiscard]] static LearnError interrupted() { return {Kind::interrupted, {}}; }
    [[nodiscard]] static LearnError cancelled() { return {Kind::cancelled, {}}; }
    [[nodiscard]] static LearnError failed(QString description) { return {Kind::failed, std::move(description)}; }

    // Ends the run rather than the one edit.
    [[nodiscard]] bool stopsRun() const { return kind != Kind::failed; }

    friend bool operator==(const LearnError&, const LearnError&) = default;
};

}  // namespace quillora
