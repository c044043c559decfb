#pragma once

#include <QString>

#include <array>
#include <optional>

namespace quillora {

// The status of a history entry, stored as its case name.
enum class DictationStatus {
    recording,
    transcribing,
    inserting,
    queued,
    recognized,
    pasteSent,
    copyRequired,
    failed,
    interrupted,
    noSpeech,
    cancelled,
    copied,
    transcribed,
    deleting,
    unknown,
};

namespace DictationStatuses {

inline constexpr std::array<DictationStatus, 15> allCases{
    DictationStatus::recording,   DictationStatus::transcribing, DictationStatus::inserting,    DictationStatus::queued,
    DictationStatus::recognized,  DictationStatus::pasteSent,    DictationStatus::copyRequired, DictationStatus::failed,
    DictationStatus::interrupted, DictationStatus::noSpeech,     DictationStatus::cancelled,    DictationStatus::copied,
    DictationStatus::transcribed, DictationStatus::deleting,     DictationStatus::unknown,
};

// The statuses of entries with a transcript to hand out, in this order.
inline constexpr std::array<DictationStatus, 5> withText{
    DictationStatus::pasteSent,  DictationStatus::copied,      DictationStatus::copyRequired,
    DictationStatus::recognized, DictationStatus::transcribed,
};

[[nodiscard]] QString rawValue(DictationStatus status);
// The case whose raw value is exactly `raw`; nothing otherwise.
[[nodiscard]] std::optional<DictationStatus> parse(const QString& raw);
[[nodiscard]] constexpr bool inProgress(DictationStatus s) {
    return s == DictationStatus::recording || s == DictationStatus::transcribing || s == DictationStatus::inserting;
}
[[nodiscard]] constexpr bool needsAttention(DictationStatus s) {
    return s == DictationStatus::recognized || s == DictationStatus::copyRequired || s == DictationStatus::failed ||
           s == DictationStatus::interrupted;
}

}  // namespace DictationStatuses

}  // namespace quillora
