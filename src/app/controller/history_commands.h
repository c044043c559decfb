#pragma once

#include "kit/cleanup/term.h"
#include "kit/dictation/language.h"
#include "kit/history/history_entry.h"
#include "kit/history/history_status.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

namespace quillora {

class ContextsModel;
class DictationPresenter;
class EventLog;
class EverywhereSettings;
class FileManager;
class HistoryModel;
class PrivacyModel;
class TranscriptionQueue;

// The controller's actions on stored dictations and recordings: delete, clear, transcribe again,
// show the original, play, reveal, and the terms learned from an entry. A dictation lives in
// `history`, a recording in `recordings`; the store and deletion always go through `history`.
// Failures show on the capsule and as the error of the entry's model, the one its page shows.
// Main thread.
class HistoryCommands : public QObject {
    Q_OBJECT
public:
    struct Parts {
        HistoryModel* history = nullptr;
        HistoryModel* recordings = nullptr;
        TranscriptionQueue* transcriptions = nullptr;
        DictationPresenter* presenter = nullptr;
        EventLog* events = nullptr;
        PrivacyModel* privacy = nullptr;
        ContextsModel* contexts = nullptr;
        EverywhereSettings* everywhere = nullptr;
        FileManager* files = nullptr;
        // A dictation, a microphone test, a model preparation or a shortcut change is under way.
        std::function<bool()> busy = [] { return false; };
        // The speech model is ready and Setup is not the open window's page.
        std::function<bool()> retryAllowed = [] { return true; };
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    // Every pointer but `presenter` and `events` must be set and outlive the commands.
    explicit HistoryCommands(Parts parts, QObject* parent = nullptr);

    // Deletes the entry with its recording, cancelling its transcription first. Nothing while busy.
    Q_INVOKABLE void remove(quillora::HistoryEntry* entry);
    // Deletes every entry and recording, and the event log. Nothing while busy.
    Q_INVOKABLE void clearHistory();
    // Queues a recording again, in `language` or detecting it; a dictation is left alone.
    void transcribeAgain(HistoryEntry& entry, const std::optional<Language>& language);
    Q_INVOKABLE void transcribeAgain(quillora::HistoryEntry* entry, const QString& languageCode);
    // Shows the original or the cleaned text, recording that the user preferred the original.
    Q_INVOKABLE void showOriginal(bool original, quillora::HistoryEntry* entry);
    [[nodiscard]] HistoryActions historyActions(const HistoryEntry& entry) const;
    // Plays the recording, or stops it when it plays; stopping works while busy, starting doesn't.
    Q_INVOKABLE void play(quillora::HistoryEntry* entry);
    // Shows the recording in the file manager.
    Q_INVOKABLE void showRecording(quillora::HistoryEntry* entry);
    // The terms learned from the entry: the contexts' first, in order, then the app-wide ones.
    [[nodiscard]] QList<Term> learnedTerms(const QUuid& entry) const;
    // Removes the term from every context and from the app-wide terms.
    void unlearn(const Term& term);

private:
    [[nodiscard]] HistoryModel& modelOf(const HistoryEntry& entry) const;
    // On the page of the entry's model; the whole history's actions on the history's.
    void report(const QString& message, const HistoryEntry* entry = nullptr) const;

    Parts m_parts;
    QPointer<DictationPresenter> m_presenter;
};

}  // namespace quillora
