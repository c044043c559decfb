#include "app/models/models.h"
#include "foundation/defaults.h"
#include "kit/cleanup/cleanup_prompt.h"
#include "speech/qwen_engine.h"

namespace quillora {

Models::Parts Models::standardParts(const Defaults& defaults, std::shared_ptr<LanguageModelService> languageService) {
    const ModelDeliverySettings settings = ModelDeliverySettings::read(defaults);
    ModelDownload::Options options;
    options.settings = settings;
    Parts parts;
    parts.root = AppPaths::support();
    parts.speech = ModelSetupModel::standard(settings);
    parts.language =
        std::make_unique<ModelFiles>(ModelSpec::language(), parts.root, configuredModelDelivery(), options);
    parts.armenian =
        std::make_unique<ModelFiles>(ModelSpec::armenianAdapter(), parts.root, configuredModelDelivery(), options);
    parts.languageService = std::move(languageService);
    // A model kept loaded runs the prompt the app-wide cleanup will send, with no context sections.
    parts.cleanupSystemPrompt = [](const Defaults& stored) {
        return CleanupPrompt::system(CleanupPrompt::instructions(stored), {});
    };
    parts.cleanupExamples = CleanupPrompt::examples({});
    parts.capCache = EngineMemory::capCache;
    parts.clearCache = EngineMemory::clearCache;
    return parts;
}

}  // namespace quillora
