#pragma once

#include <QString>

namespace quillora {

// An adapter folder that does not fit the loaded speech model.
struct QwenAdapterError {
    enum class Case {
        // The listed path is no linear leaf of the model.
        noLayer,
        // A "lora_a" or "lora_b" tensor has a shape other than [input width, rank] or [rank, output width].
        wrongShape,
    };
    Case kind = Case::noLayer;
    // The layer path (or tensor key) that does not fit.
    QString path;

    [[nodiscard]] QString errorDescription() const;

    friend bool operator==(const QwenAdapterError&, const QwenAdapterError&) = default;
};

}  // namespace quillora
