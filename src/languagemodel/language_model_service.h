#pragma once

#include "kit/cleanup/exchange.h"
#include "kit/models/model_error.h"
#include "kit/models/model_pins.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace quillora {

// A failure of the language-model service, with its sentence.
struct LanguageModelError {
    QString description;
    friend bool operator==(const LanguageModelError&, const LanguageModelError&) = default;
};

// The local language model's actor, as the model duties and the memory watcher reach it. Like the
// speech engine, the asynchronous operations are started and awaited on the main thread; the
// synchronous ones are safe from any thread. It shares the process-wide GPU lease with the speech
// engine.
class LanguageModelService {
public:
    // Run before each load; confirms the model files. Main thread.
    using Check = std::function<QCoro::Task<ModelResult<void>>()>;

    virtual ~LanguageModelService() = default;

    [[nodiscard]] virtual bool isLoaded() const = 0;
    // A completion or a load runs, or a pin is held.
    [[nodiscard]] virtual bool inUse() const = 0;
    // Drops an idle, unpinned model; false when it kept it.
    virtual bool unload() = 0;
    // Forgets the processed prompt prefixes unless a completion runs.
    virtual void clearCaches() = 0;
    // Stores the folder (none: no model), the idle time (none: stays loaded) and the check, then
    // unloads a model from another folder or restarts the idle timer, unless work runs.
    virtual QCoro::Task<void> configure(std::optional<QString> directory,
                                        std::optional<std::chrono::seconds> idleUnload, Check checking) = 0;
    // Loads the model when needed and processes the instructions and examples as the reusable prefix.
    virtual QCoro::Task<std::expected<void, LanguageModelError>> prepare(QString instructions,
                                                                         QList<Exchange> examples) = 0;
    [[nodiscard]] virtual std::shared_ptr<ModelPin> pin() = 0;
};

}  // namespace quillora
