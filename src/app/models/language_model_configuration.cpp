#include "app/models/language_model_configuration.h"

#include "foundation/diagnostics.h"

namespace quillora {

namespace {

// Takes everything by value: the configuration may be gone before the task ends.
QCoro::Task<void> applied(LanguageModelConfiguration configuration, std::shared_ptr<LanguageModelService> service,
                          QList<Exchange> examples) {
    co_await service->configure(configuration.directory, configuration.idleUnload, configuration.check);
    if (!configuration.loadNow) co_return;
    const auto prepared = co_await service->prepare(*configuration.loadNow, std::move(examples));
    if (!prepared) {
        qCCritical(Diagnostics::models(), "The language model didn’t load to stay loaded: %s",
                   qUtf8Printable(errorDescription(prepared.error())));
    }
}

}  // namespace

QCoro::Task<void> LanguageModelConfiguration::apply(std::shared_ptr<LanguageModelService> service,
                                                    QList<Exchange> examples) const {
    return applied(*this, std::move(service), std::move(examples));
}

}  // namespace quillora
