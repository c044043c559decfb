#include "context/contexts_model.h"

#include "context/contexts/writing_library.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "foundation/uuid_text.h"

#include <QPointer>
#include <QThread>

namespace quillora {

namespace {

constexpr double learningRetention = 2592000;  // 30 days

bool usesLanguageModel(const ContextStore& store) {
    return std::any_of(store.contexts.begin(), store.contexts.end(), [](const Context& context) {
        return context.effects.cleanup == CleanupStrategy::localModel || context.effects.layout == true;
    });
}

}  // namespace

const QString ContextsModel::saveFailedText =
    QStringLiteral("Your contexts couldn’t be saved. Quillora keeps your edits and tries again with your next change.");

ContextsModel::ContextsModel(Defaults& defaults, std::chrono::milliseconds saveDelay, UptimeClock clock,
                             QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_saveDelay(saveDelay),
      m_clock(std::move(clock)),
      m_store(defaults),
      m_choices(ContextChoices::load(defaults)),
      m_detections(ContextSettings::detections(defaults.stored(Settings::Contexts::projectDetections))),
      m_storedContexts(defaults.stored(Settings::Contexts::contexts)),
      m_storedDetections(defaults.stored(Settings::Contexts::projectDetections)),
      m_storedChoices(ContextChoices::load(defaults)) {
    if (m_store.readError) log(*m_store.readError);
    connect(
        &defaults, &Defaults::changed, this,
        [this](const QString&) {
            if (QThread::currentThread() == thread()) {
                storedChanged();
                return;
            }
            QMetaObject::invokeMethod(
                this, [this] { storedChanged(); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

ContextsModel::~ContextsModel() { cancelScheduledSave(); }

bool ContextsModel::needsLanguageModel() const { return usesLanguageModel(m_store); }

void ContextsModel::setStore(ContextStore store, bool wasNeeding) {
    if (store != m_store) {
        const auto previousError = m_store.readError;
        m_store = std::move(store);
        if (m_store.readError && m_store.readError != previousError) log(*m_store.readError);
        Q_EMIT storeChanged();
    }
    if (needsLanguageModel() != wasNeeding) {
        Q_EMIT needsLanguageModelChanged();
        if (languageModelUseChanged) languageModelUseChanged();
    }
}

void ContextsModel::setChoices(const ContextChoices& choices) {
    if (choices == m_choices) return;
    m_choices = choices;
    Q_EMIT choicesChanged();
}

void ContextsModel::setDetections(QHash<QUuid, ProjectDetection> detections) {
    if (detections == m_detections) return;
    m_detections = std::move(detections);
    Q_EMIT detectionsChanged();
}

void ContextsModel::setSaveError(std::optional<QString> error) {
    if (error == m_saveError) return;
    m_saveError = std::move(error);
    Q_EMIT saveErrorChanged();
}

void ContextsModel::update(const Context& context) {
    const auto stored = m_store[context.id];
    if (!stored || *stored == context) return;
    if (m_store.readError) {
        setSaveError(m_store.readError->errorDescription());
        return;
    }
    const bool wasNeeding = needsLanguageModel();
    auto store = m_store;
    *store.find(context.id) = context;
    setStore(std::move(store), wasNeeding);
    m_edited.insert(context.id);
    scheduleSave();
}

bool ContextsModel::change(const std::function<void(ContextStore&)>& apply) {
    if (m_store.readError) {
        setSaveError(m_store.readError->errorDescription());
        return false;
    }
    const bool wasNeeding = needsLanguageModel();
    auto store = m_store;
    apply(store);
    saveAtOnce(std::move(store), wasNeeding);
    return true;
}

void ContextsModel::scheduleSave() {
    cancelScheduledSave();
    m_pendingSave.emplace();
    delayedSave(QPointer(this), m_clock, m_saveDelay, m_pendingSave->get_token());
}

void ContextsModel::cancelScheduledSave() {
    if (m_pendingSave) m_pendingSave->request_stop();
    m_pendingSave.reset();
}

QCoro::Task<void> ContextsModel::delayedSave(QPointer<ContextsModel> model, UptimeClock clock,
                                             std::chrono::milliseconds delay, std::stop_token stop) {
    const bool slept = co_await clock.sleepAsync(UptimeClock::Duration(delay), stop);
    if (!slept || stop.stop_requested() || !model) co_return;
    model->m_pendingSave.reset();
    model->save();
}

void ContextsModel::save() {
    m_writing = true;
    const bool saved = m_store.save(m_defaults);
    m_storedContexts = m_defaults.stored(Settings::Contexts::contexts);
    m_writing = false;
    if (saved) {
        m_edited.clear();
        // Our own failure sentence is stale once a save went through; a read error stays.
        if (m_saveError == saveFailedText) setSaveError(std::nullopt);
        return;
    }
    // The edits stay marked, so a reload keeps them and the next change saves them again.
    setSaveError(m_store.readError ? m_store.readError->errorDescription() : saveFailedText);
}

void ContextsModel::flushPendingSave() {
    if (!m_pendingSave) return;
    cancelScheduledSave();
    save();
}

std::optional<Context> ContextsModel::addProject() {
    const auto taken = [&](const QString& name) {
        const auto projects = m_store.group(Context::Group::project);
        return std::any_of(projects.begin(), projects.end(), [&](const Context& c) { return c.name == name; });
    };
    QString name = QStringLiteral("New Project");
    for (int n = 2; taken(name); ++n) name = QStringLiteral("New Project %1").arg(n);
    const Context project{newUuid(), Context::Group::project, name, {}, {}, {}, std::nullopt, false, std::nullopt};
    if (!change([&](ContextStore& store) { store.contexts.append(project); })) return std::nullopt;
    return project;
}

void ContextsModel::remove(const QUuid& id) {
    if (!change([&](ContextStore& store) {
            store.contexts.removeIf([&](const Context& context) { return context.id == id; });
        }))
        return;
    m_edited.remove(id);
    auto choices = m_choices;
    if (choices.writing.isContext(id)) choices.writing = ContextChoice::automatic();
    if (choices.project.isContext(id)) choices.project = ContextChoice::automatic();
    setChoices(choices);
    saveChoices();
    if (m_detections.contains(id)) {
        auto detections = m_detections;
        detections.remove(id);
        setDetections(std::move(detections));
        saveDetections();
    }
}

void ContextsModel::reset(const QUuid& id) {
    const auto stored = m_store[id];
    if (!stored || !stored->defaultID) return;
    auto shipped = WritingLibrary::original(*stored->defaultID);
    if (!shipped) return;
    m_edited.remove(id);
    change([&](ContextStore& store) {
        if (auto* context = store.find(id)) *context = *shipped;
    });
}

bool ContextsModel::canReset(const QUuid& id) const {
    const auto stored = m_store[id];
    if (!stored || !stored->defaultID) return false;
    const auto shipped = WritingLibrary::original(*stored->defaultID);
    return shipped && *shipped != *stored;
}

ContextChoice ContextsModel::choice(Context::Group group) const {
    const auto& chosen = group == Context::Group::writing ? m_choices.writing : m_choices.project;
    if (const auto id = chosen.contextID()) {
        const auto context = m_store[*id];
        return context && context->group == group ? chosen : ContextChoice::automatic();
    }
    return chosen;
}

void ContextsModel::choose(const ContextChoice& choice, Context::Group group) {
    if (group == Context::Group::chat) return;
    auto choices = m_choices;
    (group == Context::Group::writing ? choices.writing : choices.project) = choice;
    setChoices(choices);
    saveChoices();
}

bool ContextsModel::isChosen(const QUuid& id) const {
    return m_choices.writing.isContext(id) || m_choices.project.isContext(id);
}

void ContextsModel::saveChoices() {
    m_writing = true;
    m_defaults.write(Settings::Contexts::writingChoice, m_choices.writing.stored());
    m_defaults.write(Settings::Contexts::projectChoice, m_choices.project.stored());
    m_storedChoices = m_choices;
    m_writing = false;
}

void ContextsModel::detected(const QUuid& id, const QString& app) {
    auto detections = m_detections;
    detections.insert(id, ProjectDetection{QDateTime::currentDateTimeUtc(), app});
    setDetections(std::move(detections));
    saveDetections();
}

void ContextsModel::saveDetections() {
    m_writing = true;
    const auto data = ContextSettings::data(m_detections);
    m_defaults.write(Settings::Contexts::projectDetections, data);
    m_storedDetections = data;
    m_writing = false;
}

bool ContextsModel::learned(const std::function<bool(ContextStore&)>& change) {
    if (m_store.unreadable != 0) return false;
    const bool wasNeeding = needsLanguageModel();
    auto store = m_store;
    if (!change(store)) return true;
    saveAtOnce(std::move(store), wasNeeding);
    return true;
}

void ContextsModel::saveAtOnce(ContextStore store, bool wasNeeding) {
    if (store != m_store) {
        m_store = std::move(store);
        Q_EMIT storeChanged();
    }
    cancelScheduledSave();
    save();
    setStore(m_store, wasNeeding);
}

QList<Context> ContextsModel::learn(const Situation& situation, const Selection& selection, const QString& appName) {
    QList<Context> added;
    learned([&](ContextStore& store) {
        added = ContextLearning::learn(store, situation, selection, appName, learningRetention,
                                       QDateTime::currentDateTimeUtc());
        return true;
    });
    return added;
}

void ContextsModel::learnLanguage(const Language& language, const QUuid& chat) {
    learned([&](ContextStore& store) { return ContextLearning::learnLanguage(language, chat, store); });
}

std::optional<TermPlacement> ContextsModel::learn(const Term& term, const QList<QUuid>& contexts,
                                                  QList<Term>& everywhere) {
    auto placement = TermPlacement::known();
    const bool ran = learned([&](ContextStore& store) {
        placement = store.learn(term, contexts, everywhere);
        return placement != TermPlacement::known();
    });
    if (!ran) return std::nullopt;
    return placement;
}

void ContextsModel::forgetSituations() {
    flushPendingSave();
    m_writing = true;
    m_defaults.remove(Settings::Contexts::sightings);
    auto store = m_store;
    store.forgetSightings();
    setStore(std::move(store), needsLanguageModel());
    setDetections({});
    m_defaults.remove(Settings::Contexts::projectDetections);
    m_storedDetections.reset();
    m_writing = false;
}

void ContextsModel::storedChanged() {
    if (m_writing) return;

    const auto contexts = m_defaults.stored(Settings::Contexts::contexts);
    if (contexts != m_storedContexts) {
        m_storedContexts = contexts;
        const bool wasNeeding = needsLanguageModel();
        QList<Context> local;
        for (const auto& id : std::as_const(m_edited))
            if (const auto context = m_store[id]) local.append(*context);
        ContextStore reloaded(m_defaults);
        // A context the other writer removed stays removed, its local edit with it.
        for (const auto& context : std::as_const(local))
            if (auto* kept = reloaded.find(context.id)) *kept = context;
        if (reloaded != m_store) {
            const auto previousError = m_store.readError;
            m_store = std::move(reloaded);
            if (m_store.readError && m_store.readError != previousError) log(*m_store.readError);
            Q_EMIT storeChanged();
        }
        if (!local.isEmpty()) {
            cancelScheduledSave();
            save();
        }
        setStore(m_store, wasNeeding);
    }

    if (auto sightings = ContextStore::storedSightings(m_defaults); sightings != m_store.sightings) {
        auto store = m_store;
        store.sightings = std::move(sightings);
        setStore(std::move(store), needsLanguageModel());
    }

    if (const auto detections = m_defaults.stored(Settings::Contexts::projectDetections);
        detections != m_storedDetections) {
        m_storedDetections = detections;
        setDetections(ContextSettings::detections(detections));
    }

    if (const auto choices = ContextChoices::load(m_defaults); choices != m_storedChoices) {
        m_storedChoices = choices;
        setChoices(choices);
    }
}

void ContextsModel::log(const ContextStoreError& error) {
    qCCritical(Diagnostics::contexts()).noquote()
        << QStringLiteral("Stored contexts can’t all be read: %1").arg(error.logText());
}

}  // namespace quillora
