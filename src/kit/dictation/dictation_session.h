#pragma once

#include <QString>
#include <QUuid>

#include <chrono>
#include <optional>

namespace quillora {

enum class DictationState { preparing, ready, starting, recording, transcribing, inserting, error };

[[nodiscard]] QString rawValue(DictationState state);
// Exactly the seven raw strings; anything else (other case included) gives none.
[[nodiscard]] std::optional<DictationState> dictationStateFromRaw(const QString& raw);
// True while the microphone is being opened or records.
[[nodiscard]] bool isCapturing(DictationState state);

// The state of the one dictation the application runs at a time. Transitions that belong to one
// dictation name its id, so a late callback of an earlier dictation changes nothing. Refused
// transitions are silent and leave every field untouched.
class DictationSession {
public:
    DictationSession() = default;

    [[nodiscard]] DictationState state() const { return m_state; }
    [[nodiscard]] std::optional<QUuid> id() const { return m_id; }
    [[nodiscard]] bool finishesWhenStarted() const { return m_finishesWhenStarted; }
    [[nodiscard]] bool capturing() const { return isCapturing(m_state); }

    void prepared();
    std::optional<QUuid> begin();
    bool started(const QUuid& id);
    // During `starting` only remembers that the dictation must finish once recording has begun.
    std::optional<QUuid> release();
    std::optional<QUuid> beginRetry();
    bool inserting(const QUuid& id);
    // Ends the dictation from whatever state it is in, as long as the id is the current one.
    void finish(const QUuid& id, bool failed);
    void cancel();
    void fail();

    friend bool operator==(const DictationSession&, const DictationSession&) = default;

private:
    [[nodiscard]] bool matches(const QUuid& id) const { return m_id && *m_id == id; }
    void end(DictationState state);

    DictationState m_state = DictationState::preparing;
    std::optional<QUuid> m_id;
    bool m_finishesWhenStarted = false;
};

// A duration as a double-precision number of seconds.
template <typename Rep, typename Period>
[[nodiscard]] constexpr double secondsValue(std::chrono::duration<Rep, Period> duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace quillora
