/*
 * Connects the speech model, the language model and the Armenian adapter to the settings that
 * decide their use. start() registers the callbacks and runs the first checks; from then on a
 * change in the files leads back into configureArmenian() or configureLanguageModel(), which work
 * out the wanted setup anew from the current grants, settings and file states. Settings go out
 * through appliers created on first use. Work that a worker must have done on the main thread
 * passes through awaitOnMainThread().
 */
#include "app/models/models.h"

#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/models/privacy_model.h"
#include "context/contexts_model.h"
#include "foundation/concurrency.h"
#include "foundation/defaults.h"
#include "kit/recognition/spoken_number.h"

#include <future>

namespace quillora {

namespace {

using namespace std::chrono_literals;

// Wraps a value already at hand as a task, the form the memory watcher's callbacks return. The
// engine or service is asked before this coroutine begins.
QCoro::Task<bool> answer(bool value) { co_return value; }
QCoro::Task<void> nothing() { co_return; }

// Takes the guarded pointer by value because the check can be run after the files are gone; it
// then ends as cancelled.
QCoro::Task<ModelResult<void>> confirmed(QPointer<ModelFiles> files) {
    if (!files) co_return std::unexpected(Cancellation{});
    co_return co_await files->confirm();
}

// Shares ownership of the promise, because the waiting worker may leave early and the task must
// still have something to signal.
QCoro::Task<void> signalled(QCoro::Task<void> task, std::shared_ptr<std::promise<void>> done) {
    co_await std::move(task);
    done->set_value();
}

// Runs a main-thread task from a worker of the settings applier and waits for its end, or until
// the applier is going away.
void awaitOnMainThread(std::function<QCoro::Task<void>()> start, const std::stop_token& stop) {
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    runOnMainThread([start = std::move(start), done] { (void)signalled(start(), done); });
    // A future cannot wait for a stop request, so the wait wakes every 20 ms to look for one.
    // Leaving early does not cancel the task on the main thread.
    while (ended.wait_for(20ms) != std::future_status::ready) {
        if (stop.stop_requested()) return;
    }
}

}  // namespace

// Only takes over the parts; no file is checked and no model registered before start(). A missing
// `clearCache` becomes an empty action, so the watcher has something to call.
Models::Models(Defaults& defaults, PrivacyModel& privacy, EverywhereSettings& everywhere, ContextsModel& contexts,
               LanguageSettings& languages, Parts parts, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_privacy(privacy),
      m_everywhere(everywhere),
      m_contexts(contexts),
      m_languages(languages),
      m_root(std::move(parts.root)),
      m_speech(std::move(parts.speech)),
      m_language(std::move(parts.language)),
      m_armenian(std::move(parts.armenian)),
      m_languageService(std::move(parts.languageService)),
      m_cleanupSystemPrompt(std::move(parts.cleanupSystemPrompt)),
      m_cleanupExamples(std::move(parts.cleanupExamples)),
      m_capCache(std::move(parts.capCache)),
      m_pressureSource(std::move(parts.pressureSource)),
      m_memory(
          parts.clearCache ? std::move(parts.clearCache) : [] {}, std::move(parts.memoryWait)) {}

Models::~Models() = default;

void Models::start() {
    ModelSpec::tidyModels(m_root);
    if (m_capCache) m_capCache();
    numbersSetting().send(SpokenNumber::isOn(m_defaults));

    QPointer<Models> self(this);
    // The callbacks below share ownership of the engine, so it stays valid for as long as the
    // watcher holds them. This object is reached through the guarded `self` instead.
    const std::shared_ptr<SpeechEngine> engine = m_speech->engine().mainShared();
    m_memory.registerModel({
        QStringLiteral("speech model"),
        [engine] { return answer(engine->isLoaded()); },
        [engine] { return answer(engine->inUse()); },
        [engine] { return answer(engine->unload()); },
        [self] {
            // After an unload the setup model must show the new stage, or it would go on
            // presenting the model as loaded.
            if (self) self->m_speech->setStage(ModelSetupModel::unloadedStage);
        },
        [] { return nothing(); },
    });
    const std::shared_ptr<LanguageModelService> service = m_languageService;
    m_memory.registerModel({
        QStringLiteral("language model"),
        [service] { return answer(service->isLoaded()); },
        [service] { return answer(service->inUse()); },
        [service] { return answer(service->unload()); },
        [] {},
        [service] {
            service->clearCaches();
            return nothing();
        },
    });

    m_armenian->onChange = [self] {
        if (self) self->configureArmenian();
    };
    // Comes after onChange is set, so that a result reported during the check is not missed.
    m_armenian->check(false);
    m_memory.watchSystemPressure(m_pressureSource);

    // An installed update of the speech model reaches the engine here.
    QPointer<ModelSetupModel> speech = m_speech.get();
    m_speech->files()->onUpdated = [speech, engine] {
        // `speech` is tested again inside, since the model may be gone by the time this runs. The
        // directory is read there too, so the engine gets the one valid at the move.
        runOnMainThread(speech.data(), [speech, engine] {
            if (speech) engine->move(speech->files()->directory());
        });
    };

    m_language->onChange = [self] {
        if (self) self->configureLanguageModel();
    };
    // Allowed files are verified at once, also before any cleanup uses them: the check reads the
    // stamps of the last hashing, and without it their status would wait for a first use that
    // may never come.
    m_usedLanguageModel = usesLanguageModel();
    m_language->check(m_privacy.grants().value(Grant::languageModel));
}

// The language model grant is a precondition; after it any one reason is enough. With the grant
// off the answer is false even if cleanup is set to the local model. With it on, a context that
// needs the model suffices.
bool Models::usesLanguageModel() const {
    const Grants& grants = m_privacy.grants();
    if (!grants.value(Grant::languageModel)) return false;
    if (m_everywhere.cleanup() == CleanupStrategy::localModel) return true;
    if (grants.value(Grant::modelResolver)) return true;
    return m_contexts.needsLanguageModel();
}

void Models::configureLanguageModel() {
    const bool keep = m_privacy.grants().value(Grant::keepLanguageModelLoaded);
    const bool uses = usesLanguageModel();
    // start() stores the first value without a signal, so later calls announce only real changes.
    if (uses != m_usedLanguageModel) {
        m_usedLanguageModel = uses;
        Q_EMIT usesLanguageModelChanged();
    }
    // A check that starts leaves the files checking; its success comes back here.
    if (m_privacy.grants().value(Grant::languageModel) && m_language->ready() && !m_language->verified())
        m_language->check(true);

    // The directory is set only for files that are in use, ready and verified. Idle unloading is
    // set exactly when the model is not to be kept loaded, with or without a directory. A kept
    // model is given the system prompt to load at once, provided the parts supplied a way to make
    // it.
    LanguageModelConfiguration configuration;
    if (uses && m_language->ready() && m_language->verified()) {
        configuration.directory = m_language->directory();
        if (keep) {
            if (m_cleanupSystemPrompt) configuration.loadNow = m_cleanupSystemPrompt(m_defaults);
        } else {
            configuration.idleUnload = ModelLoading::idleUnload;
        }
    } else if (!keep) {
        configuration.idleUnload = ModelLoading::idleUnload;
    }
    // The configuration travels to a worker and may outlive the files, so its check holds them by
    // guarded pointer.
    QPointer<ModelFiles> files = m_language.get();
    configuration.check = [files] { return confirmed(files); };
    languageModelConfiguration().send(std::move(configuration));
}

// Runs up to twice for a needed adapter: the first pass starts the check and leaves the engine as
// it is, the second, after success, hands over the files.
void Models::configureArmenian() {
    const bool needed = m_languages.needsOwnModel();
    if (needed && m_armenian->ready() && !m_armenian->verified()) {
        // The check's success comes back here.
        m_armenian->check(true);
        return;
    }
    // Usable files are handed over even if no chosen language needs them; in that case the adapter
    // is still removed below. Files that are needed but not ready lead to a null pointer and
    // removal as well.
    const bool usable = m_armenian->ready() && m_armenian->verified();
    m_speech->setArmenianFiles(usable ? m_armenian.get() : nullptr);
    // A needed adapter is attached at the next dictation that asks for its language.
    if (usable && needed) return;
    const std::shared_ptr<SpeechEngine> engine = m_speech->engine().mainShared();
    runOnMainThread(this, [engine] { engine->removeAdapter(); });
}

// Lists the models in use first and then drops those without an update. If only the cleanup model
// has one, the result is that single pair. The pointers stay owned by this object.
std::vector<std::pair<QString, ModelFiles*>> Models::offeredUpdates() const {
    std::vector<std::pair<QString, ModelFiles*>> offered{{QStringLiteral("Speech Model"), m_speech->files()}};
    if (usesLanguageModel()) offered.emplace_back(QStringLiteral("Cleanup Model"), m_language.get());
    if (m_languages.needsOwnModel()) offered.emplace_back(QStringLiteral("Armenian Model"), m_armenian.get());
    std::erase_if(offered, [](const auto& pair) { return !pair.second->update(); });
    return offered;
}

// Created at the first call, which start() makes, and kept from then on, so the start value and
// later choices go through the same applier.
LatestSettings<bool>& Models::numbersSetting() {
    if (!m_numbersSetting) {
        const std::shared_ptr<SpeechEngine> engine = m_speech->engine().mainShared();
        m_numbersSetting = std::make_unique<LatestSettings<bool>>(
            [engine](const bool& on, std::stop_token) { engine->writeNumbersAsDigits(on); });
    }
    return *m_numbersSetting;
}

LatestSettings<LanguageModelConfiguration>& Models::languageModelConfiguration() {
    if (!m_languageModelConfiguration) {
        // Service and examples are captured as copies and not through `this`, so the worker never
        // reads this object's members.
        m_languageModelConfiguration = std::make_unique<LatestSettings<LanguageModelConfiguration>>(
            [service = m_languageService, examples = m_cleanupExamples](const LanguageModelConfiguration& configuration,
                                                                        std::stop_token stop) {
                // The configuration is copied into the task, because after a stop request the wait
                // can return before the task has run.
                awaitOnMainThread([configuration, service, examples] { return configuration.apply(service, examples); },
                                  stop);
            });
    }
    return *m_languageModelConfiguration;
}

}  // namespace quillora
