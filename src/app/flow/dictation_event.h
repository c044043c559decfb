#pragma once

#include "kit/history/history_entry.h"

#include <QString>

#include <optional>

namespace quillora {

class EventLog;
class RecordingState;

// Sends the one "dictation" event of a dictation with its timings, unless it was sent already or
// the dictation is a practice run. `now` is an instant of the clock the state's release was
// stamped with.
void logDictation(EventLog& events, RecordingState& state, const HistoryEntryPtr& entry, const QString& outcome,
                  const std::optional<QString>& error, double now);

}  // namespace quillora
