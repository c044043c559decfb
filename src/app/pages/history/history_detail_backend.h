#pragma once

#include "app/models/history_model.h"
#include "app/models/language_settings.h"
#include "app/pages/history/history_controller.h"
#include "app/pages/page_wiring.h"
#include "foundation/defaults.h"
#include "foundation/settings_catalogue.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The detail page of one dictation or recording, without its drawing: the header's facts, the
// transcript versions and their caption, what the body shows for each status, the progress of a
// background transcription, the action bar's enabling and the language menus. Every action goes
// to the controller. The list page hands in the controller, the kind, the entry, the model that
// lists it, the user-defaults database and the speech languages.
class HistoryDetailBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::HistoryController* controller READ controller WRITE setController NOTIFY inputsChanged)
    Q_PROPERTY(QString kind READ kindText WRITE setKindText NOTIFY inputsChanged)
    Q_PROPERTY(quillora::HistoryEntry* entry READ entry WRITE setEntry NOTIFY inputsChanged)
    Q_PROPERTY(QString place READ place WRITE setPlace NOTIFY inputsChanged)
    // The entry's history model: its playing id and the store's audio files.
    Q_PROPERTY(quillora::HistoryModel* model READ model WRITE setModel NOTIFY inputsChanged)
    // Where the transcript view the user chose last is stored.
    Q_PROPERTY(quillora::Defaults* defaults READ defaults WRITE setDefaults NOTIFY inputsChanged)
    // The languages the language texts and menus offer.
    Q_PROPERTY(quillora::LanguageSettings* languages READ languages WRITE setLanguages NOTIFY inputsChanged)

    Q_PROPERTY(bool hasEntry READ hasEntry NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyDetail READ emptyDetail CONSTANT)
    Q_PROPERTY(QString backLabel READ backLabel NOTIFY changed)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString fileLine READ fileLine NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(QString project READ project NOTIFY changed)
    Q_PROPERTY(QString languageText READ languageText NOTIFY changed)
    Q_PROPERTY(QString contextSummary READ contextSummary NOTIFY changed)
    Q_PROPERTY(bool showsVersions READ showsVersions NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY versionChanged)
    Q_PROPERTY(QStringList failures READ failures NOTIFY changed)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY changed)
    Q_PROPERTY(double progressTotal READ progressTotal NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString reason READ reason NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY versionChanged)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY changed)
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY actionsChanged)
    Q_PROPERTY(bool canListen READ canListen NOTIFY actionsChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY actionsChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY actionsChanged)
    Q_PROPERTY(QString listenLabel READ listenLabel NOTIFY actionsChanged)
    Q_PROPERTY(QString listenSymbol READ listenSymbol NOTIFY actionsChanged)
    Q_PROPERTY(QString retryCaption READ retryCaption NOTIFY changed)
    Q_PROPERTY(bool showRecordingEnabled READ showRecordingEnabled NOTIFY actionsChanged)
    Q_PROPERTY(bool deleteEnabled READ deleteEnabled NOTIFY changed)
    Q_PROPERTY(QStringList languageNames READ languageNames NOTIFY changed)
    Q_PROPERTY(bool showsChanges READ showsChanges NOTIFY versionChanged)

public:
    static inline const QString& showsChangesKey = Settings::History::showsCleanupChanges.key;

    explicit HistoryDetailBackend(QObject* parent = nullptr);

    [[nodiscard]] HistoryController* controller() const { return m_controller; }
    void setController(HistoryController* controller);
    [[nodiscard]] HistoryKind kind() const { return m_kind; }
    void setKind(HistoryKind kind);
    [[nodiscard]] QString kindText() const;
    void setKindText(const QString& kind);
    [[nodiscard]] HistoryEntry* entry() const { return m_entry; }
    void setEntry(HistoryEntry* entry);
    [[nodiscard]] QString place() const { return m_place; }
    void setPlace(const QString& place);
    [[nodiscard]] HistoryModel* model() const { return m_model; }
    void setModel(HistoryModel* model);
    [[nodiscard]] Defaults* defaults() const { return m_defaults; }
    void setDefaults(Defaults* defaults);
    [[nodiscard]] LanguageSettings* languages() const { return m_languages; }
    void setLanguages(LanguageSettings* languages);

    [[nodiscard]] bool hasEntry() const { return m_entry != nullptr; }
    [[nodiscard]] QString emptyTitle() const;
    [[nodiscard]] QString emptyDetail() const;
    [[nodiscard]] QString backLabel() const;
    [[nodiscard]] bool isRecording() const { return m_kind == HistoryKind::recording; }
    [[nodiscard]] QString name() const;
    // The imported file's name, when the title is missing or differs from it.
    [[nodiscard]] QString fileLine() const;
    [[nodiscard]] QString timeText() const;
    [[nodiscard]] QString durationText() const;
    [[nodiscard]] QString status() const;
    [[nodiscard]] QString badgeText() const;
    [[nodiscard]] QString project() const;
    [[nodiscard]] QString languageText() const;
    [[nodiscard]] QString contextSummary() const;
    [[nodiscard]] bool showsVersions() const;
    // "cleaned", "changes" or "original".
    [[nodiscard]] QString version() const;
    [[nodiscard]] QString caption() const;
    [[nodiscard]] QStringList failures() const;
    [[nodiscard]] bool showsProgress() const;
    [[nodiscard]] double progressValue() const;
    [[nodiscard]] double progressTotal() const;
    [[nodiscard]] QString progressText() const;
    [[nodiscard]] QString reason() const;
    // What the body shows: "segments", "changes" or "text".
    [[nodiscard]] QString body() const;
    [[nodiscard]] QString text() const;
    [[nodiscard]] bool showsPlaceholder() const;
    [[nodiscard]] HistoryActions actions() const;
    [[nodiscard]] bool canCopy() const { return actions().canCopy; }
    [[nodiscard]] bool canListen() const { return actions().canListen; }
    [[nodiscard]] bool canRetry() const { return actions().canRetry; }
    [[nodiscard]] bool isPlaying() const { return actions().isPlaying; }
    [[nodiscard]] QString listenLabel() const;
    [[nodiscard]] QString listenSymbol() const;
    [[nodiscard]] QString retryCaption() const;
    [[nodiscard]] bool showRecordingEnabled() const;
    [[nodiscard]] bool deleteEnabled() const;
    // The speech languages' names for the language menus; empty below two languages.
    [[nodiscard]] QStringList languageNames() const;
    [[nodiscard]] bool showsChanges() const;

    // The progress bar's value and total for a recording: time done (capped), and the length or 1.
    [[nodiscard]] static double progressValue(const HistoryEntry& entry);
    [[nodiscard]] static double progressTotal(const HistoryEntry& entry);

    Q_INVOKABLE void listen();
    Q_INVOKABLE void copy();
    Q_INVOKABLE void showRecording();
    // The version picker's choice: "cleaned", "changes" or "original".
    Q_INVOKABLE void chooseVersion(const QString& version);
    // Retry, or with `language` an index into the speech languages, "Retry in…".
    Q_INVOKABLE void retry(int language = -1);
    Q_INVOKABLE void transcribeAgain(int language = -1);
    Q_INVOKABLE void cancelTranscription();

Q_SIGNALS:
    void inputsChanged();
    void changed();
    // The action bar's enabling and the playing state.
    void actionsChanged();
    // The transcript version shown, with the stored view setting.
    void versionChanged();

private:
    [[nodiscard]] HistoryEntryPtr shared() const;
    [[nodiscard]] std::optional<Language> languageAt(int index) const;

    PageWiring m_wiring{this};
    QPointer<HistoryController> m_controller;
    HistoryKind m_kind = HistoryKind::dictation;
    QPointer<HistoryEntry> m_entry;
    QString m_place;
    QPointer<HistoryModel> m_model;
    QPointer<Defaults> m_defaults;
    QPointer<LanguageSettings> m_languages;
    mutable std::optional<QString> m_body;
};

}  // namespace quillora
