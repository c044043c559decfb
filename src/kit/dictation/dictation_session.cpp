/*
 * Runs one dictation through its states, with m_id set exactly while one is in progress. A
 * recording goes through begin, started, release, inserting and finish; a retry enters at
 * transcribing through beginRetry and skips the capturing states. Every ending goes through end,
 * which drops the id so that later calls naming it are refused. One table maps the states to raw
 * strings and back.
 */
#include "kit/dictation/dictation_session.h"

#include "foundation/uuid_text.h"

#include <array>
#include <utility>

namespace quillora {

namespace {

constexpr std::array<std::pair<DictationState, const char*>, 7> rawStates{{
    {DictationState::preparing, "preparing"},
    {DictationState::ready, "ready"},
    {DictationState::starting, "starting"},
    {DictationState::recording, "recording"},
    {DictationState::transcribing, "transcribing"},
    {DictationState::inserting, "inserting"},
    {DictationState::error, "error"},
}};

}  // namespace

QString rawValue(DictationState state) {
    for (const auto& [value, raw] : rawStates) {
        if (value == state) return QString::fromLatin1(raw);
    }
    return {};
}

std::optional<DictationState> dictationStateFromRaw(const QString& raw) {
    for (const auto& [value, text] : rawStates) {
        if (raw == QLatin1String(text)) return value;
    }
    return std::nullopt;
}

bool isCapturing(DictationState state) {
    return state == DictationState::starting || state == DictationState::recording;
}

void DictationSession::prepared() {
    // Also a way back from error, since end leaves no id there; a running dictation is not
    // disturbed.
    if (!m_id) m_state = DictationState::ready;
}

std::optional<QUuid> DictationSession::begin() {
    if (m_state != DictationState::ready || m_id) return std::nullopt;
    m_id = newUuid();
    m_state = DictationState::starting;
    m_finishesWhenStarted = false;
    return m_id;
}

bool DictationSession::started(const QUuid& id) {
    if (!matches(id) || m_state != DictationState::starting) return false;
    m_state = DictationState::recording;
    return true;
}

std::optional<QUuid> DictationSession::release() {
    switch (m_state) {
    case DictationState::recording:
        m_finishesWhenStarted = false;
        m_state = DictationState::transcribing;
        return m_id;
    // Recording has not begun, so no id is returned. started does not act on the flag: the caller
    // has to check finishesWhenStarted and call release again.
    case DictationState::starting: m_finishesWhenStarted = true; return std::nullopt;
    default: return std::nullopt;
    }
}

std::optional<QUuid> DictationSession::beginRetry() {
    if (m_state != DictationState::ready || m_id) return std::nullopt;
    m_id = newUuid();
    m_state = DictationState::transcribing;
    return m_id;
}

bool DictationSession::inserting(const QUuid& id) {
    if (!matches(id) || m_state != DictationState::transcribing) return false;
    m_state = DictationState::inserting;
    return true;
}

void DictationSession::finish(const QUuid& id, bool failed) {
    if (matches(id)) end(failed ? DictationState::error : DictationState::ready);
}

// Takes no id, so it ends whichever dictation is current; from preparing or error it also leads to
// ready.
void DictationSession::cancel() { end(DictationState::ready); }

void DictationSession::fail() { end(DictationState::error); }

void DictationSession::end(DictationState state) {
    m_id.reset();
    m_state = state;
    m_finishesWhenStarted = false;
}

}  // namespace quillora
