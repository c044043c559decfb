#include "foundation/uuid_text.h"
#include "history_test_support.h"
#include "kit/history/history_store.h"
#include "kit/history/wav_repair.h"
#include "support/mutations.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sndfile.h>

namespace quillora {
namespace {

using test::TempFolder;

void put32(QByteArray& bytes, int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char(v >> (8 * i) & 0xff);
}

// The 16 kHz mono 16-bit recording format with `extra` chunk bytes before the data, its sizes left at 0
// as a writer that never finished leaves them.
QByteArray unfinishedWav(int sampleBytes, int extra = 0, std::uint16_t align = 2) {
    QByteArray wav("RIFF\0\0\0\0WAVEfmt ", 16);
    QByteArray fmt(20, '\0');
    put32(fmt, 0, 16);
    fmt[4] = 1;             // PCM
    fmt[6] = 1;             // mono
    put32(fmt, 8, 16000);   // sample rate
    put32(fmt, 12, 32000);  // byte rate
    fmt[16] = char(align);  // block alignment
    fmt[18] = 16;           // bits per sample
    wav += fmt.mid(0, 4) + fmt.mid(4);
    if (extra > 0) {
        QByteArray chunk("LIST", 4);
        chunk += QByteArray(4, '\0');
        put32(chunk, 4, std::uint32_t(extra));
        chunk += QByteArray(extra + extra % 2, 'l');
        wav += chunk;
    }
    wav += QByteArray("data\0\0\0\0", 8);
    for (int i = 0; i < sampleBytes; ++i) wav += char(i * 7);
    return wav;
}

std::uint32_t get32(const QByteArray& bytes, int at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::uint8_t(bytes[at + i])) << (8 * i);
    return v;
}

TEST(WAVRepair, SizesFollowTheWholeFramesOfTheFile) {
    struct Case {
        const char* name;
        QByteArray header;
        std::uint64_t length;
        std::optional<std::vector<WAVRepair::Field>> expected;
    };
    const QByteArray plain = unfinishedWav(0);
    const QByteArray listed = unfinishedWav(0, 5);  // an odd chunk with its pad byte
    const Case cases[] = {
        {"44-byte header, odd length", plain, 44 + 1001, std::vector<WAVRepair::Field>{{4, 36 + 1000}, {40, 1000}}},
        {"chunk before data", listed, std::uint64_t(listed.size()) + 10,
         std::vector<WAVRepair::Field>{{4, std::uint32_t(listed.size()) + 10 - 8}, {listed.size() - 4, 10}}},
        {"block alignment 0 counts bytes", unfinishedWav(0, 0, 0), 44 + 7,
         std::vector<WAVRepair::Field>{{4, 36 + 7}, {40, 7}}},
        {"shorter than its header", plain, 40, std::nullopt},
        {"no WAVE", QByteArray("RIFF\0\0\0\0WAVX", 12) + plain.mid(12), 100, std::nullopt},
        {"header under 20 bytes", plain.left(16), 100, std::nullopt},
        {"no data chunk in the header", plain.left(36), 100000, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(WAVRepair::sizes(c.header, c.length), c.expected) << c.name;

    QByteArray far = unfinishedWav(0, 20000);
    EXPECT_EQ(WAVRepair::sizes(far.left(16384), std::uint64_t(far.size())), std::nullopt) << "data beyond 16 KiB";
}

// Recordings left by a crash, or any file put in the audio folder: mending damaged headers leaves
// a file that decodes, or leaves it alone.
TEST(WAVRepair, DamagedHeadersAreMendedOrLeftAlone) {
    TempFolder folder;
    const QString path = folder.filePath(QStringLiteral("damaged.wav"));
    const std::string fixture = unfinishedWav(3201, 9).toStdString();
    const test::Mutate mutate = [](test::Mutator& m, const std::string& wav) {
        // Mostly the header and the first chunk, where the sizes and formats are.
        return m.below(4) == 0 ? m.bytes(wav) : m.bytes(wav.substr(0, 80)) + wav.substr(80);
    };
    test::forEachMutation(
        fixture, mutate,
        [&](const std::string& bytes) {
            test::writeFile(path, QByteArray::fromStdString(bytes));
            (void)WAVRepair::sizes(QByteArray::fromStdString(bytes), std::uint64_t(bytes.size()));
            if (!WAVRepair::repair(path)) return;
            SF_INFO info{};
            if (SNDFILE* file = sf_open(path.toUtf8().constData(), SFM_READ, &info)) {
                std::vector<float> frames(std::size_t(std::max(1, info.channels)) * 256);
                while (sf_readf_float(file, frames.data(), 256) > 0) {
                }
                sf_close(file);
            }
        },
        test::mutationCount(400));
}

TEST(WAVRepair, MendsAFileCutShortSoItDecodesToItsLastWholeFrame) {
    TempFolder folder;
    const QString path = folder.filePath(QStringLiteral("cut.wav"));
    test::writeFile(path, unfinishedWav(3201));  // 1600 frames and half of one more
    EXPECT_TRUE(WAVRepair::repair(path));
    const QByteArray mended = test::readFile(path);
    EXPECT_EQ(get32(mended, 4), std::uint32_t(mended.size() - 1 - 8));
    EXPECT_EQ(get32(mended, 40), 3200u);

    SF_INFO info{};
    SNDFILE* file = sf_open(path.toUtf8().constData(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 1600);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    sf_close(file);

    EXPECT_FALSE(WAVRepair::repair(path)) << "correct sizes are not written again";
    EXPECT_FALSE(WAVRepair::repair(folder.filePath(QStringLiteral("missing.wav"))));
}

class HistoryRecoveryTest : public ::testing::Test {
protected:
    std::unique_ptr<HistoryStore> open() {
        auto opened = HistoryStore::open(folder.path());
        EXPECT_TRUE(opened.has_value());
        return opened ? std::move(*opened) : nullptr;
    }
    QString audio(const QString& name) const { return folder.filePath(QStringLiteral("Audio/") + name); }
    TempFolder folder;
};

TEST_F(HistoryRecoveryTest, EndsEntriesLeftInProgress) {
    struct Case {
        HistoryKind kind;
        DictationStatus before;
        DictationStatus after;
        bool noted;
    };
    const Case cases[] = {
        {HistoryKind::dictation, DictationStatus::recording, DictationStatus::interrupted, true},
        {HistoryKind::dictation, DictationStatus::transcribing, DictationStatus::interrupted, true},
        {HistoryKind::dictation, DictationStatus::inserting, DictationStatus::interrupted, true},
        {HistoryKind::recording, DictationStatus::recording, DictationStatus::queued, true},
        {HistoryKind::recording, DictationStatus::transcribing, DictationStatus::queued, true},
        {HistoryKind::recording, DictationStatus::inserting, DictationStatus::interrupted, true},
        {HistoryKind::recording, DictationStatus::queued, DictationStatus::queued, false},
        {HistoryKind::dictation, DictationStatus::pasteSent, DictationStatus::pasteSent, false},
    };
    std::vector<QUuid> ids;
    {
        auto store = open();
        for (const auto& c : cases) {
            auto entry = *store->create(QUuid::createUuid(), c.kind);
            entry->setState(c.before);
            ids.push_back(entry->id());
            test::writeFile(store->audioURL(entry->id()), unfinishedWav(101));
        }
        ASSERT_TRUE(store->save().has_value());
    }
    auto store = open();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& c = cases[i];
        auto entry = *store->entry(ids[i]);
        EXPECT_EQ(entry->state(), c.after) << i;
        EXPECT_EQ(entry->note().has_value(), c.noted) << i;
        if (c.noted) {
            EXPECT_EQ(*entry->note(), DictationNote(DictationNote::Reason::Kind::interrupted));
        }
        // Only a recording cut short while recording has its header mended.
        const QByteArray wav = test::readFile(store->audioURL(ids[i]));
        EXPECT_EQ(get32(wav, 40), c.before == DictationStatus::recording ? 100u : 0u) << i;
        // Its length is written at its end, so it carries what its mended file holds: 50 frames at 16 kHz.
        EXPECT_DOUBLE_EQ(entry->duration(), c.before == DictationStatus::recording ? 50.0 / 16000 : 0) << i;
    }
}

TEST_F(HistoryRecoveryTest, FinishesDeletionsAndGivesOrphanedRecordingsAnEntry) {
    QUuid withFile, withoutFile, existing;
    {
        auto store = open();
        auto a = *store->create(QUuid::createUuid(), HistoryKind::dictation);
        auto b = *store->create(QUuid::createUuid(), HistoryKind::dictation);
        auto c = *store->create(QUuid::createUuid(), HistoryKind::dictation);
        a->setState(DictationStatus::deleting);
        b->setState(DictationStatus::deleting);
        c->setState(DictationStatus::pasteSent);
        ASSERT_TRUE(store->save().has_value());
        withFile = a->id();
        withoutFile = b->id();
        existing = c->id();
        test::writeFile(store->audioURL(withFile), "RIFF");
    }
    const QUuid orphan = QUuid::createUuid();
    const QString lowerOrphan = uuidText(orphan).toLower() + QStringLiteral(".wav");
    test::writeFile(audio(lowerOrphan), unfinishedWav(10));
    // An import stopped between moving its file in and saving its entry leaves its note beside it.
    const QUuid imported = QUuid::createUuid();
    test::writeFile(audio(uuidText(imported) + QStringLiteral(".wav")), unfinishedWav(64000));
    test::writeFile(audio(uuidText(imported) + QStringLiteral(".import")), "Team call.mp4\n");
    const QDateTime longAgo(QDate(2024, 3, 5), QTime(9, 30));
    for (const QString& name : {lowerOrphan, uuidText(imported) + QStringLiteral(".wav")}) {
        QFile file(audio(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    const auto fileDate = [&](const QString& name) {
        const QFileInfo info(audio(name));
        return info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    };
    const QDateTime orphanDate = fileDate(lowerOrphan);
    const QDateTime importedDate = fileDate(uuidText(imported) + QStringLiteral(".wav"));
    test::writeFile(audio(uuidText(existing).toLower() + QStringLiteral(".wav")), unfinishedWav(10));
    test::writeFile(audio(QStringLiteral("not-a-uuid.wav")), "x");
    const QString partial = uuidText(QUuid::createUuid()) + QStringLiteral(".wav.part");
    test::writeFile(audio(partial), "x");
    test::writeFile(audio(QStringLiteral("Song.wav.part")), "the user's");
    test::writeFile(audio(QStringLiteral("notes.txt")), "x");

    auto store = open();
    EXPECT_EQ(*store->entry(withFile), nullptr);
    EXPECT_EQ(*store->entry(withoutFile), nullptr);
    EXPECT_FALSE(store->hasAudio(withFile));
    EXPECT_EQ(*store->count(HistoryFilter::everything()), 3);

    auto recovered = *store->entry(orphan);
    ASSERT_NE(recovered, nullptr);
    EXPECT_EQ(recovered->state(), DictationStatus::interrupted);
    EXPECT_EQ(recovered->note(), DictationNote(DictationNote::Reason::Kind::recovered));
    EXPECT_EQ(recovered->transcript(), QString());
    EXPECT_DOUBLE_EQ(recovered->duration(), 5.0 / 16000);
    EXPECT_EQ(recovered->recordKind(), HistoryKind::dictation);
    // The store keeps seconds as a double: a millisecond either way is its rounding.
    EXPECT_NEAR(double(recovered->timestamp().toMSecsSinceEpoch()), double(orphanDate.toMSecsSinceEpoch()), 1);

    auto recording = *store->entry(imported);
    ASSERT_NE(recording, nullptr);
    EXPECT_EQ(recording->recordKind(), HistoryKind::recording);
    EXPECT_EQ(recording->state(), DictationStatus::interrupted);
    EXPECT_EQ(recording->note(), DictationNote(DictationNote::Reason::Kind::recovered));
    EXPECT_DOUBLE_EQ(recording->duration(), 2.0);
    EXPECT_EQ(recording->title(), QStringLiteral("Team call"));
    EXPECT_EQ(recording->importedName(), QStringLiteral("Team call.mp4"));
    EXPECT_NEAR(double(recording->timestamp().toMSecsSinceEpoch()), double(importedDate.toMSecsSinceEpoch()), 1);
    // Recordings are found by the upper-case id, so a lower-case name is brought to it.
    EXPECT_TRUE(store->hasAudio(orphan));
    EXPECT_TRUE(store->hasAudio(existing));
    EXPECT_EQ(get32(test::readFile(store->audioURL(orphan)), 40), 10u);

    const QStringList left = QDir(store->audioDirectory()).entryList(QDir::Files, QDir::Name);
    EXPECT_TRUE(left.contains(QStringLiteral("not-a-uuid.wav")));
    EXPECT_TRUE(left.contains(QStringLiteral("notes.txt")));
    EXPECT_FALSE(left.contains(partial));
    EXPECT_TRUE(left.contains(QStringLiteral("Song.wav.part")));
    EXPECT_FALSE(left.contains(lowerOrphan));
}

TEST_F(HistoryRecoveryTest, NeverRepairsARecordingThroughALink) {
    TempFolder outside;
    const QByteArray unfinished = unfinishedWav(10);
    const QString target = outside.filePath(QStringLiteral("elsewhere.wav"));
    test::writeFile(target, unfinished);
    QUuid cutShort;
    {
        auto store = open();
        auto entry = *store->create(QUuid::createUuid(), HistoryKind::dictation);
        entry->setState(DictationStatus::recording);
        ASSERT_TRUE(store->save().has_value());
        cutShort = entry->id();
        ASSERT_TRUE(QFile::link(target, store->audioURL(cutShort)));
    }
    const QUuid linked = QUuid::createUuid();
    ASSERT_TRUE(QFile::link(target, audio(uuidText(linked) + QStringLiteral(".wav"))));

    auto store = open();
    EXPECT_EQ(test::readFile(target), unfinished);
    EXPECT_EQ(*store->entry(linked), nullptr);
    EXPECT_EQ((*store->entry(cutShort))->state(), DictationStatus::interrupted);
    EXPECT_FALSE(WAVRepair::repair(store->audioURL(cutShort)));
    EXPECT_EQ(test::readFile(target), unfinished);
}

}  // namespace
}  // namespace quillora
