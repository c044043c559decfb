#include "kit/history/history_status.h"

namespace quillora {

HistoryStatus::HistoryStatus(DictationStatus status) {
    using A = Appearance;
    auto set = [this](const char* l, const char* s, A a) {
        label = QString::fromUtf8(l);
        symbol = QString::fromUtf8(s);
        appearance = a;
    };
    switch (status) {
    case DictationStatus::recording: set("Recording", "mic", A::active); break;
    case DictationStatus::transcribing: set("Transcribing", "waveform", A::active); break;
    case DictationStatus::inserting: set("Pasting", "arrow.up.right", A::active); break;
    case DictationStatus::queued: set("Waiting to transcribe", "clock", A::active); break;
    case DictationStatus::recognized:
    case DictationStatus::copyRequired: set("Copy needed", "doc.on.clipboard", A::attention); break;
    case DictationStatus::pasteSent: set("Pasted", "checkmark.circle", A::success); break;
    case DictationStatus::failed: set("Failed", "exclamationmark.circle", A::failure); break;
    case DictationStatus::interrupted: set("Interrupted", "exclamationmark.circle", A::attention); break;
    case DictationStatus::noSpeech: set("No speech", "mic.slash", A::neutral); break;
    case DictationStatus::cancelled: set("Cancelled", "xmark.circle", A::neutral); break;
    case DictationStatus::copied: set("Copied", "doc.on.clipboard", A::success); break;
    case DictationStatus::transcribed: set("Transcribed", "checkmark.circle", A::success); break;
    case DictationStatus::deleting:
    case DictationStatus::unknown: set("Status unavailable", "questionmark.circle", A::neutral); break;
    }
}

HistoryActions HistoryActions::of(const QString& transcript, bool audioAvailable, bool busy, bool isPlaying,
                                  bool retryAllowed) {
    return HistoryActions{
        .canCopy = !transcript.isEmpty(),
        .canListen = isPlaying || (audioAvailable && !busy),
        .canRetry = audioAvailable && retryAllowed && !busy,
        .isPlaying = isPlaying,
    };
}

}  // namespace quillora
