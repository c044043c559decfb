/*
 * Converts a status to its raw string and back; parse compares against rawValue, so both
 * directions share one name table.
 */
#include "kit/dictation/dictation_status.h"

namespace quillora::DictationStatuses {

QString rawValue(DictationStatus status) {
    // Indexed by the status's numeric value, so the names must keep the enumerators' order.
    static constexpr std::array<const char*, 15> names{
        "recording",   "transcribing", "inserting", "queued", "recognized",  "pasteSent", "copyRequired", "failed",
        "interrupted", "noSpeech",     "cancelled", "copied", "transcribed", "deleting",  "unknown",
    };
    return QLatin1String(names[static_cast<std::size_t>(status)]);
}

std::optional<DictationStatus> parse(const QString& raw) {
    for (const auto status : allCases)
        if (rawValue(status) == raw) return status;
    return std::nullopt;
}

}  // namespace quillora::DictationStatuses
