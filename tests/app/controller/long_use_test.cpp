#include "app/capture/capture_model.h"
#include "controller_fixture.h"
#include "desktop/insertion/text_insertion.h"
#include "foundation/event_log.h"
#include "kit/dictation/dictation_status.h"
#include "kit/history/history_store.h"
#include "support/pulse_suite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillora {
namespace {

// What the process holds, from /proc.
struct Holdings {
    int descriptors = 0;
    int threads = 0;
    double residentMB = 0;

    static Holdings now() {
        Holdings holdings;
        holdings.descriptors =
            int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
        holdings.threads =
            int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
        holdings.residentMB = EventLog::footprintMB();
        return holdings;
    }
};

// Many dictations in a row through one controller: a private sound server's microphone hearing
// speech all along, the scripted engine, the paste onto the test display.
class LongUse : public test::WithSuitePulse<test::ControllerFixture> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WithSuitePulse::SetUp());
        speech.install(AppPaths::support());
        desktop.accessibility = true;
    }

    AppController& build() {
        AppController::Parts real = parts();
        real.paste.clock = UptimeClock();
        real.clock = UptimeClock();
        return readyWith(std::move(real), Opens::nowhere);
    }

    // One press, a third of a second of speech, the release, and the end of the paste.
    static ::testing::AssertionResult dictate(AppController& app) {
        app.dictationCommands().beginRecording();
        if (!QTest::qWaitFor([&] { return app.dictationModel().session().state() == DictationState::recording; },
                             10000))
            return ::testing::AssertionFailure()
                   << "not recording: " << app.dictationModel().presenter().message().toStdString();
        if (!QTest::qWaitFor([&] { return app.captureModel().recordedSeconds() >= 0.3; }, 10000))
            return ::testing::AssertionFailure() << "no audio arrives";
        app.dictationModel().finish();
        if (!QTest::qWaitFor([&] { return !app.dictationModel().busy() && !app.textInsertion().isRestoring(); }, 20000))
            return ::testing::AssertionFailure()
                   << "still busy: " << app.dictationModel().presenter().message().toStdString();
        return ::testing::AssertionSuccess();
    }
};

TEST_F(LongUse, TwoHundredDictationsKeepEveryEntryAndHoldNoMoreThanAfterWarmUp) {
    auto& app = build();
    // Speech all along: a sentence over and over, for longer than the dictations take.
    const auto sentence = test::PulseFixture::speech(QStringLiteral("One more note for the long run."));
    ASSERT_FALSE(sentence.empty());
    std::vector<std::int16_t> speech;
    while (double(speech.size()) / test::PulseFixture::speechRate < 600)
        speech.insert(speech.end(), sentence.begin(), sentence.end());
    auto feeding = pulse->feed(std::move(speech));

    constexpr int total = 200;
    constexpr int warmUp = 20;
    std::optional<Holdings> warm;
    for (int n = 0; n < total; ++n) {
        // A text of its own each time: one that repeats what was just said may be dropped as an echo.
        engine->recognition.text = QStringLiteral("note number %1").arg(n);
        ASSERT_TRUE(dictate(app)) << "dictation " << n;
        if (n + 1 == warmUp) warm = Holdings::now();
    }
    // Short-lived helpers (the thread pool, the sound server's stream) may still be winding down.
    QTest::qWait(200);
    const Holdings after = Holdings::now();
    EXPECT_LE(after.descriptors, warm->descriptors + 4) << warm->descriptors << " after warm-up";
    EXPECT_LE(after.threads, warm->threads + 4) << warm->threads << " after warm-up";
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's quarantine holds freed memory, so growth there says nothing about leaks.
    EXPECT_LT(after.residentMB - warm->residentMB, 20.0) << warm->residentMB << " MB after warm-up";
#endif

    HistoryStore* store = app.historyModel().store();
    ASSERT_TRUE(store);
    const auto entries = store->entries(1000, QString(), HistoryFilter::everything(), 0);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), std::size_t(total));
    // Each one ended (pasted, or left to copy where the scripted field isn't the one in front) and
    // kept its audio; none is left in progress.
    for (const auto& entry : *entries) {
        EXPECT_FALSE(DictationStatuses::inProgress(entry->state())) << entry->status().toStdString();
        EXPECT_GT(QFileInfo(store->audioURL(entry->id())).size(), 44) << "no audio for one entry";
    }

    // One event per dictation, and the log within its cap.
    app.events().flush();
    QFile log(app.events().file());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    int dictations = 0;
    while (!log.atEnd())
        dictations +=
            QJsonDocument::fromJson(log.readLine()).object().value(QStringLiteral("event")).toString() == u"dictation"
                ? 1
                : 0;
    EXPECT_EQ(dictations, total);
    EXPECT_LE(log.size(), EventLog::standardMaxBytes);
}

}  // namespace
}  // namespace quillora
