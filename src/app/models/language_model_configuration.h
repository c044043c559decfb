#pragma once

#include "languagemodel/language_model_service.h"

#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace quillora {

// What the language-model service is told to do with its model.
struct LanguageModelConfiguration {
    // Present only when the model is used and its files are ready and verified.
    std::optional<QString> directory;
    // Absent: the model stays loaded.
    std::optional<std::chrono::seconds> idleUnload;
    LanguageModelService::Check check;
    // A system prompt to load and prepare the model with at once; absent: load on demand.
    std::optional<QString> loadNow;

    // Configures the service, then prepares a model that is to stay loaded with `examples`. A
    // failed preparation is only logged; the next configuration tries again. Main thread.
    [[nodiscard]] QCoro::Task<void> apply(std::shared_ptr<LanguageModelService> service,
                                          QList<Exchange> examples) const;
};

}  // namespace quillora
