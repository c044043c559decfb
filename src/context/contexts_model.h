#pragma once

#include "context/contexts/context.h"
#include "context/contexts/context_learner.h"
#include "context/contexts/context_settings.h"
#include "context/contexts/context_store.h"
#include "context/learning/context_learning.h"
#include "foundation/uptime_clock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillora {

class Defaults;

// The one model of the stored contexts, the menu choices and the project detections. Text edits
// are saved a pause after the last one; every other change at once. What another writer stores
// is merged under the model's own unsaved edits. Main thread.
class ContextsModel : public QObject, public ContextLearner {
    Q_OBJECT
    Q_PROPERTY(bool needsLanguageModel READ needsLanguageModel NOTIFY needsLanguageModelChanged)
    Q_PROPERTY(QString saveError READ saveErrorText NOTIFY saveErrorChanged)
public:
    // The sentence shown when the defaults file could not be written.
    static const QString saveFailedText;

    explicit ContextsModel(Defaults& defaults, std::chrono::milliseconds saveDelay = std::chrono::milliseconds(500),
                           UptimeClock clock = UptimeClock(), QObject* parent = nullptr);
    ~ContextsModel() override;

    [[nodiscard]] const ContextStore& store() const { return m_store; }
    [[nodiscard]] const ContextChoices& choices() const { return m_choices; }
    [[nodiscard]] const QHash<QUuid, ProjectDetection>& detections() const { return m_detections; }
    [[nodiscard]] const std::optional<QString>& saveError() const { return m_saveError; }
    [[nodiscard]] QString saveErrorText() const { return m_saveError.value_or(QString()); }
    void clearSaveError() { setSaveError(std::nullopt); }

    // A stored context cleans up or lays out with the local language model.
    [[nodiscard]] bool needsLanguageModel() const;

    // Replaces the context with the same id; saved after the pause.
    void update(const Context& context);
    // A new empty project, or none while the contexts are read-only.
    std::optional<Context> addProject();
    void remove(const QUuid& id);
    // Puts a built-in back to its shipped form.
    void reset(const QUuid& id);
    [[nodiscard]] bool canReset(const QUuid& id) const;

    [[nodiscard]] ContextChoice choice(Context::Group group) const;
    void choose(const ContextChoice& choice, Context::Group group);
    [[nodiscard]] bool isChosen(const QUuid& id) const;

    // The project context with this id was detected now in the app of this display name.
    void detected(const QUuid& id, const QString& app) override;

    // Runs a change of the store that tells whether it changed anything; saves at once when it did.
    // Nothing runs while stored contexts are unreadable: false then.
    bool learned(const std::function<bool(ContextStore&)>& change);
    QList<Context> learn(const Situation& situation, const Selection& selection, const QString& appName) override;
    void learnLanguage(const Language& language, const QUuid& chat) override;
    // Where the term went; none when the contexts refuse changes, which is not the same as a term
    // already known.
    std::optional<TermPlacement> learn(const Term& term, const QList<QUuid>& contexts, QList<Term>& everywhere);

    // Forgets every sighting and detection, in memory and stored.
    void forgetSituations();
    // Saves a waiting edit now; for readers of the stored contexts.
    void flushPendingSave();

    // Called when a change of the contexts flips whether the language model is used.
    std::function<void()> languageModelUseChanged;

Q_SIGNALS:
    void needsLanguageModelChanged();
    void storeChanged();
    void choicesChanged();
    void detectionsChanged();
    void saveErrorChanged();

private:
    static QCoro::Task<void> delayedSave(QPointer<ContextsModel> model, UptimeClock clock,
                                         std::chrono::milliseconds delay, std::stop_token stop);

    void setStore(ContextStore store, bool wasNeeding);
    // Takes a changed store and saves it now, without waiting for the pause.
    void saveAtOnce(ContextStore store, bool wasNeeding);
    void setChoices(const ContextChoices& choices);
    void setDetections(QHash<QUuid, ProjectDetection> detections);
    void setSaveError(std::optional<QString> error);
    bool change(const std::function<void(ContextStore&)>& apply);
    void save();
    void scheduleSave();
    void cancelScheduledSave();
    void saveChoices();
    void saveDetections();
    void storedChanged();
    static void log(const ContextStoreError& error);

    Defaults& m_defaults;
    std::chrono::milliseconds m_saveDelay;
    UptimeClock m_clock;
    ContextStore m_store;
    ContextChoices m_choices;
    QHash<QUuid, ProjectDetection> m_detections;
    std::optional<QString> m_saveError;
    QSet<QUuid> m_edited;
    std::optional<std::stop_source> m_pendingSave;
    std::optional<QByteArray> m_storedContexts;
    std::optional<QByteArray> m_storedDetections;
    ContextChoices m_storedChoices;
    bool m_writing = false;
};

}  // namespace quillora
