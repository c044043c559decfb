/*
 * Keeps what the capsule shows for one dictation at a time. begin wipes the previous state and
 * sets the id that later updates must name; previews then fill the transcript while listening, and
 * updateTranscript replaces it while transcribing. transition moves the phase on and empties the
 * transcript once a result arrives. dismiss and expire hide the capsule, after which only begin
 * can show it again.
 */
#include "kit/dictation/dictation_presentation.h"

#include "foundation/uuid_text.h"

namespace quillora {

using Kind = DictationPresentation::Phase::Kind;

DictationPresentation::DictationPresentation() : m_id(newUuid()) {}

void DictationPresentation::begin(const QUuid& id, Phase phase) {
    const auto fresh = DictationPresentation();
    *this = fresh;
    m_id = id;
    m_phase = std::move(phase);
}

void DictationPresentation::setCleaning(bool cleaning, const QUuid& id) {
    if (id == m_id && in(Kind::transcribing)) m_cleaning = cleaning;
}

void DictationPresentation::setProject(const QString& label, const std::optional<QString>& symbol, bool tentative,
                                       const QUuid& id) {
    if (id != m_id) return;
    m_project = label;
    m_projectSymbol = symbol;
    m_projectTentative = tentative;
}

void DictationPresentation::setLanguage(const std::optional<Language>& language, bool shown, const QUuid& id) {
    if (id != m_id) return;
    m_showsLanguage = shown;
    m_language = language;
}

void DictationPresentation::beginPreview(std::uint64_t revision, const QUuid& id) {
    // begin resets the stored revision to 0, so the first preview needs 1 or higher. The
    // transcript shown so far stays until updatePreview replaces it.
    if (id != m_id || !in(Kind::listening) || m_previewRevision >= revision) return;
    m_previewRevision = revision;
    m_previewUnavailable = false;
    m_draftIsRecent = true;
}

void DictationPresentation::updatePreview(const QString& text, std::uint64_t revision, const QUuid& id) {
    if (id == m_id && in(Kind::listening) && revision == m_previewRevision) m_transcript = text;
}

void DictationPresentation::previewFailed(std::uint64_t revision, const QUuid& id) {
    if (id == m_id && in(Kind::listening) && revision == m_previewRevision) m_previewUnavailable = true;
}

void DictationPresentation::updateTranscript(const QString& text, bool final, const QUuid& id) {
    // Once a final text is in, further texts are dropped, so a late partial one cannot overwrite
    // it.
    if (id != m_id || !in(Kind::transcribing) || m_transcriptIsFinal) return;
    m_transcript = text;
    m_transcriptIsFinal = final;
    m_draftIsRecent = false;
}

void DictationPresentation::transition(Phase phase, const QUuid& id) {
    // A hidden capsule refuses every new phase, which keeps a late callback from reopening a
    // dismissed one.
    if (id != m_id || in(Kind::hidden)) return;
    m_phase = std::move(phase);
    m_cleaning = false;
    if (in(Kind::result)) {
        // The result carries its own transcript.
        m_transcript.clear();
        m_transcriptIsFinal = false;
    }
}

bool DictationPresentation::dismiss(const std::optional<QUuid>& id) {
    if (id && *id != m_id) return false;
    m_phase = Phase::hidden();
    m_transcript.clear();
    m_transcriptIsFinal = false;
    return true;
}

bool DictationPresentation::expire(const QUuid& id) {
    if (id != m_id || !result() || !result()->passing()) return false;
    return dismiss(id);
}

bool DictationPresentation::showsExpandedContent() const {
    if (result() && result()->passing()) return false;
    if (in(Kind::hidden)) return false;
    // A result is judged by its own transcript, as transition has already cleared m_transcript.
    const QString& shown = result() ? result()->transcript : m_transcript;
    if (!shown.isEmpty()) return true;
    if (in(Kind::transcribing) || in(Kind::inserting)) return true;
    return in(Kind::result);
}

std::optional<QString> DictationPresentation::draftLabel() const {
    if (in(Kind::result) || m_transcriptIsFinal || m_transcript.isEmpty() || in(Kind::hidden)) return std::nullopt;
    // The flag holds from beginPreview until the first accepted updateTranscript, so preview text
    // left over after listening keeps the “Recent draft” label.
    return m_draftIsRecent ? QStringLiteral("Recent draft \u00B7 may change")
                           : QStringLiteral("Draft \u00B7 still transcribing");
}

}  // namespace quillora
