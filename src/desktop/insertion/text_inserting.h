#pragma once

#include "context/learning/pasted_span.h"
#include "desktop/insertion/insertion_target.h"
#include "kit/cleanup/language_rules.h"
#include "kit/dictation/dictation_note.h"

#include <QCoroTask>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace quillora {

// A refused capture: why the text is left to copy by hand.
struct PasteUnavailable {
    DictationNote::Reason reason;
    // The destination of a dictation before any field was captured.
    [[nodiscard]] static PasteUnavailable unasked() { return {DictationNote::Reason::Kind::copyWhenReady}; }
    friend bool operator==(const PasteUnavailable& a, const PasteUnavailable& b) { return a.reason == b.reason; }
};

// What an insert did: posted the paste keys, or left the text to copy with a reason.
struct InsertionOutcome {
    enum class Kind { copyRequired, pasteSent };
    Kind kind = Kind::pasteSent;
    std::optional<DictationNote::Reason> reason;

    [[nodiscard]] static InsertionOutcome pasteSent() { return {Kind::pasteSent, std::nullopt}; }
    [[nodiscard]] static InsertionOutcome copyRequired(DictationNote::Reason reason) {
        return {Kind::copyRequired, reason};
    }
    friend bool operator==(const InsertionOutcome& a, const InsertionOutcome& b) {
        return a.kind == b.kind && a.reason == b.reason;
    }
};

// How the dictation flow holds its paste engine.
class TextInserting {
public:
    using Destination = std::expected<InsertionTarget, PasteUnavailable>;
    using Finish = std::function<void(std::optional<QString>)>;

    virtual ~TextInserting() = default;
    virtual QCoro::Task<Destination> captureDestination() = 0;
    // `canInsert` must stay valid until the task ends; it is asked up to three times.
    virtual QCoro::Task<InsertionOutcome> insert(QString text, InsertionTarget target,
                                                 std::optional<LanguageRules> fitting,
                                                 std::function<bool()> canInsert) = 0;
    [[nodiscard]] virtual const std::optional<QString>& lastPasted() const = 0;
    // Puts the text alone on the clipboard, as plain text.
    virtual void copy(const QString& text) = 0;
    virtual QCoro::Task<std::optional<EditWatcherAnchors>> anchors(InsertionTarget target) = 0;
    virtual void watchEdits(const InsertionTarget& target, const PastedSpan& span, const EditWatcherAnchors& anchors,
                            Finish finish) = 0;
    virtual void stopWatchingEdits() = 0;
    virtual void discardEditWatch() = 0;
    virtual void restoreClipboard() = 0;
};

}  // namespace quillora
