#include "speech/qwen_engine.h"

#include "audio/imported_audio_reader.h"
#include "kit/recognition/speech_presence.h"
#include "ml/safetensors.h"
#include "scripted_model.h"
#include "speech_test_audio.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/temp_folder.h"

#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using namespace quillora;
using quillora::test::ScriptedModel;
using quillora::test::TempFolder;

namespace {

using Result = std::expected<Recognition, SpeechError>;
using Done = std::expected<void, SpeechError>;

bool isBusy(const auto& result) {
    return !result && std::holds_alternative<EngineError>(result.error()) &&
           std::get<EngineError>(result.error()) == EngineError::busy;
}

template <typename T>
EngineError engineError(const std::expected<T, SpeechError>& result) {
    EXPECT_FALSE(result.has_value());
    if (result) return EngineError::busy;
    EXPECT_TRUE(std::holds_alternative<EngineError>(result.error())) << errorDescription(result.error()).toStdString();
    return std::holds_alternative<EngineError>(result.error()) ? std::get<EngineError>(result.error())
                                                               : EngineError::busy;
}

// Writes words that never end on their own and never repeat too closely, so each pass runs to its budget.
void neverEnding(ScriptedModel& model) {
    model.otherwise([](const QString& generated) {
        return ScriptedModel::Scores{{QStringLiteral(" w%1").arg(generated.size() % 7), 0.0f}};
    });
}

// An adapter that patches nothing: enough for the engine's bookkeeping on a model without linear leaves.
void writeEmptyAdapter(const QString& folder) {
    QDir().mkpath(folder);
    QFile config(folder + "/adapter_config.json");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"rank": 2, "scale": 1.0, "layers": []})");
    config.close();
    ASSERT_TRUE(ml::saveSafetensors((folder + "/adapters.safetensors").toStdString(), {}).has_value());
}

struct Engine {
    Engine() = default;
    explicit Engine(UptimeClock time) : clock(std::move(time)) {}
    explicit Engine(std::shared_ptr<ml::AudioFileReader> reader) : reader(std::move(reader)) {}

    std::optional<UptimeClock> clock;
    std::shared_ptr<ml::AudioFileReader> reader;
    GPULease lease;
    std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
    std::atomic<int> loads = 0;
    TempFolder folder;
    QwenEngine engine{lease, options()};

    QwenEngine::Options options() {
        QwenEngine::Options options;
        options.loader = [this](const QString&) -> std::expected<std::shared_ptr<SpeechModel>, SpeechError> {
            ++loads;
            return model;
        };
        options.readAhead = [](const QString&, std::stop_token) { return ModelResult<void>{}; };
        if (clock) options.clock = *clock;
        options.audioReader = reader;
        return options;
    }

    template <typename T>
    T await(QCoro::Task<T> task) {
        std::optional<T> result;
        EXPECT_TRUE(quillora::test::runTask(std::move(task), result).finished);
        return result ? std::move(*result) : T(std::unexpected(SpeechError(EngineError::busy)));
    }

    void load() { ASSERT_TRUE(await(engine.load(folder.path())).has_value()); }

    QString wav(const QString& name, const std::vector<float>& samples) {
        const QString path = folder.filePath(name);
        quillora::test::writeWav(path, samples);
        return path;
    }

    QString adapter(const QString& name = QStringLiteral("adapter")) {
        const QString path = folder.filePath(name);
        writeEmptyAdapter(path);
        return path;
    }
};

}  // namespace

TEST(QwenEngine, WarmupDecodesOneSecondOfSilenceInEnglishWithin64Tokens) {
    Engine e;
    e.load();
    neverEnding(*e.model);
    ASSERT_TRUE(e.await(e.engine.warmup()).has_value());
    ASSERT_EQ(e.model->prefills.size(), 1u);
    EXPECT_EQ(e.model->prefills.front(),
              e.model->prompt(ScriptedModel::audioTokenCount, {}, QStringLiteral("English")));
    // One prefill, then one pass per token but the last of the 64.
    EXPECT_EQ(e.model->forwards, 64);
}

TEST(QwenEngine, RequestsBeforeALoadAreRefusedAsNotLoaded) {
    Engine e;
    EXPECT_EQ(engineError(e.await(e.engine.warmup())), EngineError::notLoaded);
    EXPECT_EQ(engineError(e.await(e.engine.preview(quillora::test::tone(1), {}, {Language::english}, {}))),
              EngineError::notLoaded);
    EXPECT_EQ(engineError(e.await(e.engine.ensureLoaded({}))), EngineError::notLoaded);
    EXPECT_EQ(engineError(e.await(e.engine.attachAdapter(Language::armenian, e.adapter()))), EngineError::notLoaded);
}

TEST(QwenEngine, SilentRecordingGivesEmptyTextInTheFirstCandidateWithoutDecoding) {
    Engine e;
    e.load();
    const auto result = e.await(e.engine.transcribe(e.wav("silent.wav", quillora::test::silence(3)),
                                                    QStringLiteral("context"), {Language::german, Language::english}));
    ASSERT_TRUE(result.has_value()) << errorDescription(result.error()).toStdString();
    EXPECT_EQ(result->text, QString());
    EXPECT_EQ(result->language, Language::german);
    EXPECT_EQ(result->languageCertainty, 1.0);
    EXPECT_EQ(result->stats, DecodeStats{});
    EXPECT_EQ(e.model->forwards, 0);
}

TEST(QwenEngine, SilentRecordingWithoutCandidatesHasNoLanguage) {
    Engine e;
    e.load();
    EXPECT_EQ(engineError(e.await(e.engine.transcribe(e.wav("silent.wav", quillora::test::silence(1)), {}, {}))),
              EngineError::noLanguage);
}

TEST(QwenEngine, TranscribeRecognisesAFileAndReportsNoPartialText) {
    // A clock that stands still: the decode ends before the first update is due, however loaded
    // the machine is.
    const quillora::test::FakeClock time;
    Engine e(time.clock());
    e.load();
    e.model->on("", {{"Hello", 0}});
    QStringList updates;
    const auto result =
        e.await(e.engine.transcribeWithUpdates(e.wav("speech.wav", quillora::test::tone(2)), QStringLiteral("terms"),
                                               {Language::english}, [&](const QString& text) { updates << text; }));
    ASSERT_TRUE(result.has_value()) << errorDescription(result.error()).toStdString();
    EXPECT_EQ(result->text, QStringLiteral("Hello"));
    ASSERT_TRUE(result->stats.has_value());
    EXPECT_EQ(result->stats->tokens, 1);
    EXPECT_EQ(e.model->contexts.value(0), QStringLiteral("terms"));
    EXPECT_TRUE(updates.isEmpty());
}

TEST(QwenEngine, UnreadableFileIsReportedAndLeavesTheEngineFree) {
    Engine e;
    e.load();
    const auto result = e.await(e.engine.transcribe(e.folder.filePath("missing.wav"), {}, {Language::english}));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<SpeechFileError>(result.error()));
    EXPECT_FALSE(e.engine.inUse());
    EXPECT_TRUE(e.lease.tryAcquire());
    e.lease.release();
}

struct PreviewCase {
    std::size_t samples;
    bool decodes;
};

// Named by its length: the bytes of the padding would change the test's name from build to build.
void PrintTo(const PreviewCase& c, std::ostream* out) { *out << c.samples << " samples"; }

class QwenEnginePreview : public testing::TestWithParam<PreviewCase> {};

TEST_P(QwenEnginePreview, AcceptsSlicesOfAtMost15Seconds) {
    // A clock that stands still, so that no update falls due during the decode on a loaded machine.
    const quillora::test::FakeClock time;
    Engine e(time.clock());
    e.load();
    e.model->on("", {{"Hi", 0}});
    QStringList updates;
    std::vector<float> samples = quillora::test::tone(16);
    samples.resize(GetParam().samples);
    const auto result = e.await(
        e.engine.preview(std::move(samples), {}, {Language::english}, [&](const QString& text) { updates << text; }));
    if (!GetParam().decodes) {
        EXPECT_EQ(engineError(result), EngineError::emptyAudio);
        EXPECT_TRUE(updates.isEmpty());
        return;
    }
    ASSERT_TRUE(result.has_value()) << errorDescription(result.error()).toStdString();
    EXPECT_EQ(result->text, QStringLiteral("Hi"));
    EXPECT_FALSE(result->stats.has_value());
    // The final text once more after the decode, and nothing else at this speed.
    EXPECT_EQ(updates, QStringList{QStringLiteral("Hi")});
}

INSTANTIATE_TEST_SUITE_P(Lengths, QwenEnginePreview,
                         testing::Values(PreviewCase{240'000, true}, PreviewCase{240'001, false},
                                         PreviewCase{0, false}));

TEST(QwenEngine, SecondJobIsRefusedAsBusyWhileOneWaitsForTheLease) {
    Engine e;
    e.load();
    e.model->on("", {{"First", 0}});
    const QString file = e.wav("speech.wav", quillora::test::tone(1));
    ASSERT_TRUE(e.lease.tryAcquire());
    std::optional<Result> first, second, preview;
    std::optional<std::expected<QwenEngine::Loaded, SpeechError>> load;
    bool unloaded = true, inUse = false;
    // GCC 12 cannot keep an initializer list alive across a suspension: lists are made outside.
    const QList<Language> english{Language::english};
    const auto run = [&]() -> QCoro::Task<void> {
        auto pending = e.engine.transcribe(file, QString(), english);
        second = co_await e.engine.transcribe(file, QString(), english);
        preview = co_await e.engine.preview(quillora::test::tone(1), QString(), english, QwenEngine::OnUpdate());
        // Named: g++ 12 destroys a temporary inside co_await twice.
        const QString folder = e.folder.path();
        load = co_await e.engine.load(folder);
        unloaded = e.engine.unload();
        inUse = e.engine.inUse();
        e.lease.release();
        first = co_await std::move(pending);
    };
    ASSERT_TRUE(quillora::test::runTask(run()).finished);
    EXPECT_TRUE(isBusy(*second));
    EXPECT_TRUE(isBusy(*preview));
    EXPECT_TRUE(isBusy(*load));
    EXPECT_FALSE(unloaded);
    EXPECT_TRUE(inUse);
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->text, QStringLiteral("First"));
    EXPECT_FALSE(e.engine.inUse());
}

TEST(QwenEngine, PreviewIsBusyWhileAnyoneHoldsTheLease) {
    Engine e;
    e.load();
    ASSERT_TRUE(e.lease.tryAcquire());
    EXPECT_TRUE(isBusy(e.await(e.engine.preview(quillora::test::tone(1), {}, {Language::english}, {}))));
    e.lease.release();
    EXPECT_FALSE(e.engine.inUse());
    EXPECT_TRUE(e.await(e.engine.preview(quillora::test::tone(1), {}, {Language::english}, {})).has_value());
}

TEST(QwenEngine, RequestCancelledWhileWaitingForTheLeaseLeavesTheEngineFree) {
    Engine e;
    e.load();
    ASSERT_TRUE(e.lease.tryAcquire());
    std::stop_source stop;
    std::optional<Result> result;
    const QList<Language> english{Language::english};
    const QString file = e.wav("speech.wav", quillora::test::tone(1));
    const auto run = [&]() -> QCoro::Task<void> {
        auto pending = e.engine.transcribe(file, QString(), english, stop.get_token());
        QTimer::singleShot(20, [&] { stop.request_stop(); });
        result = co_await std::move(pending);
    };
    ASSERT_TRUE(quillora::test::runTask(run()).finished);
    ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(isCancellation(result->error()));
    EXPECT_FALSE(e.engine.inUse());
    e.lease.release();
    EXPECT_TRUE(e.await(e.engine.warmup()).has_value());
}

TEST(QwenEngine, LoadOnALoadedEngineRecordsTheFolderWithoutReloading) {
    Engine e;
    e.load();
    const auto again = e.await(e.engine.load(e.folder.filePath("other")));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->seconds, 0);
    EXPECT_EQ(e.loads, 1);
    ASSERT_TRUE(e.engine.unload());
    ASSERT_TRUE(e.await(e.engine.ensureLoaded({})).has_value());
    EXPECT_EQ(e.loads, 2);
}

TEST(QwenEngine, TwoCallersOfEnsureLoadedShareOneCheckAndOneLoad) {
    for (const bool checkFails : {false, true}) {
        SCOPED_TRACE(checkFails);
        Engine e;
        e.load();
        ASSERT_TRUE(e.engine.unload());
        int checks = 0;
        const QwenEngine::Check check = [&]() -> QCoro::Task<Done> {
            ++checks;
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(30);
            co_await timer;
            if (checkFails) co_return std::unexpected(SpeechError(ModelError(ModelDownloadError::changed())));
            co_return Done{};
        };
        std::optional<Done> a, b;
        bool inUse = false, unloaded = true;
        const auto run = [&]() -> QCoro::Task<void> {
            auto first = e.engine.ensureLoaded(check);
            inUse = e.engine.inUse();
            unloaded = e.engine.unload();
            auto second = e.engine.ensureLoaded(check);
            a = co_await std::move(first);
            b = co_await std::move(second);
        };
        ASSERT_TRUE(quillora::test::runTask(run()).finished);
        EXPECT_TRUE(inUse);
        EXPECT_FALSE(unloaded);
        EXPECT_EQ(checks, 1);
        EXPECT_EQ(e.loads, checkFails ? 1 : 2);
        EXPECT_EQ(a->has_value(), !checkFails);
        EXPECT_EQ(b->has_value(), !checkFails);
        EXPECT_EQ(e.engine.isLoaded(), !checkFails);
        EXPECT_FALSE(e.engine.inUse());
    }
}

TEST(QwenEngine, UnloadKeepsAPinnedModelAndDropsAnIdleOne) {
    Engine e;
    EXPECT_FALSE(e.engine.unload());
    e.load();
    auto pin = e.engine.pin();
    EXPECT_TRUE(e.engine.inUse());
    EXPECT_FALSE(e.engine.unload());
    e.engine.move(e.folder.filePath("update"));
    EXPECT_TRUE(e.engine.isLoaded());
    pin->release();
    EXPECT_FALSE(e.engine.inUse());
    EXPECT_TRUE(e.engine.unload());
    EXPECT_FALSE(e.engine.isLoaded());
}

TEST(QwenEngine, MoveDropsAnIdleModelOnlyForANewFolder) {
    Engine e;
    e.engine.move(e.folder.path());
    EXPECT_EQ(engineError(e.await(e.engine.ensureLoaded({}))), EngineError::notLoaded);
    e.load();
    e.engine.move(e.folder.path());
    EXPECT_TRUE(e.engine.isLoaded());
    e.engine.move(e.folder.filePath("update"));
    EXPECT_FALSE(e.engine.isLoaded());
}

TEST(QwenEngine, AdapterIsRecognisedByLanguageAndFolderAndForgottenOnRemoval) {
    Engine e;
    e.load();
    const QString folder = e.adapter();
    ASSERT_TRUE(e.await(e.engine.attachAdapter(Language::armenian, folder)).has_value());
    EXPECT_TRUE(e.engine.recognizes(Language::armenian, folder));
    EXPECT_FALSE(e.engine.recognizes(Language::english, folder));
    EXPECT_FALSE(e.engine.recognizes(Language::armenian, e.adapter(QStringLiteral("other"))));
    // Already attached: answered at once, even with the model unloaded.
    ASSERT_TRUE(e.engine.unload());
    EXPECT_TRUE(e.await(e.engine.attachAdapter(Language::armenian, folder)).has_value());
    e.engine.removeAdapter();
    EXPECT_FALSE(e.engine.recognizes(Language::armenian, folder));
}

TEST(QwenEngine, LoadKeepsTheModelWhenTheRecordedAdapterNoLongerAttaches) {
    Engine e;
    e.load();
    const QString folder = e.adapter();
    ASSERT_TRUE(e.await(e.engine.attachAdapter(Language::armenian, folder)).has_value());
    ASSERT_TRUE(e.engine.unload());
    QFile::remove(folder + "/adapter_config.json");
    const auto loaded = e.await(e.engine.load(e.folder.path()));
    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(loaded->adapterError.has_value());
    EXPECT_TRUE(std::holds_alternative<SpeechFileError>(*loaded->adapterError));
    EXPECT_TRUE(e.engine.isLoaded());
    EXPECT_FALSE(e.engine.recognizes(Language::armenian, folder));
    e.model->on("", {{"Hello", 0}});
    const auto result =
        e.await(e.engine.transcribe(e.wav("speech.wav", quillora::test::tone(1)), {}, {Language::english}));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, QStringLiteral("Hello"));
}

TEST(QwenEngine, AdapterLanguageAloneDropsTheContextAndDecodesInPartsOfAtMost20Seconds) {
    Engine e;
    e.load();
    e.model->on("", {{"Բարեւ", 0}});
    ASSERT_TRUE(e.await(e.engine.attachAdapter(Language::armenian, e.adapter())).has_value());
    const QString file = e.wav("long.wav", quillora::test::tone(50));

    const auto served = e.await(e.engine.transcribe(file, QStringLiteral("terms"), {Language::armenian}));
    ASSERT_TRUE(served.has_value()) << errorDescription(served.error()).toStdString();
    EXPECT_GE(e.model->prefills.size(), 3u);
    EXPECT_FALSE(e.model->contexts.contains(QStringLiteral("terms")));
    EXPECT_EQ(served->language, Language::armenian);

    e.model->prefills.clear();
    e.model->contexts.clear();
    // Enough words for 50 s that the whole-file text is not redone in parts.
    e.model->otherwise([](const QString& generated) {
        if (generated.size() >= 60) return ScriptedModel::Scores{{QStringLiteral("<end>"), 0.0f}};
        return ScriptedModel::Scores{{QStringLiteral(" w%1").arg(generated.size() % 7), 0.0f}};
    });
    e.model->on("", {{" w0", 0}});
    const auto other = e.await(e.engine.transcribe(file, QStringLiteral("terms"), {Language::english}));
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(e.model->prefills.size(), 1u);
    EXPECT_EQ(e.model->contexts.value(0), QStringLiteral("terms"));

    e.model->contexts.clear();
    std::vector<SpeechPart> parts;
    const QwenEngine::OnPart onPart = [&](SpeechPart part) -> QCoro::Task<void> {
        parts.push_back(std::move(part));
        co_return;
    };
    ASSERT_TRUE(e.await(e.engine.transcribeParts(file, {0, 60, QStringLiteral("terms"), {Language::armenian}}, onPart))
                    .has_value());
    ASSERT_GE(parts.size(), 3u);
    for (const auto& part : parts) EXPECT_LE(part.end() - part.start(), 20.0);
    EXPECT_FALSE(e.model->contexts.contains(QStringLiteral("terms")));
}

TEST(QwenEngine, PartsCountFromTheFileStartAndTheFirstSpokenPartSettlesTheLanguage) {
    Engine e;
    e.load();
    e.model->onChoice({{"<French>", 0}, {"<English>", -5}});
    e.model->on("", {{"Bonjour", 0}});
    // 2 s of silence, then tone and pauses, 30 s in all, cut into parts of at most 5 s.
    std::vector<float> samples = quillora::test::silence(2);
    const auto rest = quillora::test::bursts(28, 3, 1);
    samples.insert(samples.end(), rest.begin(), rest.end());
    const QString file = e.wav("parts.wav", samples);

    struct Case {
        std::int64_t start;
        std::int64_t firstAtLeast;
    };
    for (const Case c : {Case{16000, 16000}, Case{-5, 0}}) {
        SCOPED_TRACE(c.start);
        std::vector<SpeechPart> parts;
        const QwenEngine::OnPart onPart = [&](SpeechPart part) -> QCoro::Task<void> {
            parts.push_back(std::move(part));
            co_return;
        };
        const auto done =
            e.await(e.engine.transcribeParts(file, {c.start, 5, {}, {Language::english, Language::french}}, onPart));
        ASSERT_TRUE(done.has_value()) << errorDescription(done.error()).toStdString();
        ASSERT_GE(parts.size(), 5u);
        EXPECT_GE(parts.front().lower, c.firstAtLeast);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_LE(parts[i].upper - parts[i].lower, 5 * 16000);
            if (i > 0) {
                EXPECT_GE(parts[i].lower, parts[i - 1].upper);
            }
            EXPECT_EQ(parts[i].language, Language::french);
            EXPECT_EQ(parts[i].text, QStringLiteral("Bonjour"));
        }
    }
}

// The application's reader, noting how it is asked: whole, or the most samples of one piece.
class ReadingProbe final : public ml::AudioFileReader {
public:
    std::expected<std::vector<float>, std::string> read(const std::filesystem::path& file, int rate) override {
        ++wholeReads;
        return reader.read(file, rate);
    }
    std::expected<std::unique_ptr<ml::AudioStream>, std::string> open(const std::filesystem::path& file,
                                                                      int rate) override {
        auto stream = reader.open(file, rate);
        if (!stream) return stream;
        return std::make_unique<Pieces>(std::move(*stream), largest);
    }

    ImportedAudioReader reader;
    std::atomic<int> wholeReads = 0;
    std::atomic<std::size_t> largest = 0;

private:
    class Pieces final : public ml::AudioStream {
    public:
        Pieces(std::unique_ptr<ml::AudioStream> stream, std::atomic<std::size_t>& largest)
            : m_stream(std::move(stream)), m_largest(largest) {}
        std::int64_t size() const override { return m_stream->size(); }
        std::expected<std::size_t, std::string> read(std::int64_t offset, std::span<float> out) override {
            m_largest = std::max(m_largest.load(), out.size());
            return m_stream->read(offset, out);
        }

    private:
        std::unique_ptr<ml::AudioStream> m_stream;
        std::atomic<std::size_t>& m_largest;
    };
};

// A long recording is read from its file a minute at a time, never whole and never through the
// temporary folder, and is cut exactly as its samples read whole would be.
TEST(QwenEngine, PartsOfALongRecordingAreReadFromItsFileAPieceAtATime) {
    const auto probe = std::make_shared<ReadingProbe>();
    Engine e(probe);
    e.load();
    e.model->on("", {{"Hello", 0}});
    const QString file = e.wav("long.wav", quillora::test::bursts(600, 7, 1));
    const QByteArray temporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(e.folder.filePath("no-such-folder")));
    std::vector<SpeechPart> parts;
    const QwenEngine::OnPart onPart = [&](SpeechPart part) -> QCoro::Task<void> {
        parts.push_back(std::move(part));
        co_return;
    };
    constexpr std::int64_t start = 16000 * 7;
    const auto done = e.await(e.engine.transcribeParts(file, {start, 60, {}, {Language::english}}, onPart));
    if (temporary.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", temporary);
    ASSERT_TRUE(done.has_value()) << errorDescription(done.error()).toStdString();

    EXPECT_EQ(probe->wholeReads, 0);
    EXPECT_GT(probe->largest, 0u);
    EXPECT_LE(probe->largest, std::size_t(61 * 16000));
    auto whole = ImportedAudioReader().read(file.toStdString(), 16000);
    ASSERT_TRUE(whole) << whole.error();
    const auto expected =
        SpeechSegmentation::parts(std::span<const float>(*whole).subspan(std::size_t(start)), 16000, 60);
    ASSERT_GE(expected.size(), 9u);
    ASSERT_EQ(parts.size(), expected.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].lower, start + expected[i].lower);
        EXPECT_EQ(parts[i].upper, start + expected[i].upper);
        EXPECT_EQ(parts[i].text, QStringLiteral("Hello"));
    }
}

TEST(QwenEngine, PartsOfARecordingPastItsStartOrOfNoLengthAreRefusedOrEmpty) {
    Engine e;
    e.load();
    const QString file = e.wav("speech.wav", quillora::test::tone(2));
    int calls = 0;
    const QwenEngine::OnPart onPart = [&](SpeechPart) -> QCoro::Task<void> {
        ++calls;
        co_return;
    };
    EXPECT_TRUE(e.await(e.engine.transcribeParts(file, {16000 * 3, 60, {}, {Language::english}}, onPart)).has_value());
    EXPECT_EQ(calls, 0);
    const auto noLanguage = e.await(e.engine.transcribeParts(file, {0, 60, {}, {}}, onPart));
    EXPECT_EQ(engineError(noLanguage), EngineError::noLanguage);
    const auto nan = e.await(e.engine.transcribeParts(file, {0, std::nan(""), {}, {Language::english}}, onPart));
    ASSERT_FALSE(nan.has_value());
    EXPECT_TRUE(std::holds_alternative<SpeechRequestError>(nan.error()));
    // A part length far below one frame is raised to the least that still advances: the cutting
    // ends, and parts that short hold too few loud frames to be speech.
    EXPECT_TRUE(e.await(e.engine.transcribeParts(file, {0, 0.001, {}, {Language::english}}, onPart)).has_value());
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(e.engine.inUse());
}

TEST(QwenEngine, SparseWholeTextIsRedoneInPartsAndReplacedOnlyWhenNoLongerSparse) {
    for (const bool redoHasWords : {false, true}) {
        SCOPED_TRACE(redoHasWords);
        Engine e;
        e.load();
        // The whole pass hears one word in 50 s; the parts hear one word or twenty each.
        ScriptedModel& model = *e.model;
        model.otherwise([&model, redoHasWords](const QString& generated) {
            const bool whole = model.prefills.size() == 1;
            if (generated.isEmpty()) return ScriptedModel::Scores{{QStringLiteral("Hello"), 0.0f}};
            if (whole || !redoHasWords || generated.size() >= 60)
                return ScriptedModel::Scores{{QStringLiteral("<end>"), 0.0f}};
            return ScriptedModel::Scores{{QStringLiteral(" w%1").arg(generated.size() % 7), 0.0f}};
        });
        model.onChoice({{"<German>", 0}, {"<English>", -5}});
        const auto result = e.await(e.engine.transcribe(e.wav("long.wav", quillora::test::bursts(50, 9, 1)), {},
                                                        {Language::english, Language::german}));
        ASSERT_TRUE(result.has_value()) << errorDescription(result.error()).toStdString();
        ASSERT_GE(model.prefills.size(), 2u);
        // The redo runs in the language the whole pass found, with no choice left to make.
        for (std::size_t i = 1; i < model.prefills.size(); ++i)
            EXPECT_EQ(model.prefills[i], model.prompt(ScriptedModel::audioTokenCount, {}, QStringLiteral("German")));
        EXPECT_EQ(result->language, Language::german);
        if (!redoHasWords) {
            EXPECT_EQ(result->text, QStringLiteral("Hello"));
            EXPECT_EQ(result->stats->tokens, 1);
        } else {
            EXPECT_TRUE(result->text.startsWith(QStringLiteral("Hello w")));
            EXPECT_EQ(result->stats->tokens,
                      1 + std::int64_t(model.prefills.size() - 1) * 20);  // "Hello" and 19 words
            EXPECT_LT(result->languageCertainty, 1.0);
        }
    }
}

TEST(QwenEngine, PartialTextArrivesOnTheMainThreadAtMostEvery70MillisecondsBeforeTheResult) {
    Engine e;
    quillora::test::FakeClock clock;
    e.model->clock = &clock;
    e.model->stepSeconds = 0.03;
    QwenEngine::Options options = e.options();
    options.clock = clock.clock();
    QwenEngine engine(e.lease, options);
    ASSERT_TRUE(e.await(engine.load(e.folder.path())).has_value());
    e.model->otherwise([](const QString& generated) {
        if (generated.size() >= 30) return ScriptedModel::Scores{{QStringLiteral("<end>"), 0.0f}};
        return ScriptedModel::Scores{{QStringLiteral(" w%1").arg(generated.size() % 7), 0.0f}};
    });
    QStringList updates;
    bool onMainThread = true;
    const auto result = e.await(engine.transcribeWithUpdates(e.wav("speech.wav", quillora::test::tone(2)), {},
                                                             {Language::english}, [&](const QString& text) {
                                                                 onMainThread = onMainThread && isMainThread();
                                                                 updates << text;
                                                             }));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(onMainThread);
    // Ten tokens 30 ms apart: an update on every third token at most.
    ASSERT_GE(updates.size(), 2);
    EXPECT_LE(updates.size(), 4);
    for (qsizetype i = 1; i < updates.size(); ++i) EXPECT_TRUE(updates[i].startsWith(updates[i - 1]));
    EXPECT_TRUE(result->text.startsWith(updates.back().trimmed()));
}

// The newest preview of a recording drafts its final decode: with the decode's own tokens they are
// checked in a few passes; a preview that read otherwise, or of another start, context or language,
// leaves the decode's tokens, and in the last three its passes, as they are without one.
TEST(QwenEngine, TheNewestPreviewOfTheRecordingsStartDraftsItsFinalDecode) {
    Engine e;
    e.load();
    const QStringList words{"One", " two", " three", " four", " five", " six", " seven", " eight", " nine"};
    const auto script = [&](const QString& first) {
        QString generated;
        for (const QString& word : words) {
            e.model->on(generated, {{generated.isEmpty() ? first : word, 0}});
            generated += generated.isEmpty() ? first : word;
        }
    };
    script(words.first());
    const QString path = e.wav("speech.wav", quillora::test::tone(3));
    // The samples as the file gives them back, as the capture hands them to the preview.
    const auto samples = ImportedAudioReader().read(path.toStdString(), 16000);
    ASSERT_TRUE(samples.has_value());
    const std::vector<float> start(samples->begin(), samples->begin() + 32000);
    const std::vector<float> later(samples->begin() + 8017, samples->begin() + 40017);
    const QString context = QStringLiteral("terms");
    const QList<Language> english{Language::english};

    e.model->forwards = 0;
    const auto plain = e.await(e.engine.transcribe(path, context, english));
    ASSERT_TRUE(plain.has_value()) << errorDescription(plain.error()).toStdString();
    const int plainForwards = e.model->forwards;
    const std::vector<std::int32_t> plainHistory = e.model->lastHistory;
    ASSERT_EQ(plain->stats->tokens, words.size());

    struct Case {
        const char* name;
        std::vector<float> previewed;
        QString context;
        QList<Language> languages;
        QString firstWord;  // the preview's
        bool drafts;
    };
    const std::vector<Case> cases{
        {"its own tokens", start, context, english, words.first(), true},
        {"read otherwise", start, context, english, QStringLiteral("Zero"), false},
        {"not from the start", later, context, english, words.first(), false},
        {"another context", start, QStringLiteral("other"), english, words.first(), false},
        {"another language", start, context, {Language::english, Language::german}, words.first(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.firstWord);
        ASSERT_TRUE(e.await(e.engine.preview(c.previewed, c.context, c.languages, {})).has_value());
        script(words.first());
        e.model->forwards = 0;
        const auto drafted = e.await(e.engine.transcribe(path, context, english));
        ASSERT_TRUE(drafted.has_value()) << errorDescription(drafted.error()).toStdString();
        EXPECT_EQ(drafted->text, plain->text);
        EXPECT_EQ(drafted->stats->tokens, plain->stats->tokens);
        // The caches end holding what the plain loop's held: a wrong guess was taken back.
        EXPECT_EQ(e.model->lastHistory, plainHistory);
        if (c.drafts) {
            // The prefill and a few checking passes instead of a pass per token.
            EXPECT_LE(e.model->forwards, plainForwards / 2);
        } else if (c.firstWord == words.first()) {
            EXPECT_EQ(e.model->forwards, plainForwards);
        }
    }
}
