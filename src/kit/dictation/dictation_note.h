#pragma once

#include "foundation/json_writer.h"
#include "kit/dictation/dictation_trigger.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace quillora {

// Why a dictation ended as it did, with the count of brief audio dropouts; kept in an entry's
// `detail` column as sorted-key JSON.
class DictationNote {
public:
    class Reason {
    public:
        enum class Kind {
            tooShort,
            described,
            pasteSent,
            noSpeech,
            nothingToPaste,
            cancelled,
            cancelledByAnotherKey,
            shortcutInterrupted,
            sleptOrLocked,
            locked,
            quit,
            interrupted,
            recovered,
            copyWhenReady,
            allowAccessibility,
            focusChanged,
            destinationChanged,
            clipboardChanged,
            clipboardNotPreserved,
        };

        // A fixed reason; `tooShort` and `described` carry a payload and have their own makers.
        Reason(Kind kind) : m_kind(kind) {}  // NOLINT: fixed reasons read naturally as values
        [[nodiscard]] static Reason tooShort(DictationTriggerMode mode);
        [[nodiscard]] static Reason described(QString text);

        [[nodiscard]] Kind kind() const { return m_kind; }
        // The shortcut mode in force when a press was too short.
        [[nodiscard]] DictationTriggerMode mode() const { return m_mode; }
        [[nodiscard]] const QString& describedText() const { return m_text; }

        // The user's sentence.
        [[nodiscard]] QString text() const;
        // The stored code of a fixed reason; nothing for `tooShort` and `described`.
        [[nodiscard]] std::optional<QString> fixedCode() const;
        [[nodiscard]] static std::optional<Reason> fixed(const QString& code);
        // The reasons the plain-sentence reader knows, in the order it searches them.
        [[nodiscard]] static const std::vector<Reason>& sentences();

        friend bool operator==(const Reason& a, const Reason& b);

    private:
        Kind m_kind;
        DictationTriggerMode m_mode = DictationTriggerMode::hold;
        QString m_text;
    };

    DictationNote(Reason reason, std::int64_t gaps = 0) : reason(std::move(reason)), gaps(gaps) {}  // NOLINT

    Reason reason;
    std::int64_t gaps = 0;

    // The reason's sentence, then the dropout sentence when there were dropouts.
    [[nodiscard]] QString text() const;

    [[nodiscard]] JsonValue json() const;
    [[nodiscard]] static std::optional<DictationNote> fromJson(const QJsonObject& object);
    // The note a `detail` text holds: JSON, or a sentence an earlier build stored.
    [[nodiscard]] static std::optional<DictationNote> fromStored(const QString& detail);
    // The `detail` text of this note.
    [[nodiscard]] QString stored() const;

    friend bool operator==(const DictationNote& a, const DictationNote& b) {
        return a.reason == b.reason && a.gaps == b.gaps;
    }
};

}  // namespace quillora
