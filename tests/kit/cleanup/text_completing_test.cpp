#include "kit/cleanup/text_completing.h"

#include "support/async_test.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// A model with no per-token probabilities: it answers `complete` from a script.
class ScriptedCompletion : public TextCompleting {
public:
    explicit ScriptedCompletion(Completion<QString> reply) : m_reply(std::move(reply)) {}

    QCoro::Task<Completion<void>> prepare(QString, QList<Exchange>, std::stop_token) override { co_return {}; }
    QCoro::Task<Completion<QString>> complete(QString instructions, QList<Exchange>, QString input, int maxTokens,
                                              std::stop_token) override {
        asked = instructions + u'|' + input + u'|' + QString::number(maxTokens);
        Completion<QString> replied = m_reply;
        co_return replied;
    }
    std::shared_ptr<ModelPin> pin() override {
        return std::make_shared<ModelPin>([] {});
    }

    QString asked;

private:
    Completion<QString> m_reply;
};

TEST(TextCompleting, DefaultTokensAreTheWholeReplyWithProbabilityOne) {
    ScriptedCompletion model(QStringLiteral("Email"));
    std::optional<Completion<QList<CompletedToken>>> tokens;
    ASSERT_TRUE(
        test::runTask(model.completeTokens(QStringLiteral("sys"), {}, QStringLiteral("in"), 48), tokens).finished);
    ASSERT_TRUE(tokens->has_value());
    EXPECT_EQ(**tokens, (QList<CompletedToken>{{QStringLiteral("Email"), 1.0}}));
    EXPECT_EQ(model.asked, QStringLiteral("sys|in|48"));
}

TEST(TextCompleting, DefaultTokensPassTheFailureThroughUnchanged) {
    for (const CompletionFailure& failure :
         {CompletionFailure(CleanupError::modelUnavailable(CleanupError::ModelUnavailable::notLoaded)),
          CompletionFailure(Cancellation{}), CompletionFailure(CompletionFault{QStringLiteral("GPU lost.")})}) {
        ScriptedCompletion model{std::unexpected(failure)};
        std::optional<Completion<QList<CompletedToken>>> tokens;
        ASSERT_TRUE(test::runTask(model.completeTokens({}, {}, {}, 1), tokens).finished);
        ASSERT_FALSE(tokens->has_value());
        EXPECT_EQ(tokens->error(), failure);
    }
}

TEST(TextCompleting, FailuresBecomeCleanupErrorsKeepingTheirType) {
    const auto unavailable = CleanupError::modelUnavailable(CleanupError::ModelUnavailable::filesChanged);
    EXPECT_EQ(cleanupError(unavailable), unavailable);
    EXPECT_EQ(cleanupError(CompletionFault{QStringLiteral("GPU lost.")}), CleanupError::other("GPU lost."));
    EXPECT_EQ(cleanupError(Cancellation{}), CleanupError::other("The operation was cancelled."));
    EXPECT_TRUE(isCancellation(CompletionFailure(Cancellation{})));
    EXPECT_FALSE(isCancellation(CompletionFailure(unavailable)));
}

}  // namespace
}  // namespace quillora
