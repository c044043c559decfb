#pragma once

#include "desktop/sound/recording_error.h"

#include <QString>

#include <variant>

namespace quillora {

// A start overtaken by a stop or a later start. It has no text of its own: nobody is told.
struct CaptureCancelled {
    bool operator==(const CaptureCancelled&) const = default;
};

// The recording file could not be created; the text is the file's own reason.
struct RecordingFileError {
    QString text;
    bool operator==(const RecordingFileError&) const = default;
};

// Why a capture did not start.
using CaptureStartError = std::variant<RecordingError, CaptureCancelled, RecordingFileError>;

[[nodiscard]] bool isCancellation(const CaptureStartError& error);
// The sentence the user reads; empty for a cancellation.
[[nodiscard]] QString errorDescription(const CaptureStartError& error);

}  // namespace quillora
