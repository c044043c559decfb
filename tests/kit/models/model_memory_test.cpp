/*
 * Exercises ModelMemory, which clears caches or unloads registered models when the system runs
 * short of memory, and the parser that turns Linux pressure readings into levels. FakeModel
 * answers the questions ModelMemory asks and counts what is done to it, while Gate replaces the
 * pause between retries, so no test sits through real seconds. A hook in the gate changes the
 * situation in the middle of a response, and the log lines then show which passes took place and
 * in what order.
 */
#include "kit/models/model_memory.h"

#include "kit/models/model_test_files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// A registered model whose answers the test sets.
struct FakeModel {
    QString name;
    bool loaded = true;
    bool inUse = false;
    bool refuses = false;
    int unloads = 0;
    int unloadedCalls = 0;
    int cacheClears = 0;

    // The callbacks capture this, so the fake must outlive the ModelMemory it is registered with
    // and must not move afterwards. The tests ensure this by declaring models before the memory
    // object or as fixture members.
    ModelMemory::Model model() {
        return {name,
                [this]() -> QCoro::Task<bool> { co_return loaded; },
                [this]() -> QCoro::Task<bool> { co_return inUse; },
                [this]() -> QCoro::Task<bool> {
                    // A refusal leaves loaded as true, so the model is still a candidate at the
                    // next attempt.
                    if (refuses) co_return false;
                    ++unloads;
                    loaded = false;
                    co_return true;
                },
                [this] { ++unloadedCalls; },
                [this]() -> QCoro::Task<void> {
                    ++cacheClears;
                    co_return;
                }};
    }
};

// Waits the test lets pass one at a time.
struct Gate {
    int waits = 0;
    std::function<void()> onWait;
    ModelMemory::Wait wait() {
        return [this](UptimeClock::Duration duration, std::stop_token stop) -> QCoro::Task<bool> {
            // The length of the pause is checked here because the gate returns at once and time
            // itself cannot show it.
            EXPECT_EQ(duration, UptimeClock::Duration(5.0));
            ++waits;
            // Calls a copy, since a hook may clear onWait while it is running, and that would
            // destroy the function being executed.
            if (auto hook = onWait) hook();
            // Read after the hook, so a hook that cancels the response makes this very wait report
            // false.
            co_return !stop.stop_requested();
        };
    }
};

class ModelMemoryTest : public ::testing::Test {
protected:
    std::unique_ptr<ModelMemory> make() {
        return std::make_unique<ModelMemory>([this] { ++sharedClears; }, gate.wait(),
                                             [this](const QString& line) { log << line; });
    }
    bool respond(ModelMemory& memory, MemoryPressure pressure) {
        return test::awaitDone(memory.respond(pressure), 10s);
    }
    Gate gate;
    int sharedClears = 0;
    QStringList log;
    FakeModel speech{"speech model"};
    FakeModel language{"language model"};
};

TEST_F(ModelMemoryTest, AWarningOnlyClearsCaches) {
    auto memory = make();
    memory->registerModel(speech.model());
    memory->registerModel(language.model());
    ASSERT_TRUE(respond(*memory, MemoryPressure::warning));
    EXPECT_EQ(speech.cacheClears, 1);
    EXPECT_EQ(language.cacheClears, 1);
    // The shared caches are cleared once per registered model, so two models give 2 and none gives
    // 0.
    EXPECT_EQ(sharedClears, 2);
    EXPECT_EQ(speech.unloads + language.unloads, 0);
    EXPECT_EQ(log, QStringList{"pressure=warning retry=false"});
}

TEST_F(ModelMemoryTest, CriticalPressureUnloadsIdleLoadedModels) {
    // A model that is not loaded has nothing to free, so it is passed over and does not cause a
    // retry.
    language.loaded = false;
    auto memory = make();
    memory->registerModel(speech.model());
    memory->registerModel(language.model());
    ASSERT_TRUE(respond(*memory, MemoryPressure::critical));
    EXPECT_EQ(speech.unloads, 1);
    EXPECT_EQ(speech.unloadedCalls, 1);
    EXPECT_EQ(language.unloads, 0);
    EXPECT_EQ(log, (QStringList{"speech model unloaded under memory pressure", "pressure=critical retry=false"}));
    EXPECT_EQ(gate.waits, 0);
}

TEST_F(ModelMemoryTest, AModelInUseOrRefusingIsRetriedEveryFiveSeconds) {
    for (bool refusing : {false, true}) {
        SCOPED_TRACE(refusing ? "refusing" : "in use");
        log.clear();
        gate.waits = 0;
        FakeModel model{"speech model"};
        (refusing ? model.refuses : model.inUse) = true;
        // Runs during the pause and removes the obstacle. The first pass therefore logs
        // retry=true, and the second unloads the model and logs retry=false.
        gate.onWait = [&] {
            model.inUse = false;
            model.refuses = false;
        };
        auto memory = make();
        memory->registerModel(model.model());
        ASSERT_TRUE(respond(*memory, MemoryPressure::critical));
        EXPECT_EQ(gate.waits, 1);
        EXPECT_EQ(model.unloads, 1);
        EXPECT_EQ(log, (QStringList{"pressure=critical retry=true", "speech model unloaded under memory pressure",
                                    "pressure=critical retry=false"}));
    }
}

TEST_F(ModelMemoryTest, NormalPressureDuringTheWaitCancelsTheRetry) {
    speech.inUse = true;
    auto memory = make();
    memory->registerModel(speech.model());
    // The model stays in use, so without relax() the passes would go on. The single log line shows
    // that no second pass followed the wait.
    gate.onWait = [&] { memory->relax(); };
    ASSERT_TRUE(respond(*memory, MemoryPressure::critical));
    EXPECT_EQ(gate.waits, 1);
    EXPECT_EQ(log, QStringList{"pressure=critical retry=true"});
}

TEST_F(ModelMemoryTest, ANewEventCancelsThePreviousResponse) {
    speech.inUse = true;
    auto memory = make();
    memory->registerModel(speech.model());
    QFuture<void> second;
    gate.onWait = [&] {
        // Cleared first so that a wait in the second response could not start a third one.
        gate.onWait = nullptr;
        speech.inUse = false;
        // Starting a response from inside the first one's wait cancels the first. The model is
        // idle by now, so the second unloads it, and the model is unloaded once and not twice.
        second = memory->respond(MemoryPressure::critical);
    };
    ASSERT_TRUE(respond(*memory, MemoryPressure::critical));
    ASSERT_TRUE(test::awaitDone(second, 10s));
    EXPECT_EQ(log, (QStringList{"pressure=critical retry=true", "speech model unloaded under memory pressure",
                                "pressure=critical retry=false"}));
}

TEST_F(ModelMemoryTest, WithNoModelsOnlyTheSummaryIsLogged) {
    auto memory = make();
    ASSERT_TRUE(respond(*memory, MemoryPressure::critical));
    EXPECT_EQ(log, QStringList{"pressure=critical retry=false"});
    EXPECT_EQ(sharedClears, 0);
}

TEST(PressureStall, ReadsTheKernelsFormatIntoLevels) {
    // The kernel reports shares of stalled time in percent. The rows are sample points and do not
    // fix the exact limits: 12.50 some with 2.00 full is a warning, 40.00 with 25.00 is critical.
    const struct {
        const char* text;
        std::optional<MemoryPressure> level;
    } cases[] = {
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
         std::nullopt},
        {"some avg10=12.50 avg60=1.00 avg300=0.00 total=5\nfull avg10=2.00 avg60=0.00 avg300=0.00 total=1\n",
         MemoryPressure::warning},
        {"some avg10=40.00 avg60=1.00 avg300=0.00 total=5\nfull avg10=25.00 avg60=0.00 avg300=0.00 total=1\n",
         MemoryPressure::critical},
    };
    for (const auto& c : cases) {
        const auto reading = parsePressureStall(c.text);
        ASSERT_TRUE(reading) << c.text;
        EXPECT_EQ(pressureLevel(*reading), c.level) << c.text;
    }
    EXPECT_FALSE(parsePressureStall("garbage"));
}

TEST(PressureStall, TheWatcherRespondsWhenTheLevelChanges) {
    test::TempFolder folder;
    const QString path = folder.filePath("memory");
    test::writeFile(path, "some avg10=50.00 avg60=0 avg300=0 total=9\nfull avg10=30.00 avg60=0 avg300=0 total=9\n");
    FakeModel model{"speech model"};
    QStringList log;
    // Declared after model and log, so it is destroyed before them and its callbacks do not
    // outlive what they refer to. The model is idle and goes in the first pass, so the wait can be
    // left empty.
    ModelMemory memory([] {}, {}, [&](const QString& line) { log << line; });
    memory.registerModel(model.model());
    // An ordinary file takes the place of the kernel's. It is critical from the start and is not
    // rewritten, so the first reading already counts as a change of level.
    memory.watchSystemPressure(path);
    EXPECT_TRUE(test::waitUntil([&] { return model.unloads == 1; }, 10s));
    EXPECT_TRUE(log.contains("speech model unloaded under memory pressure"));
}

}  // namespace
}  // namespace quillora
