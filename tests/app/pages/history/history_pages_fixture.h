#pragma once

#include "app/models/history_model.h"
#include "app/models/history_model_fixture.h"
#include "app/models/language_settings.h"
#include "app/models/main_navigation.h"
#include "app/pages/history/history_controller.h"
#include "app/pages/history/history_detail_backend.h"
#include "app/pages/history/history_feedback_backend.h"
#include "app/pages/history/history_view_backend.h"
#include "context/contexts_model.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "desktop/x11/x11_running_applications.h"
#include "foundation/defaults.h"
#include "kit/cleanup/transcription_pipeline.h"
#include "kit/history/history_store.h"
#include "kit/history/transcription_queue.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quillora::test {

// The controller's side of the history pages over real parts: two history models sharing one
// store in a temporary root, a transcription queue over that store that never starts on its own,
// an in-memory user-defaults database with English alone, the shortcut on this display and no
// contexts over it, and the app-wide vocabulary as a plain list. Actions behave as the application
// controller's do and are recorded for the tests.
class PagesController : public HistoryController {
public:
    struct Retry {
        QUuid id;
        std::optional<Language> language;
        std::optional<QString> writing;
    };

    explicit PagesController(const QString& root)
        : m_defaults(Defaults::inMemory()),
          m_dictations(std::make_unique<HistoryModel>(root)),
          m_recordings(std::make_unique<HistoryModel>(*m_dictations, recordingsBase())),
          m_queue(std::make_unique<TranscriptionQueue>(
              [this] { return m_dictations->store(); }, TranscriptionPipeline(nullptr),
              [](const HistoryEntry&) { return TranscriptionJob{}; }, [] { return false; })),
          m_shortcuts(std::make_unique<ShortcutSettings>(
              *m_defaults, ShortcutKeyboard::live(),
              ShortcutSettings::Services{QString(), [] { return true; },
                                         std::make_shared<X11RunningApplications>(QString())})),
          m_contexts(std::make_unique<ContextsModel>(*m_defaults)) {
        // Without the built-in writing styles, so each test lists only its own contexts.
        setContexts({});
        connect(m_contexts.get(), &ContextsModel::storeChanged, this, &HistoryController::learnedTermsChanged);
    }
    ~PagesController() override {
        m_queue.reset();
        m_dictations->close();
    }

    static HistoryFilter recordingsBase() {
        HistoryFilter filter;
        filter.kind = HistoryKind::recording;
        return filter;
    }

    [[nodiscard]] HistoryModel* historyModel() const override { return m_dictations.get(); }
    [[nodiscard]] HistoryModel* recordings() const override { return m_recordings.get(); }
    [[nodiscard]] MainNavigation* navigation() const override { return &m_navigation; }
    [[nodiscard]] Defaults* defaults() const override { return m_defaults.get(); }
    [[nodiscard]] LanguageSettings* languages() const override { return &m_languages; }
    [[nodiscard]] ShortcutSettings* shortcuts() const override { return m_shortcuts.get(); }
    [[nodiscard]] ContextsModel* contexts() const override { return m_contexts.get(); }
    [[nodiscard]] bool busy() const override { return m_busy; }
    [[nodiscard]] bool retryAllowed() const override { return m_retryAllowed; }
    [[nodiscard]] int importing() const override { return m_importing; }
    [[nodiscard]] std::optional<QString> importError() const override { return m_importError; }
    void setImportError(const std::optional<QString>& error) override {
        if (error == m_importError) return;
        m_importError = error;
        Q_EMIT importChanged();
    }
    [[nodiscard]] QList<Term> learnedTerms(const QUuid& id) const override {
        QList<Term> terms;
        const auto from = [&](const QList<Term>& vocabulary) {
            for (const Term& term : vocabulary)
                if (term.learned && term.learned->dictation == id) terms << term;
        };
        for (const Context& context : allContexts()) from(context.effects.vocabulary.value_or(QList<Term>()));
        from(m_everywhere);
        return terms;
    }

    void play(const HistoryEntryPtr& entry) override {
        HistoryModel* model = modelOf(*entry);
        if (model->playingID() != entry->id() && m_busy) return;
        if (auto played = model->play(*entry); !played)
            model->setError(QStringLiteral("Audio playback failed: ") + played.error().errorDescription());
    }
    void deleteEntry(const HistoryEntryPtr& entry) override {
        if (m_busy) return;
        modelOf(*entry)->stopPlayback();
        if (m_queue->currentID() == entry->id()) m_queue->cancel(entry->id());
        if (auto removed = m_dictations->remove(entry); !removed)
            m_dictations->setError(QStringLiteral("Deletion failed: ") + removed.error().errorDescription());
        m_recordings->refresh();
    }
    void showRecording(const HistoryEntryPtr& entry) override {
        HistoryStore* store = m_dictations->store();
        if (!store || !store->hasAudio(entry->id())) {
            m_dictations->setError(QStringLiteral("This dictation’s recording is no longer on disk."));
            return;
        }
        shown.push_back(entry->id());
    }
    void showOriginal(bool original, const HistoryEntryPtr& entry) override {
        entry->show(original);
        if (HistoryStore* store = m_dictations->store()) (void)store->save();
        m_dictations->refresh();
        originals.push_back(original);
    }
    void retry(const HistoryEntryPtr& entry, const std::optional<Language>& language,
               const std::optional<Context>& writing) override {
        retries.push_back({entry->id(), language, writing ? std::optional(writing->name) : std::nullopt});
    }
    void transcribeAgain(const HistoryEntryPtr& entry, const std::optional<Language>& language) override {
        if (entry->recordKind() != HistoryKind::recording || !m_dictations->store()) return;
        if (m_queue->currentID() == entry->id()) m_queue->cancel(entry->id());
        entry->setSegments({});
        entry->setTranscript(QString());
        entry->setLanguage(language ? std::optional(language->code) : std::nullopt);
        entry->setNote(std::nullopt);
        entry->setState(DictationStatus::queued);
        if (auto saved = m_dictations->store()->save(); !saved)
            m_recordings->setError(QStringLiteral("Couldn’t queue the recording: ") + saved.error().errorDescription());
        m_recordings->refresh();
        againIn.push_back(language);
    }
    void cancelTranscription(const QUuid& id) override {
        m_queue->cancel(id);
        m_recordings->refresh();
    }
    void chooseFilesToImport() override { ++importsChosen; }
    void unlearn(const Term& term) override {
        m_contexts->learned([&](ContextStore& store) {
            for (Context& context : store.contexts) {
                if (!context.effects.vocabulary) continue;
                context.effects.vocabulary->removeAll(term);
                if (context.effects.vocabulary->isEmpty()) context.effects.vocabulary.reset();
            }
            return true;
        });
        m_everywhere.removeAll(term);
        Q_EMIT learnedTermsChanged();
    }
    bool saveAs(HistoryEntry* entry, const QString& rawFormat) override {
        saved.push_back({entry->id(), rawFormat});
        return true;
    }

    void setBusy(bool busy) {
        m_busy = busy;
        Q_EMIT busyChanged();
    }
    void setRetryAllowed(bool allowed) {
        m_retryAllowed = allowed;
        Q_EMIT retryAllowedChanged();
    }
    void setImporting(int count) {
        m_importing = count;
        Q_EMIT importChanged();
    }
    // The stored contexts become exactly `contexts`.
    void setContexts(QList<Context> contexts, QList<Term> everywhere = {}) {
        m_contexts->learned([&](ContextStore& store) {
            store.contexts = contexts;
            return true;
        });
        m_everywhere = std::move(everywhere);
        Q_EMIT learnedTermsChanged();
    }
    [[nodiscard]] const QList<Context>& allContexts() const { return m_contexts->store().contexts; }
    [[nodiscard]] const QList<Term>& everywhere() const { return m_everywhere; }
    [[nodiscard]] TranscriptionQueue& queue() { return *m_queue; }

    std::vector<QUuid> shown;
    std::vector<bool> originals;
    std::vector<Retry> retries;
    std::vector<std::optional<Language>> againIn;
    std::vector<std::pair<QUuid, QString>> saved;
    int importsChosen = 0;

private:
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<HistoryModel> m_dictations;
    std::unique_ptr<HistoryModel> m_recordings;
    std::unique_ptr<TranscriptionQueue> m_queue;
    mutable MainNavigation m_navigation;
    mutable LanguageSettings m_languages{{Language::english}};
    std::unique_ptr<ShortcutSettings> m_shortcuts;
    std::unique_ptr<ContextsModel> m_contexts;
    bool m_busy = false;
    bool m_retryAllowed = true;
    int m_importing = 0;
    std::optional<QString> m_importError;
    QList<Term> m_everywhere;
};

// The kind's history model of the controller, as the view picks it.
inline HistoryModel* kindModel(const HistoryController& controller, HistoryKind kind) {
    return kind == HistoryKind::recording ? controller.recordings() : controller.historyModel();
}

// The list page's backend wired as its view wires it.
class ViewPage : public HistoryViewBackend {
public:
    ViewPage(HistoryController* controller, HistoryKind kind) {
        setController(controller);
        setKind(kind);
        setModel(kindModel(*controller, kind));
        setNavigation(controller->navigation());
        setLanguages(controller->languages());
        setShortcuts(controller->shortcuts());
        setContexts(controller->contexts());
    }
};

// The detail's backend wired as the list page wires it.
class DetailPage : public HistoryDetailBackend {
public:
    DetailPage(HistoryController* controller, HistoryKind kind) {
        setController(controller);
        setKind(kind);
        setModel(kindModel(*controller, kind));
        setDefaults(controller->defaults());
        setLanguages(controller->languages());
    }
};

// The feedback backend with what the detail hands every entry; the entry and model are the test's.
class FeedbackPage : public HistoryFeedbackBackend {
public:
    explicit FeedbackPage(HistoryController* controller) {
        setController(controller);
        setContexts(controller->contexts());
    }
};

// A writing, project or chat context with a name, and a library id when given.
inline Context context(Context::Group group, const QString& name, std::optional<QString> defaultID = std::nullopt) {
    Context made;
    made.id = QUuid::createUuid();
    made.group = group;
    made.name = name;
    made.defaultID = std::move(defaultID);
    return made;
}

// Writes an entry straight into the store the controller's models read.
inline HistoryEntryPtr addEntry(HistoryStore& store, HistoryKind kind, DictationStatus status, const QDateTime& at,
                                const QString& transcript) {
    auto created = store.create(QUuid::createUuid(), kind);
    EXPECT_TRUE(created.has_value());
    HistoryEntryPtr entry = *created;
    entry->setTimestamp(at);
    entry->setState(status);
    entry->setTranscript(transcript);
    return entry;
}

// en_US and a zone with a daylight-saving change, for the whole test.
class PagesLocale {
public:
    PagesLocale() : m_locale(QLocale()) {
        pinTimeZone();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~PagesLocale() { QLocale::setDefault(m_locale); }

private:
    QLocale m_locale;
};

}  // namespace quillora::test
