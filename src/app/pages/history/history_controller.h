#pragma once

#include "app/models/history_model.h"
#include "app/models/language_settings.h"
#include "app/models/main_navigation.h"
#include "context/contexts/context.h"
#include "context/contexts_model.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "foundation/defaults.h"
#include "kit/cleanup/term.h"
#include "kit/dictation/language.h"
#include "kit/history/history_entry.h"
#include "kit/history/history_status.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quillora {

// What the history pages need of the application controller: its two history models, the
// navigation paths, the other models the pages read, the states it works out from several parts
// and the actions the pages call. The views hand the models to their backends, which read them as
// their own properties. Every action reports its own failures (the capsule and the history
// model's error); the pages show nothing of their own.
class HistoryController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application controller serves the history pages.")
    Q_PROPERTY(quillora::HistoryModel* historyModel READ historyModel CONSTANT)
    Q_PROPERTY(quillora::HistoryModel* recordings READ recordings CONSTANT)
    Q_PROPERTY(quillora::MainNavigation* navigation READ navigation CONSTANT)
    Q_PROPERTY(quillora::Defaults* defaults READ defaults CONSTANT)
    Q_PROPERTY(quillora::LanguageSettings* languages READ languages CONSTANT)
    Q_PROPERTY(quillora::ShortcutSettings* shortcuts READ shortcuts CONSTANT)
    Q_PROPERTY(quillora::ContextsModel* contexts READ contexts CONSTANT)

public:
    using QObject::QObject;

    // The Dictations model, and the Recordings model that shares its store.
    [[nodiscard]] virtual HistoryModel* historyModel() const = 0;
    [[nodiscard]] virtual HistoryModel* recordings() const = 0;
    [[nodiscard]] virtual MainNavigation* navigation() const = 0;
    // The user-defaults database, for the detail's stored view setting.
    [[nodiscard]] virtual Defaults* defaults() const = 0;
    // The speech languages, the global shortcut and the stored contexts.
    [[nodiscard]] virtual LanguageSettings* languages() const = 0;
    [[nodiscard]] virtual ShortcutSettings* shortcuts() const = 0;
    [[nodiscard]] virtual ContextsModel* contexts() const = 0;

    // A dictation is busy or other work runs (`busyChanged`).
    [[nodiscard]] virtual bool busy() const = 0;
    // The speech model is ready and the main window does not show Setup (`retryAllowedChanged`).
    [[nodiscard]] virtual bool retryAllowed() const = 0;
    // File imports under way, and the last failed import's message (`importChanged`).
    [[nodiscard]] virtual int importing() const = 0;
    [[nodiscard]] virtual std::optional<QString> importError() const = 0;
    virtual void setImportError(const std::optional<QString>& error) = 0;
    // The terms of every vocabulary learned from the entry (`learnedTermsChanged`).
    [[nodiscard]] virtual QList<Term> learnedTerms(const QUuid& entry) const = 0;

    // The entry's own history model: the recordings model for a recording.
    [[nodiscard]] HistoryModel* modelOf(const HistoryEntry& entry) const;
    // The entry's actions in its own model, with this controller's busy and retry tests.
    [[nodiscard]] HistoryActions historyActions(const HistoryEntry& entry) const;
    // The same in `model`, the one that lists the entry; without it nothing has audio or plays.
    [[nodiscard]] HistoryActions historyActions(const HistoryModel* model, const HistoryEntry& entry) const;

    virtual void play(const HistoryEntryPtr& entry) = 0;
    virtual void deleteEntry(const HistoryEntryPtr& entry) = 0;
    virtual void showRecording(const HistoryEntryPtr& entry) = 0;
    virtual void showOriginal(bool original, const HistoryEntryPtr& entry) = 0;
    virtual void retry(const HistoryEntryPtr& entry, const std::optional<Language>& language,
                       const std::optional<Context>& writing) = 0;
    virtual void transcribeAgain(const HistoryEntryPtr& entry, const std::optional<Language>& language) = 0;
    // The background queue's cancel of one recording.
    virtual void cancelTranscription(const QUuid& entry) = 0;
    virtual void chooseFilesToImport() = 0;
    virtual void unlearn(const Term& term) = 0;
    // Called by the Save As menu with the entry and the format's raw value.
    Q_INVOKABLE virtual bool saveAs(quillora::HistoryEntry* entry, const QString& rawFormat) = 0;

Q_SIGNALS:
    void busyChanged();
    void retryAllowedChanged();
    void importChanged();
    // The contexts or the app-wide vocabulary changed.
    void learnedTermsChanged();
};

}  // namespace quillora
