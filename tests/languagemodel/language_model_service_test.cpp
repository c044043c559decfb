#include "languagemodel/language_model_service.h"

#include "languagemodel/prompt_tokens.h"
#include "ml/decoder/qwen3_model.h"
#include "service_fixtures.h"
#include "tiny_model.h"
#include "tokenizer_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using Reason = CleanupError::ModelUnavailable;
using Priority = GPULease::Priority;

const QString instructions = QStringLiteral("Clean up the transcript. Reply with the cleaned text only.");
const QList<Exchange> examples{{"um so i think yes", "So I think yes."}, {"uh hello there", "Hello there."}};

std::optional<Reason> reasonOf(const CompletionFailure& failure) {
    const auto* cleanup = std::get_if<CleanupError>(&failure);
    if (cleanup == nullptr || cleanup->kind != CleanupError::Case::modelUnavailable) return std::nullopt;
    return cleanup->reason;
}

bool leaseIsFree(GPULease& lease) {
    if (!lease.tryAcquire()) return false;
    lease.release();
    return true;
}

TokenId idOf(const char* token) { return *test::tinyTokenizer().tokenToId(token); }

class LanguageModelServiceTest : public ::testing::Test {
public:
    void SetUp() override {
        folder = test::tinyModelFolder();
        ASSERT_FALSE(folder.isEmpty());
    }

    // A service whose loader counts loads and gives the scripted model, or the real one.
    std::shared_ptr<LanguageModelService> make(bool scripted = true) {
        LanguageModelService::Options options;
        options.clock = clock.clock();
        options.loader = [this,
                          scripted](const QString& from) -> std::expected<std::shared_ptr<LanguageModel>, QString> {
            ++loads;
            if (loadGate) loadGate->wait();
            if (loadFailure) return std::unexpected(*loadFailure);
            if (noModel) return std::shared_ptr<LanguageModel>();
            if (scripted) return std::shared_ptr<LanguageModel>(model);
            auto loaded = Qwen3LanguageModel::load(from.toStdString());
            if (!loaded) return std::unexpected(QString::fromStdString(loaded.error()));
            return *loaded;
        };
        return std::make_shared<LanguageModelService>(lease, std::move(options));
    }

    LanguageModelService::Check counting() {
        return [this]() -> QCoro::Task<ModelResult<void>> {
            ++checks;
            co_return checkResult;
        };
    }

    void configure(LanguageModelService& service, std::optional<std::chrono::seconds> idle = std::nullopt,
                   std::optional<QString> directory = {}) {
        ASSERT_TRUE(test::finish(service.configure(directory ? directory : std::optional(folder), idle, counting())));
    }

    GPULease lease;
    test::SteppedClock clock;
    QString folder;
    std::shared_ptr<test::ScriptedModel> model = std::make_shared<test::ScriptedModel>(test::tinyTokenizer());
    std::atomic<int> loads{0};
    int checks = 0;
    ModelResult<void> checkResult;
    std::optional<QString> loadFailure;
    bool noModel = false;
    std::shared_ptr<test::Gate> loadGate;
};

// ---- completions on the tiny model

// Greedy decoding straight through the model, with the probability of each choice.
struct Reference {
    std::vector<TokenId> tokens;
    std::vector<double> probabilities;
};

// With `split`, the prefix runs first as the service runs it, so that the logits are the very same.
Reference reference(const QString& folder, const QString& input, int budget, bool split) {
    const auto loaded = ml::loadQwen3Model(folder.toStdString());
    const Tokenizer& tokenizer = test::tinyTokenizer();
    auto prompt = *PromptTokens::of(tokenizer, instructions, examples, input);
    ml::KVCaches caches = (*loaded)->makeCaches();
    const std::int64_t last[] = {-1};
    Reference out;
    std::vector<TokenId> feed = prompt;
    if (split) {
        const auto prefix = *PromptTokens::prefix(tokenizer, instructions, examples);
        (void)(*loaded)->forward(prefix, caches, {});
        feed.erase(feed.begin(), feed.begin() + std::ptrdiff_t(prefix.size()));
    }
    for (int i = 0; i < budget; ++i) {
        const std::vector<float> logits = (*loaded)->forward(feed, caches, last).toFloats();
        const auto best = std::size_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
        double sum = 0;
        for (const float value : logits) sum += std::exp(double(value) - double(logits[best]));
        if (TokenId(best) == *tokenizer.eosTokenId() || TokenId(best) == idOf("<|im_end|>")) break;
        out.tokens.push_back(TokenId(best));
        out.probabilities.push_back(1.0 / sum);
        feed = {TokenId(best)};
    }
    return out;
}

TEST_F(LanguageModelServiceTest, CompletionThroughAStoredPrefixEqualsTheModelsOwnGreedyReply) {
    auto service = make(false);
    configure(*service);
    const Reference whole = reference(folder, "well i think so", 12, false);
    const Reference expected = reference(folder, "well i think so", 12, true);
    ASSERT_FALSE(expected.tokens.empty());
    ASSERT_EQ(whole.tokens, expected.tokens);

    const auto text = test::await(service->complete(instructions, examples, "well i think so", 12));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, QString::fromStdString(test::tinyTokenizer().decode(expected.tokens, true)));
    EXPECT_EQ(service->prefixesProcessed(), 1);

    const auto tokens = test::await(service->completeTokens(instructions, examples, "well i think so", 12));
    ASSERT_TRUE(tokens);
    ASSERT_EQ(std::size_t(tokens->size()), expected.tokens.size());
    for (std::size_t i = 0; i < expected.tokens.size(); ++i) {
        const std::span<const TokenId> one(&expected.tokens[i], 1);
        EXPECT_EQ((*tokens)[qsizetype(i)].text, QString::fromStdString(test::tinyTokenizer().decode(one, true)));
        EXPECT_NEAR((*tokens)[qsizetype(i)].probability, expected.probabilities[i], 1e-6);
        EXPECT_GT((*tokens)[qsizetype(i)].probability, 0.0);
        EXPECT_LE((*tokens)[qsizetype(i)].probability, 1.0);
    }
    EXPECT_EQ(service->prefixesProcessed(), 1);
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(leaseIsFree(lease));
}

TEST_F(LanguageModelServiceTest, CompletionFeedsOnlyItsInputAfterAStoredPrefix) {
    auto service = make();
    model->script = {idOf("Hello"), idOf("<|im_end|>")};
    configure(*service);
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));
    const auto text = test::await(service->complete(instructions, examples, "hello", 8));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Hello");
    const auto prefix = *PromptTokens::prefix(test::tinyTokenizer(), instructions, examples);
    const auto full = *PromptTokens::of(test::tinyTokenizer(), instructions, examples, "hello");
    ASSERT_EQ(model->generations.size(), 1u);
    EXPECT_EQ(model->generations[0].first, full.size() - prefix.size());
    EXPECT_EQ(model->generations[0].second, std::int64_t(prefix.size()));
}

// A draft of the input run ahead: the final input the same, or differing from the draft at its
// end, in its middle or at its start.
struct DraftedInput {
    const char* name;
    const char* draft;
    const char* input;
};

class DraftedInputTest : public LanguageModelServiceTest, public ::testing::WithParamInterface<DraftedInput> {};

TEST_P(DraftedInputTest, ReplyAfterADraftOfTheInputEqualsTheColdReply) {
    const DraftedInput& c = GetParam();
    auto cold = make(false);
    configure(*cold);
    const auto expected = test::await(cold->completeTokens(instructions, examples, c.input, 12));
    ASSERT_TRUE(expected);
    ASSERT_FALSE(expected->isEmpty());

    auto service = make(false);
    configure(*service);
    ASSERT_TRUE(test::await(service->prepareInput(instructions, examples, c.draft)));
    const auto tokens = test::await(service->completeTokens(instructions, examples, c.input, 12));
    ASSERT_TRUE(tokens);
    ASSERT_EQ(tokens->size(), expected->size());
    // After a draft of the very input only the prompt's last token runs, alone and so on the
    // integer kernel, where the cold prefill takes it with the others: the last bits differ.
    for (qsizetype i = 0; i < tokens->size(); ++i) {
        EXPECT_EQ((*tokens)[i].text, (*expected)[i].text) << "token " << i;
        EXPECT_NEAR((*tokens)[i].probability, (*expected)[i].probability, 1e-4) << "token " << i;
    }
    EXPECT_TRUE(leaseIsFree(lease));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DraftedInputTest,
    ::testing::Values(DraftedInput{"same", "well i think so we should go", "well i think so we should go"},
                      DraftedInput{"endDiffers", "well i think so we should go", "well i think so we should stay"},
                      DraftedInput{"middleDiffers", "well i think so we should go", "well i guess so we should go"},
                      DraftedInput{"startDiffers", "well i think so we should go", "so i think so we should go"},
                      DraftedInput{"draftLonger", "well i think so we should go now", "well i think so"}),
    [](const ::testing::TestParamInfo<DraftedInput>& info) { return std::string(info.param.name); });

TEST_F(LanguageModelServiceTest, CompletionFeedsOnlyWhatFollowsTheDraftsSharedStart) {
    auto service = make();
    model->script = {idOf("Hello"), idOf("<|im_end|>")};
    configure(*service);
    const Tokenizer& tokenizer = test::tinyTokenizer();
    // The same input: only its last token runs; another end: from the first token that differs.
    ASSERT_TRUE(test::await(service->prepareInput(instructions, examples, "hello there my friend")));
    ASSERT_TRUE(test::await(service->complete(instructions, examples, "hello there my friend", 8)));
    ASSERT_TRUE(test::await(service->prepareInput(instructions, examples, "hello there my friend")));
    ASSERT_TRUE(test::await(service->complete(instructions, examples, "hello there you", 8)));
    // The draft's caches went to the first completion that used it; the next starts from the prefix.
    ASSERT_TRUE(test::await(service->complete(instructions, examples, "hello there you", 8)));
    const auto same = *PromptTokens::of(tokenizer, instructions, examples, "hello there my friend");
    const auto other = *PromptTokens::of(tokenizer, instructions, examples, "hello there you");
    const auto shared =
        std::size_t(std::mismatch(same.begin(), same.end(), other.begin(), other.end()).first - same.begin());
    const auto prefix = *PromptTokens::prefix(tokenizer, instructions, examples);
    ASSERT_EQ(model->generations.size(), 3u);
    EXPECT_EQ(model->generations[0], std::make_pair(std::size_t(1), std::int64_t(same.size() - 1)));
    EXPECT_EQ(model->generations[1], std::make_pair(other.size() - shared, std::int64_t(shared)));
    EXPECT_EQ(model->generations[2], std::make_pair(other.size() - prefix.size(), std::int64_t(prefix.size())));
    // Forgetting the caches forgets the draft too: the prefix is run again and only that is kept.
    ASSERT_TRUE(test::await(service->prepareInput(instructions, examples, "hello there you")));
    service->clearCaches();
    ASSERT_TRUE(test::await(service->complete(instructions, examples, "hello there you", 8)));
    EXPECT_EQ(model->generations.back(), std::make_pair(other.size() - prefix.size(), std::int64_t(prefix.size())));
}

TEST_F(LanguageModelServiceTest, AStoppedDraftKeepsTheStepsItRan) {
    auto service = make();
    configure(*service);
    const Tokenizer& tokenizer = test::tinyTokenizer();
    QString longer = "hello there ";
    for (int i = 0; i < 300; ++i) longer += QString("rule %1 holds ").arg(i);
    const auto first = *PromptTokens::of(tokenizer, instructions, examples, "hello there my friend");
    const auto second = *PromptTokens::of(tokenizer, instructions, examples, longer);
    const auto shared =
        std::size_t(std::mismatch(first.begin(), first.end(), second.begin(), second.end()).first - first.begin());
    ASSERT_GT(second.size(), shared + 2 * std::size_t(LanguageModelService::prefillStep));

    // The longer draft is stopped in its first step: that step and the earlier draft's shared
    // start stay, and the completion runs only what follows them.
    ASSERT_TRUE(test::await(service->prepareInput(instructions, examples, "hello there my friend")));
    std::stop_source stop;
    model->onPrefillStep = [&] { stop.request_stop(); };
    const auto stopped = test::await(service->prepareInput(instructions, examples, longer, stop.get_token()));
    model->onPrefillStep = nullptr;
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(isCancellation(stopped.error()));
    ASSERT_TRUE(test::await(service->complete(instructions, examples, longer, 8)));
    const std::size_t kept = shared + std::size_t(LanguageModelService::prefillStep);
    EXPECT_EQ(model->generations.back(), std::make_pair(second.size() - kept, std::int64_t(kept)));
    EXPECT_TRUE(leaseIsFree(lease));
}

TEST_F(LanguageModelServiceTest, BudgetAndStopTokenEndTheReply) {
    auto service = make();
    configure(*service);
    const TokenId so = idOf("So"), comma = idOf(","), yes = idOf("Ġyes"), end = idOf("<|im_end|>");
    struct Case {
        std::vector<TokenId> script;
        int budget;
        QString text;
        int tokens;
    };
    const Case cases[] = {
        {{so, comma, yes, end, so}, 10, "So, yes", 3},
        {{so, comma, yes, end}, 2, "So,", 2},
        {{end, so, comma}, 10, "", 0},
        {{*test::tinyTokenizer().eosTokenId(), so}, 10, "", 0},
        {{so, comma}, 0, "", 0},
    };
    for (const Case& c : cases) {
        model->script = c.script;
        const auto text = test::await(service->complete(instructions, examples, "so yes", c.budget));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
        const auto tokens = test::await(service->completeTokens(instructions, examples, "so yes", c.budget));
        ASSERT_TRUE(tokens);
        ASSERT_EQ(tokens->size(), c.tokens);
        QString joined;
        for (const auto& token : *tokens) {
            joined += token.text;
            EXPECT_GT(token.probability, 0.0);
            EXPECT_LE(token.probability, 1.0);
        }
        EXPECT_EQ(joined, c.text);
    }
}

// ---- prefixes

TEST_F(LanguageModelServiceTest, PrefixesAreRunOncePerSetAndTheLastFourKept) {
    auto service = make();
    configure(*service);
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));
    EXPECT_EQ(service->prefixesProcessed(), 1);

    // Another order of the same examples is another prefix.
    const QList<Exchange> reversed{examples[1], examples[0]};
    ASSERT_TRUE(test::await(service->prepare(instructions, reversed)));
    EXPECT_EQ(service->prefixesProcessed(), 2);

    for (int i = 3; i <= 5; ++i) ASSERT_TRUE(test::await(service->prepare(QString("Set %1.").arg(i), examples)));
    EXPECT_EQ(service->prefixesProcessed(), 5);
    // The first set is gone; the last four stay.
    for (int i = 3; i <= 5; ++i) ASSERT_TRUE(test::await(service->prepare(QString("Set %1.").arg(i), examples)));
    ASSERT_TRUE(test::await(service->prepare(instructions, reversed)));
    EXPECT_EQ(service->prefixesProcessed(), 5);
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));
    EXPECT_EQ(service->prefixesProcessed(), 6);
}

TEST_F(LanguageModelServiceTest, ClearCachesForgetsPrefixesOnlyWhenIdle) {
    auto service = make();
    configure(*service);
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));

    test::Gate gate;
    model->script = {idOf("So")};
    model->onToken = [&] { gate.wait(); };
    auto running = test::start(service->complete(instructions, examples, "so", 4));
    ASSERT_TRUE(test::waitUntil([&] { return gate.arrived() == 1; }));
    service->clearCaches();
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return running.finished(); }));
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));
    EXPECT_EQ(service->prefixesProcessed(), 1);

    service->clearCaches();
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));
    EXPECT_EQ(service->prefixesProcessed(), 2);
}

TEST_F(LanguageModelServiceTest, FinishingLeaseIsGrantedBetweenPrefixSteps) {
    auto service = make();
    configure(*service);
    QString longInstructions;
    for (int i = 0; i < 300; ++i) longInstructions += QString("Rule %1 holds. ").arg(i);
    const auto tokens = *PromptTokens::prefix(test::tinyTokenizer(), longInstructions, {});
    ASSERT_GT(tokens.size(), 2 * std::size_t(LanguageModelService::prefillStep));

    // In the first step, a recognition asks to finish; it gets the cores before the prefix is stored.
    std::thread recognition;
    std::atomic<std::int64_t> storedWhenGranted{-1};
    std::atomic<int> stepsWhenGranted{-1};
    model->onPrefillStep = [&] {
        if (model->prefillSteps != 1) return;
        recognition = std::thread([&] {
            if (!lease.acquire(Priority::finishing)) return;
            storedWhenGranted = service->prefixesProcessed();
            stepsWhenGranted = model->prefillSteps.load();
            lease.release();
        });
        while (lease.waiting() == 0) std::this_thread::yield();
    };
    ASSERT_TRUE(test::await(service->prepare(longInstructions, {})));
    recognition.join();
    EXPECT_EQ(storedWhenGranted, 0);
    EXPECT_EQ(stepsWhenGranted, 1);
    EXPECT_EQ(model->prefillSteps, int((tokens.size() + 511) / 512));
    EXPECT_EQ(service->prefixesProcessed(), 1);
}

// ---- loads and failures

TEST_F(LanguageModelServiceTest, ConcurrentRequestsShareOneCheckAndOneLoad) {
    auto service = make();
    configure(*service);
    loadGate = std::make_shared<test::Gate>();
    auto first = test::start(service->prepare(instructions, examples));
    auto second = test::start(service->complete(instructions, examples, "hi", 4));
    ASSERT_TRUE(test::waitUntil([&] { return loadGate->arrived() == 1; }));
    EXPECT_TRUE(service->inUse());
    EXPECT_FALSE(service->unload());
    loadGate->open();
    ASSERT_TRUE(test::waitUntil([&] { return first.finished() && second.finished(); }));
    EXPECT_TRUE(first.value());
    EXPECT_TRUE(second.value());
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(service->prefixesProcessed(), 1);
}

TEST_F(LanguageModelServiceTest, FailedLoadFailsEveryWaiterAlike) {
    auto service = make();
    configure(*service);
    loadFailure = "The weights are damaged.";
    loadGate = std::make_shared<test::Gate>();
    auto first = test::start(service->prepare(instructions, examples));
    auto second = test::start(service->completeTokens(instructions, examples, "hi", 4));
    ASSERT_TRUE(test::waitUntil([&] { return loadGate->arrived() == 1; }));
    loadGate->open();
    ASSERT_TRUE(test::waitUntil([&] { return first.finished() && second.finished(); }));
    ASSERT_FALSE(first.value());
    ASSERT_FALSE(second.value());
    EXPECT_EQ(first.value().error(), CompletionFailure(CompletionFault{"The weights are damaged."}));
    EXPECT_EQ(second.value().error(), first.value().error());
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(service->isLoaded());
    EXPECT_FALSE(service->inUse());
    EXPECT_TRUE(leaseIsFree(lease));
}

// Its owner lets go of the service while a completion waits for the files' check: the completion
// ends as cancelled without touching the service, and nothing is loaded.
TEST_F(LanguageModelServiceTest, ACompletionWhoseServiceIsGoneEndsCancelledWithoutIt) {
    auto service = make();
    const UptimeClock stepped = clock.clock();
    ASSERT_TRUE(
        test::finish(service->configure(folder, std::nullopt, [this, stepped]() -> QCoro::Task<ModelResult<void>> {
            ++checks;
            (void)co_await stepped.sleepAsync(UptimeClock::Duration(1.0));
            co_return ModelResult<void>{};
        })));
    auto completion = test::start(service->complete(instructions, examples, "hi", 4));
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleeping() == 1; }));
    const std::weak_ptr<LanguageModelService> watched = service;
    service.reset();
    ASSERT_TRUE(watched.expired());
    clock.advance(2);
    ASSERT_TRUE(test::waitUntil([&] { return completion.finished(); }, 5s));
    ASSERT_FALSE(completion.value());
    EXPECT_EQ(completion.value().error(), CompletionFailure(Cancellation{}));
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(loads, 0);
    EXPECT_TRUE(leaseIsFree(lease));
}

TEST_F(LanguageModelServiceTest, ModelWithoutChatTemplateFailsWithThatError) {
    tokenizer_test::ScratchFolder bare;
    ASSERT_TRUE(ml::test::writeTinyModel(bare.path()));
    std::filesystem::remove(bare.path() / "tokenizer_config.json");
    auto service = make(false);
    ASSERT_TRUE(test::finish(service->configure(QString::fromStdString(bare.path().string()), std::nullopt, {})));
    const auto prepared = test::await(service->prepare(instructions, examples));
    ASSERT_FALSE(prepared);
    const CompletionFailure expected =
        CompletionFault{QString::fromUtf8(errorMessage(TokenizerError::missingChatTemplate))};
    EXPECT_EQ(prepared.error(), expected);
    const auto text = test::await(service->complete(instructions, examples, "hi", 4));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), expected);
    EXPECT_EQ(service->prefixesProcessed(), 0);
    EXPECT_TRUE(service->isLoaded());
    EXPECT_TRUE(leaseIsFree(lease));
}

TEST_F(LanguageModelServiceTest, UnavailableModelIsReportedWithItsReason) {
    struct Case {
        const char* name;
        bool configured;
        bool withFolder;
        bool checkFails;
        bool givesNoModel;
        Reason complete;
        Reason completeTokens;
    };
    const Case cases[] = {
        {"never configured", false, false, false, false, Reason::notDownloaded, Reason::notDownloaded},
        {"configured without a folder", true, false, false, false, Reason::notDownloaded, Reason::notDownloaded},
        {"files changed", true, true, true, false, Reason::filesChanged, Reason::filesChanged},
        {"no model after preparing", true, true, false, true, Reason::cleanupNotLoaded, Reason::notLoaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loads = 0;
        checks = 0;
        checkResult =
            c.checkFails ? ModelResult<void>(std::unexpected(ModelError(noSuchFile("gone")))) : ModelResult<void>();
        noModel = c.givesNoModel;
        auto service = make();
        if (c.configured) {
            ASSERT_TRUE(test::finish(
                service->configure(c.withFolder ? std::optional(folder) : std::nullopt, std::nullopt, counting())));
        }
        const auto text = test::await(service->complete(instructions, examples, "hi", 4));
        ASSERT_FALSE(text);
        EXPECT_EQ(reasonOf(text.error()), c.complete);
        const auto tokens = test::await(service->completeTokens(instructions, examples, "hi", 4));
        ASSERT_FALSE(tokens);
        EXPECT_EQ(reasonOf(tokens.error()), c.completeTokens);
        EXPECT_EQ(loads, c.withFolder && !c.checkFails ? 2 : 0);
        EXPECT_FALSE(service->isLoaded());
        EXPECT_FALSE(service->inUse());
    }
}

TEST_F(LanguageModelServiceTest, CancellationAtEachPointFreesTheLease) {
    enum class Point { duringLoad, waitingForPrefixLease, betweenPrefixSteps, waitingForGenerationLease, beforeToken };
    for (const Point point : {Point::duringLoad, Point::waitingForPrefixLease, Point::betweenPrefixSteps,
                              Point::waitingForGenerationLease, Point::beforeToken}) {
        SCOPED_TRACE(int(point));
        loadGate.reset();
        model = std::make_shared<test::ScriptedModel>(test::tinyTokenizer());
        model->script = {idOf("So"), idOf(","), idOf("Ġyes")};
        auto service = make();
        configure(*service);
        std::stop_source stop;
        QString prompt = instructions;
        bool holding = false;
        switch (point) {
        case Point::duringLoad: loadGate = std::make_shared<test::Gate>(); break;
        case Point::waitingForPrefixLease:
            ASSERT_TRUE(test::await(service->prepare("Load first.", {})));
            ASSERT_TRUE(lease.tryAcquire());
            holding = true;
            break;
        case Point::betweenPrefixSteps:
            for (int i = 0; i < 200; ++i) prompt += QString(" Rule %1.").arg(i);
            model->onPrefillStep = [&] { stop.request_stop(); };
            break;
        case Point::waitingForGenerationLease:
            ASSERT_TRUE(test::await(service->prepare(prompt, examples)));
            ASSERT_TRUE(lease.tryAcquire());
            holding = true;
            break;
        case Point::beforeToken: model->onToken = [&] { stop.request_stop(); }; break;
        }
        const auto before = service->prefixesProcessed();
        auto running = test::start(service->complete(prompt, examples, "so yes", 8, stop.get_token()));
        if (point == Point::duringLoad) {
            ASSERT_TRUE(test::waitUntil([&] { return loadGate->arrived() == 1; }));
            stop.request_stop();
            loadGate->open();
        }
        if (holding) {
            ASSERT_TRUE(test::waitUntil([&] { return lease.waiting() == 1; }));
            stop.request_stop();
        }
        ASSERT_TRUE(test::waitUntil([&] { return running.finished(); }));
        if (holding) lease.release();
        ASSERT_FALSE(running.value());
        EXPECT_TRUE(isCancellation(running.value().error()));
        EXPECT_TRUE(leaseIsFree(lease));
        EXPECT_FALSE(service->inUse());
        if (point == Point::betweenPrefixSteps || point == Point::waitingForPrefixLease) {
            EXPECT_EQ(service->prefixesProcessed(), before);
        }
        // A load runs to its end for later requests.
        EXPECT_TRUE(service->isLoaded());
    }
}

// ---- lifecycle

TEST_F(LanguageModelServiceTest, IdleModelUnloadsAfterTheIdleTime) {
    auto service = make();
    configure(*service, 600s);
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleeping() == 1; }));
    clock.advance(599);
    QCoreApplication::processEvents();
    EXPECT_TRUE(service->isLoaded());
    clock.advance(1);
    ASSERT_TRUE(test::waitUntil([&] { return !service->isLoaded(); }));
    EXPECT_EQ(service->prefixesProcessed(), 1);
}

TEST_F(LanguageModelServiceTest, RequestRestartsTheIdleTime) {
    auto service = make();
    configure(*service, 600s);
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleeping() == 1; }));
    clock.advance(400);
    const int begun = clock.sleepsBegun();
    ASSERT_TRUE(test::await(service->complete(instructions, examples, "hi", 2)));
    // The completion's own timer, not the stopped one that may not have ended yet.
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleepsBegun() > begun && clock.sleeping() == 1; }));
    clock.advance(400);
    EXPECT_FALSE(test::waitUntil([&] { return !service->isLoaded(); }, 50ms));
    clock.advance(200);
    ASSERT_TRUE(test::waitUntil([&] { return !service->isLoaded(); }));
}

TEST_F(LanguageModelServiceTest, PinDefersTheIdleUnloadUntilItsRelease) {
    auto service = make();
    configure(*service, 600s);
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));
    auto pin = service->pin();
    EXPECT_TRUE(service->inUse());
    EXPECT_FALSE(service->unload());
    // The pin came after the timer started: the timer fires but the unload is refused.
    clock.advance(700);
    EXPECT_FALSE(test::waitUntil([&] { return !service->isLoaded(); }, 50ms));
    pin->release();
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleeping() == 1; }));
    EXPECT_FALSE(service->inUse());
    clock.advance(599);
    EXPECT_FALSE(test::waitUntil([&] { return !service->isLoaded(); }, 50ms));
    clock.advance(1);
    ASSERT_TRUE(test::waitUntil([&] { return !service->isLoaded(); }));
}

TEST_F(LanguageModelServiceTest, AnotherFolderUnloadsAtOnceOrAfterTheRunningCompletion) {
    const QString other = test::otherTinyModelFolder();
    auto service = make();
    configure(*service);
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));
    configure(*service, std::nullopt, other);
    EXPECT_FALSE(service->isLoaded());

    test::Gate gate;
    model->script = {idOf("So")};
    model->onToken = [&] { gate.wait(); };
    auto running = test::start(service->complete(instructions, examples, "so", 4));
    ASSERT_TRUE(test::waitUntil([&] { return gate.arrived() == 1; }));
    EXPECT_EQ(loads, 2);
    configure(*service, std::nullopt, folder);
    EXPECT_TRUE(service->isLoaded());
    EXPECT_FALSE(service->unload());
    service->clearCaches();
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return running.finished(); }));
    EXPECT_TRUE(running.value());
    EXPECT_FALSE(service->isLoaded());

    // Withdrawing the folder unloads too.
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));
    ASSERT_TRUE(test::finish(service->configure(std::nullopt, std::nullopt, counting())));
    EXPECT_FALSE(service->isLoaded());
}

TEST_F(LanguageModelServiceTest, UnloadDropsAnIdleModelAndItsPrefixes) {
    auto service = make();
    EXPECT_FALSE(service->unload());
    configure(*service);
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));
    EXPECT_TRUE(service->unload());
    EXPECT_FALSE(service->isLoaded());
    ASSERT_TRUE(test::await(service->prepare(instructions, examples)));
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(service->prefixesProcessed(), 2);
}

// ---- memory

std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * std::int64_t(sysconf(_SC_PAGESIZE));
}

TEST_F(LanguageModelServiceTest, UnloadGivesTheModelsMemoryBack) {
    tokenizer_test::ScratchFolder big;
    const std::int64_t bytes = test::writeLargeModel(big.path(), folder.toStdString());
    ASSERT_GT(bytes, 150'000'000);
    auto service = make(false);
    ASSERT_TRUE(
        test::finish(service->configure(QString::fromStdString(big.path().string()), std::nullopt, counting())));
    // A first round warms the allocator and the tokenizer's tables.
    ASSERT_TRUE(test::await(service->complete(instructions, examples, "hi", 2)));
    ASSERT_TRUE(service->unload());
    const std::int64_t before = residentBytes();
    ASSERT_TRUE(test::await(service->complete(instructions, examples, "hi", 2)));
    EXPECT_GT(residentBytes(), before + bytes / 2);
    ASSERT_TRUE(service->unload());
    // The worker threads' allocator arenas keep some 10–20 MB of their own whatever the model's
    // size: most of the model, not every byte, comes back.
    EXPECT_LT(residentBytes() - before, bytes / 5);
}

}  // namespace
}  // namespace quillora
