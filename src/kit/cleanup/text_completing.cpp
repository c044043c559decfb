#include "kit/cleanup/text_completing.h"

namespace quillora {

QString errorDescription(const CompletionFailure& failure) {
    struct Sentence {
        QString operator()(const CleanupError& e) const { return e.errorDescription(); }
        QString operator()(const Cancellation&) const { return QStringLiteral("The operation was cancelled."); }
        QString operator()(const CompletionFault& e) const { return e.description; }
    };
    return std::visit(Sentence{}, failure);
}

bool isCancellation(const CompletionFailure& failure) { return std::holds_alternative<Cancellation>(failure); }

CleanupError cleanupError(const CompletionFailure& failure) {
    if (const auto* error = std::get_if<CleanupError>(&failure)) return *error;
    return CleanupError::other(errorDescription(failure));
}

QCoro::Task<Completion<void>> TextCompleting::prepareInput(QString instructions, QList<Exchange> examples, QString,
                                                           std::stop_token stop) {
    co_return co_await prepare(std::move(instructions), std::move(examples), std::move(stop));
}

QCoro::Task<Completion<QList<CompletedToken>>> TextCompleting::completeTokens(QString instructions,
                                                                              QList<Exchange> examples, QString input,
                                                                              int maxTokens, std::stop_token stop) {
    auto reply =
        co_await complete(std::move(instructions), std::move(examples), std::move(input), maxTokens, std::move(stop));
    if (!reply) co_return std::unexpected(reply.error());
    co_return QList<CompletedToken>{CompletedToken{*reply, 1.0}};
}

}  // namespace quillora
