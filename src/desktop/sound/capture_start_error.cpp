#include "desktop/sound/capture_start_error.h"

namespace quillora {

bool isCancellation(const CaptureStartError& error) { return std::holds_alternative<CaptureCancelled>(error); }

QString errorDescription(const CaptureStartError& error) {
    if (const auto* recording = std::get_if<RecordingError>(&error)) return recording->errorDescription();
    if (const auto* file = std::get_if<RecordingFileError>(&error)) return file->text;
    return {};
}

}  // namespace quillora
