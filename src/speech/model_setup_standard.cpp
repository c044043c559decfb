#include "speech/model_setup_model.h"
#include "speech/qwen_engine.h"

namespace quillora {

std::unique_ptr<ModelSetupModel> ModelSetupModel::standard(const ModelDeliverySettings& settings) {
    ModelDownload::Options options;
    options.settings = settings;
    auto files = std::make_unique<ModelFiles>(ModelSpec::speech(), AppPaths::support(), configuredModelDelivery(),
                                              std::move(options));
    return std::make_unique<ModelSetupModel>(std::move(files), std::make_shared<QwenEngine>(GPULease::shared()),
                                             settings.supportAddress);
}

}  // namespace quillora
