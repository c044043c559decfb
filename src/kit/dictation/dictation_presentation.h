#pragma once

#include "kit/dictation/dictation_result.h"
#include "kit/dictation/language.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace quillora {

// What the floating capsule shows about one dictation. Operations that name a dictation id ignore
// every other id, and most are bound to the phase where their update makes sense, so late or
// out-of-order callbacks leave the capsule as it was.
class DictationPresentation {
public:
    class Phase {
    public:
        enum class Kind { hidden, listening, transcribing, inserting, result };

        [[nodiscard]] static Phase hidden() { return Phase(Kind::hidden); }
        [[nodiscard]] static Phase listening() { return Phase(Kind::listening); }
        [[nodiscard]] static Phase transcribing() { return Phase(Kind::transcribing); }
        [[nodiscard]] static Phase inserting() { return Phase(Kind::inserting); }
        [[nodiscard]] static Phase result(DictationResult result) { return Phase(Kind::result, std::move(result)); }

        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] const std::optional<DictationResult>& result() const { return m_result; }

        friend bool operator==(const Phase&, const Phase&) = default;

    private:
        explicit Phase(Kind kind, std::optional<DictationResult> result = std::nullopt)
            : m_kind(kind), m_result(std::move(result)) {}
        Kind m_kind;
        std::optional<DictationResult> m_result;
    };

    // Hidden, with a fresh id that belongs to no dictation.
    DictationPresentation();

    [[nodiscard]] const QUuid& id() const { return m_id; }
    [[nodiscard]] const Phase& phase() const { return m_phase; }
    [[nodiscard]] const QString& transcript() const { return m_transcript; }
    [[nodiscard]] bool transcriptIsFinal() const { return m_transcriptIsFinal; }
    [[nodiscard]] bool draftIsRecent() const { return m_draftIsRecent; }
    [[nodiscard]] std::uint64_t previewRevision() const { return m_previewRevision; }
    [[nodiscard]] bool previewUnavailable() const { return m_previewUnavailable; }
    [[nodiscard]] const std::optional<QString>& project() const { return m_project; }
    [[nodiscard]] const std::optional<QString>& projectSymbol() const { return m_projectSymbol; }
    [[nodiscard]] bool projectTentative() const { return m_projectTentative; }
    [[nodiscard]] bool showsLanguage() const { return m_showsLanguage; }
    [[nodiscard]] const std::optional<Language>& language() const { return m_language; }
    [[nodiscard]] bool cleaning() const { return m_cleaning; }
    [[nodiscard]] const std::optional<DictationResult>& result() const { return m_phase.result(); }

    // Takes the capsule over for any id, whatever was shown before.
    void begin(const QUuid& id, Phase phase);
    void setCleaning(bool cleaning, const QUuid& id);
    void setProject(const QString& label, const std::optional<QString>& symbol, bool tentative, const QUuid& id);
    void setLanguage(const std::optional<Language>& language, bool shown, const QUuid& id);
    // Only a strictly newer revision starts a preview.
    void beginPreview(std::uint64_t revision, const QUuid& id);
    void updatePreview(const QString& text, std::uint64_t revision, const QUuid& id);
    void previewFailed(std::uint64_t revision, const QUuid& id);
    void updateTranscript(const QString& text, bool final, const QUuid& id);
    void transition(Phase phase, const QUuid& id);
    // Without an id hides the capsule whatever it shows. True when it hid it.
    bool dismiss(const std::optional<QUuid>& id = std::nullopt);
    // Hides a passing result of this id. True when it hid it.
    bool expire(const QUuid& id);

    [[nodiscard]] bool showsExpandedContent() const;
    [[nodiscard]] std::optional<QString> draftLabel() const;

    friend bool operator==(const DictationPresentation&, const DictationPresentation&) = default;

private:
    [[nodiscard]] bool in(Phase::Kind kind) const { return m_phase.kind() == kind; }

    QUuid m_id;
    Phase m_phase = Phase::hidden();
    QString m_transcript;
    bool m_transcriptIsFinal = false;
    bool m_draftIsRecent = false;
    std::uint64_t m_previewRevision = 0;
    bool m_previewUnavailable = false;
    std::optional<QString> m_project;
    std::optional<QString> m_projectSymbol;
    bool m_projectTentative = false;
    bool m_showsLanguage = false;
    std::optional<Language> m_language;
    bool m_cleaning = false;
};

}  // namespace quillora
