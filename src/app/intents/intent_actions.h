#pragma once

#include "app/intents/intent_host.h"
#include "foundation/uptime_clock.h"
#include "kit/dictation/capabilities.h"

#include <functional>
#include <optional>

namespace quillora {

class ContextsModel;
class Defaults;
class HistoryModel;
class LanguageSettings;
class Models;

// What links, the intents bus service and its queries get from the application: answers from the
// history, the contexts and the languages, cleanups with the stored settings, and dictations
// started, stopped and cancelled the way the shortcut does them. Main thread.
class IntentActions final : public IntentHost {
public:
    struct Parts {
        Defaults* defaults = nullptr;
        HistoryModel* history = nullptr;
        ContextsModel* contexts = nullptr;
        LanguageSettings* languages = nullptr;
        Models* models = nullptr;
        UptimeClock clock;
        // The application's, as the key press sees them.
        std::function<Capabilities()> capabilities;
        std::function<Readiness()> readiness;
        std::function<bool()> busy;
        // The key press's path, its release and the capsule's cancel.
        std::function<bool(const std::optional<ContextChoices>&, const std::optional<Language>&)> begin;
        std::function<void()> finish;
        std::function<void()> cancel;
    };

    // Every pointer must be set and outlive the actions.
    explicit IntentActions(Parts parts);

    void stopDictation() override;
    void cancelDictation() override;
    [[nodiscard]] std::expected<std::optional<QString>, HistoryError> latestDictation(bool original) override;
    [[nodiscard]] std::expected<QList<DictationEntity>, HistoryError> dictations(const QString& search,
                                                                                 int limit) override;
    [[nodiscard]] std::expected<std::optional<DictationEntity>, HistoryError> dictation(const QUuid& id) override;
    [[nodiscard]] QCoro::Task<QString> cleanUp(QString text, std::optional<QUuid> context) override;
    [[nodiscard]] QList<Context> choosableContexts() const override;
    [[nodiscard]] QList<Language> yourLanguages() const override;

protected:
    [[nodiscard]] Readiness intentReadiness() const override;
    [[nodiscard]] bool intentBusy() const override;
    [[nodiscard]] ContextChoices storedChoices() const override;
    bool beginRecording(const std::optional<ContextChoices>& choices, const std::optional<Language>& language) override;

private:
    Parts m_parts;
};

}  // namespace quillora
