#pragma once

#include "app/models/language_model_configuration.h"
#include "kit/dictation/latest_settings.h"
#include "kit/models/model_files.h"
#include "kit/models/model_memory.h"
#include "speech/model_setup_model.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quillora {

class ContextsModel;
class Defaults;
class EverywhereSettings;
class LanguageSettings;
class PrivacyModel;

// The owner of the three models: the speech model (with its setup), the cleanup language model
// and the Armenian adapter. At start it tidies the models folder, caps the buffer cache, hands
// the numbers setting to the speech engine and registers both models with the memory watcher;
// afterwards it keeps the adapter and the language-model service configured as files and
// settings change, and moves the engine to an installed speech-model update. Main thread.
class Models : public QObject {
    Q_OBJECT
public:
    // What the models are made of; `standardParts` gives the application's.
    struct Parts {
        QString root;
        std::unique_ptr<ModelSetupModel> speech;
        std::unique_ptr<ModelFiles> language;
        std::unique_ptr<ModelFiles> armenian;
        std::shared_ptr<LanguageModelService> languageService;
        // The cleanup system prompt with the user's instructions, and the built-in examples, for
        // a model kept loaded.
        std::function<QString(const Defaults&)> cleanupSystemPrompt;
        QList<Exchange> cleanupExamples;
        // The model code's buffer cache: capped once at start, cleared under memory pressure.
        std::function<void()> capCache;
        std::function<void()> clearCache;
        ModelMemory::Wait memoryWait;
        QString pressureSource = QStringLiteral("/proc/pressure/memory");
    };

    // The speech setup of the build, and the language and adapter files under the data root with
    // the build's delivery, around the given service.
    [[nodiscard]] static Parts standardParts(const Defaults& defaults,
                                             std::shared_ptr<LanguageModelService> languageService);

    Models(Defaults& defaults, PrivacyModel& privacy, EverywhereSettings& everywhere, ContextsModel& contexts,
           LanguageSettings& languages, Parts parts, QObject* parent = nullptr);
    ~Models() override;

    [[nodiscard]] ModelSetupModel& speech() const { return *m_speech; }
    [[nodiscard]] ModelFiles& language() const { return *m_language; }
    [[nodiscard]] ModelFiles& armenian() const { return *m_armenian; }
    [[nodiscard]] const std::shared_ptr<LanguageModelService>& languageService() const { return m_languageService; }
    // The watcher both models are registered with.
    [[nodiscard]] ModelMemory& memory() { return m_memory; }

    // Once, from the controller's service start-up.
    void start();
    // After the language files settle, and whenever grants, cleanup or contexts may change
    // whether the language model is used.
    void configureLanguageModel();
    // After the adapter files settle, and whenever the speech languages change.
    void configureArmenian();
    [[nodiscard]] bool usesLanguageModel() const;
    // The model sets with an update on offer, named for the menu.
    [[nodiscard]] std::vector<std::pair<QString, ModelFiles*>> offeredUpdates() const;
    // The recording settings page sends the user's new choice here after storing it.
    [[nodiscard]] LatestSettings<bool>& numbersSetting();

Q_SIGNALS:
    // Whether the language model is used changed: allowed, and chosen by a cleanup or the picker.
    void usesLanguageModelChanged();

private:
    [[nodiscard]] LatestSettings<LanguageModelConfiguration>& languageModelConfiguration();

    Defaults& m_defaults;
    PrivacyModel& m_privacy;
    EverywhereSettings& m_everywhere;
    ContextsModel& m_contexts;
    LanguageSettings& m_languages;
    const QString m_root;
    const std::unique_ptr<ModelSetupModel> m_speech;
    const std::unique_ptr<ModelFiles> m_language;
    const std::unique_ptr<ModelFiles> m_armenian;
    const std::shared_ptr<LanguageModelService> m_languageService;
    const std::function<QString(const Defaults&)> m_cleanupSystemPrompt;
    const QList<Exchange> m_cleanupExamples;
    const std::function<void()> m_capCache;
    const QString m_pressureSource;
    ModelMemory m_memory;
    std::unique_ptr<LatestSettings<LanguageModelConfiguration>> m_languageModelConfiguration;
    std::unique_ptr<LatestSettings<bool>> m_numbersSetting;
    bool m_usedLanguageModel = false;
};

}  // namespace quillora
