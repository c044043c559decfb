#include "audio/capture_receiver.h"
#include "audio/capture_writer.h"
#include "foundation/diagnostics.h"
#include "foundation/event_log.h"
#include "foundation/uuid_text.h"
#include "kit/history/history_store.h"
#include "support/crash_child.h"
#include "support/temp_folder.h"
#include "support/wav_probe.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;

constexpr auto rootVariable = "QUILLORA_CRASH_ROOT";

void say(const QString& line) {
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

// Feeds the capture path a tone in 30 ms slices at the pace of a microphone.
void capture(CaptureReceiver& receiver, double seconds, std::int64_t& position) {
    constexpr std::uint32_t slice = 480;
    std::vector<float> samples(slice);
    AudioBuffer buffer{1, slice * 4, samples.data()};
    const auto slices = std::int64_t(std::llround(seconds * receiver.rate() / slice));
    for (std::int64_t s = 0; s < slices; ++s) {
        for (std::uint32_t i = 0; i < slice; ++i)
            samples[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(position + i) / receiver.rate()));
        receiver.receive({double(position), 0, AudioTimeStamp::sampleTimeValid}, slice, {&buffer, 1});
        position += slice;
        std::this_thread::sleep_for(30ms);
    }
}

// The child: dictates, imports and deletes, in the order and with the saves the application makes,
// until it is killed. Each step is announced before it starts.
TEST(HistoryCrashChild, DISABLED_DictatesUntilKilled) {
    const QString root = qEnvironmentVariable(rootVariable);
    if (root.isEmpty()) GTEST_SKIP() << "run by HistoryCrash only";
    auto opened = HistoryStore::open(root);
    ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription().toStdString();
    HistoryStore& store = **opened;
    EventLog log(QDir(root).filePath(QStringLiteral("Logs")), Diagnostics::subsystem());
    std::mt19937 random(std::random_device{}());
    for (int n = 0;; ++n) {
        const QUuid id = newUuid();
        if (random() % 4 == 0) {
            // An import: converted beside the recordings under ".part", renamed once its entry exists.
            say(QStringLiteral("importing %1 %2").arg(n).arg(uuidText(id)));
            const QString part = store.audioURL(id) + QStringLiteral(".part");
            {
                auto file = RecordingFile::create(part);
                ASSERT_TRUE(file.has_value());
                std::vector<short> samples(16000, 1000);
                ASSERT_TRUE(file->write(std::span<const short>(samples)).has_value());
            }
            auto entry = store.create(id, HistoryKind::recording);
            ASSERT_TRUE(entry.has_value());
            (*entry)->setDuration(1.0);
            (*entry)->setState(DictationStatus::queued);
            ASSERT_TRUE(store.save().has_value());
            ASSERT_TRUE(QFile::rename(part, store.audioURL(id)));
            say(QStringLiteral("imported %1").arg(n));
            continue;
        }
        say(QStringLiteral("start %1 %2").arg(n).arg(uuidText(id)));
        auto entry = store.create(id, HistoryKind::dictation);
        ASSERT_TRUE(entry.has_value());
        log.beginWork({{QStringLiteral("id"), JsonValue(uuidText(id))}});
        say(QStringLiteral("capturing %1").arg(n));
        CaptureReceiver receiver(16000, 1, false);
        CaptureWriter::Options options;
        options.rate = receiver.rate();
        options.channels = 1;
        options.inbox = receiver.recordingInbox();
        options.path = store.audioURL(id);
        auto writer = CaptureWriter::create(options);
        ASSERT_TRUE(writer.has_value()) << writer.error().toStdString();
        std::int64_t position = 0;
        capture(receiver, 0.3 + 0.03 * double(random() % 10), position);
        auto finishing = (*writer)->finish();
        finishing.waitForFinished();
        const CaptureResult result = finishing.result();
        writer->reset();
        (*entry)->setDuration(result.duration);
        (*entry)->setState(DictationStatus::transcribing);
        ASSERT_TRUE(store.save().has_value());
        say(QStringLiteral("transcribing %1").arg(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        (*entry)->setTranscript(QStringLiteral("dictation %1").arg(n));
        (*entry)->setState(DictationStatus::inserting);
        ASSERT_TRUE(store.save().has_value());
        say(QStringLiteral("inserting %1").arg(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        (*entry)->setState(DictationStatus::pasteSent);
        ASSERT_TRUE(store.save().has_value());
        log.record(QStringLiteral("dictation"), {{QStringLiteral("outcome"), JsonValue(QStringLiteral("pasteSent"))}});
        log.endWork();
        say(QStringLiteral("saved %1").arg(n));

        if (n % 3 == 2) {
            auto oldest = store.entries(1, {}, HistoryFilter::everything(),
                                        std::max(0, *store.count(HistoryFilter::everything()) - 1));
            ASSERT_TRUE(oldest.has_value());
            if (oldest->empty()) continue;
            say(QStringLiteral("deleting %1 %2").arg(n).arg(uuidText(oldest->front()->id())));
            ASSERT_TRUE(store.remove(oldest->front()).has_value());
            say(QStringLiteral("deleted %1").arg(n));
        }
    }
}

// What a row held when the parent last looked.
struct Kept {
    QString status;
    QString transcript;
    double duration = 0;
    std::size_t frames = 0;
    bool hasAudio = false;

    friend bool operator==(const Kept&, const Kept&) = default;
};

std::ostream& operator<<(std::ostream& out, const Kept& kept) {
    return out << kept.status.toStdString() << " \"" << kept.transcript.toStdString() << "\" " << kept.duration
               << " s, " << kept.frames << " frames" << (kept.hasAudio ? "" : ", no audio");
}

// A recording as every reader sees it: sizes that end at the file's last whole frame.
void expectReadableToTheLastWholeFrame(const QString& path, const std::string& what) {
    const auto probe = test::WavProbe::read(path);
    const qint64 length = QFileInfo(path).size();
    // Killed between creating the file and writing its header: no frame reached it, and the repair
    // leaves a file it can't read as it is.
    if (length == 0) return;
    ASSERT_GE(length, 44) << what;
    EXPECT_EQ(probe.rate, 16000) << what;
    EXPECT_EQ(probe.word(40), std::uint32_t((length - 44) / 2 * 2)) << what;
    EXPECT_EQ(probe.word(4), probe.word(40) + 36) << what;
    EXPECT_EQ(probe.samples.size(), std::size_t((length - 44) / 2)) << what;
}

QStringList strayFiles(const QString& root, const std::set<QString>& ids) {
    QStringList stray;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    static const QSet<QString> allowed{QStringLiteral("History.store"), QStringLiteral("History.store-wal"),
                                       QStringLiteral("History.store-shm"), QStringLiteral("Logs/events.jsonl"),
                                       QStringLiteral("Logs/in-progress.json")};
    while (it.hasNext()) {
        const QString name = QDir(root).relativeFilePath(it.next());
        if (allowed.contains(name)) continue;
        if (name.startsWith(u"Audio/") && name.endsWith(u".wav") && ids.contains(name.mid(6, 36))) continue;
        stray << name;
    }
    return stray;
}

TEST(HistoryCrash, KilledAtAnyStepOfADictationNothingEarlierIsLostAndTheRestIsEnded) {
    const std::uint32_t seed = test::crashSeed("HistoryCrash");
    std::mt19937 random(seed);
    test::TempFolder folder;
    const QString root = folder.filePath(QStringLiteral("Quillora"));
    QProcessEnvironment environment;
    environment.insert(QLatin1String(rootVariable), root);
    const QStringList steps{QStringLiteral("start"),     QStringLiteral("capturing"), QStringLiteral("transcribing"),
                            QStringLiteral("inserting"), QStringLiteral("saved"),     QStringLiteral("deleting"),
                            QStringLiteral("importing")};

    std::map<QString, Kept> kept;
    const int runs = test::crashRuns(12, 50);
    for (int run = 0; run < runs; ++run) {
        // Kill at a chosen step of one of the next dictations, a random moment after it began.
        const QString step = steps[int(random() % std::uint32_t(steps.size()))];
        const int skip = int(random() % 3);
        const auto delay = std::chrono::milliseconds(random() % 60);
        SCOPED_TRACE(QStringLiteral("run %1: seed %2, killed %3 ms into the %4th \"%5\"")
                         .arg(run)
                         .arg(seed)
                         .arg(delay.count())
                         .arg(skip + 1)
                         .arg(step)
                         .toStdString());
        std::map<QString, QString> began;  // id → what it was ("start", "importing", "deleting")
        std::set<QString> deleted;
        std::set<QString> finished;
        {
            test::CrashChild child(QStringLiteral("HistoryCrashChild.DISABLED_DictatesUntilKilled"), environment);
            int seen = 0;
            const auto line =
                child.waitFor([&](const QString& text) { return text.startsWith(step + u' ') && seen++ == skip; }, 60s);
            if (line) std::this_thread::sleep_for(delay);
            ASSERT_TRUE(child.kill()) << "the child ended by itself: " << child.errors().toStdString();
            QString current;
            for (const QString& text : child.lines()) {
                const QStringList words = text.split(u' ');
                if (words.size() == 3 &&
                    (words[0] == u"start" || words[0] == u"importing" || words[0] == u"deleting")) {
                    current = words[2];
                    began[current] = words[0];
                } else if (words.size() == 2 && (words[0] == u"saved" || words[0] == u"imported")) {
                    finished.insert(current);
                } else if (words.size() == 2 && words[0] == u"deleted") {
                    deleted.insert(current);
                }
            }
            ASSERT_TRUE(line.has_value()) << "no \"" << step.toStdString() << "\" came";
        }

        auto opened = HistoryStore::open(root);
        ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription().toStdString();
        HistoryStore& store = **opened;
        auto rows = store.entries(100000, {}, HistoryFilter::everything(), 0);
        ASSERT_TRUE(rows.has_value());
        std::map<QString, Kept> now;
        for (const auto& row : *rows) {
            const QString id = uuidText(row->id());
            Kept value{row->status(), row->transcript(), row->duration(), 0, store.hasAudio(row->id())};
            if (value.hasAudio) {
                expectReadableToTheLastWholeFrame(store.audioURL(row->id()), id.toStdString());
                value.frames = test::WavProbe::read(store.audioURL(row->id())).samples.size();
            }
            now[id] = value;
        }
        for (const auto& [id, before] : kept) {
            const bool gone = !now.contains(id);
            if (deleted.contains(id)) {
                EXPECT_TRUE(gone) << id.toStdString() << " was deleted";
            } else if (began.contains(id)) {
                // A deletion the kill cut short is finished at opening, or never began.
                EXPECT_TRUE(gone || now[id] == before) << id.toStdString();
            } else {
                EXPECT_FALSE(gone) << id.toStdString() << " was lost";
                if (!gone) {
                    EXPECT_EQ(now[id], before) << id.toStdString();
                }
            }
        }
        for (const auto& [id, value] : now) {
            if (kept.contains(id)) continue;
            ASSERT_TRUE(began.contains(id)) << "a row nobody made: " << id.toStdString();
            if (began[id] == u"importing") {
                EXPECT_EQ(value.status, u"queued") << id.toStdString();
                if (finished.contains(id)) {
                    EXPECT_TRUE(value.hasAudio) << id.toStdString();
                }
            } else if (finished.contains(id)) {
                EXPECT_EQ(value.status, u"pasteSent") << id.toStdString();
                EXPECT_TRUE(value.hasAudio) << id.toStdString();
                EXPECT_NEAR(double(value.frames) / 16000, value.duration, 0.01) << id.toStdString();
            } else {
                // The dictation the kill cut short: ended, or complete when only its report was lost.
                EXPECT_TRUE(value.status == u"interrupted" || value.status == u"pasteSent") << value;
                if (value.status == u"interrupted") {
                    auto row = store.entry(QUuid::fromString(id));
                    ASSERT_TRUE(row.has_value() && *row);
                    EXPECT_TRUE((*row)->detail().contains(u"interrupted")) << (*row)->detail().toStdString();
                }
            }
        }
        std::set<QString> ids;
        for (const auto& [id, value] : now) ids.insert(id);
        EXPECT_EQ(strayFiles(root, ids), QStringList());
        if (::testing::Test::HasFailure()) return;
        kept = now;
    }
    EXPECT_FALSE(kept.empty());
}

}  // namespace
}  // namespace quillora
