/*
 * Turns what a dictation's state and history entry hold into one flat list of named fields and
 * records it as an event. The list starts as a copy of the timings gathered in the state, and the
 * rest is set over it by name. A fact without a source, such as the total time of a dictation that
 * was never released, is left out.
 */
#include "app/flow/dictation_event.h"

#include "app/flow/recording_state.h"
#include "foundation/event_log.h"
#include "kit/models/model_spec.h"

namespace quillora {

namespace {

// A name already in the list keeps its place and gets the new value; otherwise the field is
// appended.
void set(EventLog::Fields& fields, const QString& key, JsonValue value) {
    for (auto& [name, stored] : fields) {
        if (name == key) {
            stored = std::move(value);
            return;
        }
    }
    fields.emplace_back(key, std::move(value));
}

}  // namespace

void logDictation(EventLog& events, RecordingState& state, const HistoryEntryPtr& entry, const QString& outcome,
                  const std::optional<QString>& error, double now) {
    if (state.practiceID) return;
    if (state.logged) return;
    // Set before the event is built, so a cancellation and a later step of the same dictation
    // can't both send one.
    state.logged = true;
    auto fields = state.timings;
    set(fields, QStringLiteral("outcome"), outcome);
    set(fields, QStringLiteral("kind"), state.isRetry ? QStringLiteral("retry") : QStringLiteral("dictation"));
    QStringList codes;
    for (const auto& language : state.languages()) codes.append(language.code);
    set(fields, QStringLiteral("languages"), codes.join(QLatin1Char(',')));
    if (entry) {
        set(fields, QStringLiteral("audioSeconds"), roundedCents(entry->duration()));
        if (const auto language = entry->language()) {
            set(fields, QStringLiteral("language"), *language);
            set(fields, QStringLiteral("model"), ModelSpec::recognizer(*language));
        }
        if (const auto app = entry->app()) set(fields, QStringLiteral("app"), *app);
    }
    if (state.released) set(fields, QStringLiteral("totalSeconds"), roundedCents(now - *state.released));
    if (error) set(fields, QStringLiteral("error"), *error);
    events.record(QStringLiteral("dictation"), fields);
}

}  // namespace quillora
