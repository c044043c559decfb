#pragma once

#include "app/intents/intent_entities.h"
#include "app/intents/intent_failure.h"
#include "app/intents/intent_link.h"
#include "context/contexts/context.h"
#include "kit/dictation/language.h"
#include "kit/dictation/readiness.h"
#include "kit/history/history_error.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <optional>

namespace quillora {

// What links, the intents bus service and its queries ask of the application controller, the one
// class that implements it. Everything here runs on the main thread.
class IntentHost {
public:
    virtual ~IntentHost() = default;

    // Decides in this order: readiness, then busy, then the context; then presses as the shortcut
    // does. A press the controller refuses after these checks is `busy`: the caller must never be
    // told a dictation started when none did.
    [[nodiscard]] std::expected<void, IntentFailure> startDictation(const std::optional<QUuid>& context,
                                                                    const std::optional<Language>& language);
    // Ends the recording dictation as a key release would; nothing when none records.
    virtual void stopDictation() = 0;
    // Cancels the current capture with the note reason "cancelled".
    virtual void cancelDictation() = 0;
    // The newest dictation with text: its original (`original`) or cleaned transcript, else its
    // transcript. None without a store or such an entry.
    [[nodiscard]] virtual std::expected<std::optional<QString>, HistoryError> latestDictation(bool original) = 0;
    // The newest dictations with text that match `search` ("" matches all), at most `limit` but at
    // least one; empty without a store.
    [[nodiscard]] virtual std::expected<QList<DictationEntity>, HistoryError> dictations(const QString& search,
                                                                                         int limit) = 0;
    // The entry with this id, of any kind and status; none without a store or such an entry.
    [[nodiscard]] virtual std::expected<std::optional<DictationEntity>, HistoryError> dictation(const QUuid& id) = 0;
    // `text` cleaned with the settings of the context (or the global ones); never fails, at worst
    // the text comes back unchanged.
    [[nodiscard]] virtual QCoro::Task<QString> cleanUp(QString text, std::optional<QUuid> context) = 0;
    // Writing styles in stored order, then projects; chats never.
    [[nodiscard]] virtual QList<Context> choosableContexts() const = 0;
    // The user's speech languages, in the user's order.
    [[nodiscard]] virtual QList<Language> yourLanguages() const = 0;

    // Carries out one link; a refused dictate link is logged, never shown.
    void perform(const IntentLink& link);
    // The links among `urls`, one after another in their order; anything else is ignored.
    void openLinks(const QStringList& urls);

protected:
    // What `startDictation` checks, as the key press sees it.
    [[nodiscard]] virtual Readiness intentReadiness() const = 0;
    // A dictation, or other work that holds the microphone or the model (microphone test,
    // calibration, model preparation, shortcut capture or change), is under way.
    [[nodiscard]] virtual bool intentBusy() const = 0;
    // The menu's stored writing and project choices.
    [[nodiscard]] virtual ContextChoices storedChoices() const = 0;
    // The key press's path (`beginRecording`), with these choices for this one dictation (none: the
    // stored choices and the rules pick). True when the press was accepted, that is, the session
    // holds an id afterwards.
    virtual bool beginRecording(const std::optional<ContextChoices>& choices,
                                const std::optional<Language>& language) = 0;
};

}  // namespace quillora
