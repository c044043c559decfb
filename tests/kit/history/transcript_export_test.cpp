#include "kit/history/transcript_export.h"

#include "history_test_support.h"
#include "kit/history/history_export.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::TempFolder;
using TranscriptExport::Document;

struct Cue {
    double start = 0;
    double end = 0;
    QStringList lines;
    friend bool operator==(const Cue&, const Cue&) = default;
};

double cueSeconds(const QString& text) {
    static const QRegularExpression time(QStringLiteral("^(\\d+):(\\d{2}):(\\d{2})[.,](\\d{3})$"));
    const auto m = time.match(text);
    EXPECT_TRUE(m.hasMatch()) << text.toStdString();
    return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble() +
           m.captured(4).toDouble() / 1000;
}

// Reads cues as a subtitle player does: blocks separated by blank lines, an optional number line,
// a timing line, then the payload up to the next blank line.
std::vector<Cue> parseCues(const QString& text, bool vtt) {
    QStringList blocks = text.split(QStringLiteral("\n\n"));
    if (vtt) {
        EXPECT_EQ(blocks.front(), QStringLiteral("WEBVTT"));
        blocks.removeFirst();
    }
    std::vector<Cue> cues;
    int expectedNumber = 1;
    for (QString block : blocks) {
        if (block.endsWith(u'\n')) block.chop(1);
        if (block.isEmpty()) continue;
        QStringList lines = block.split(u'\n');
        if (!vtt) {
            EXPECT_EQ(lines.takeFirst().toInt(), expectedNumber++);
        }
        const QStringList timing = lines.takeFirst().split(QStringLiteral(" --> "));
        EXPECT_EQ(timing.size(), 2);
        cues.push_back({cueSeconds(timing.value(0)), cueSeconds(timing.value(1)), lines});
    }
    return cues;
}

QString jq(const QString& filter, const QString& file) {
    QProcess process;
    process.start(QStringLiteral("jq"), {QStringLiteral("-r"), filter, file});
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

Document recording() {
    Document d;
    d.id = QUuid::fromString(QStringLiteral("0F8E2A5C-1B2D-4E6F-8A9B-0C1D2E3F4A5B"));
    d.kind = HistoryKind::recording;
    d.title = QStringLiteral("Team sync");
    d.timestamp = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 30), Qt::UTC);
    d.duration = 59.5;
    d.language = QStringLiteral("de");
    d.status = QStringLiteral("transcribed");
    d.detail = QString();
    d.source = QStringLiteral("file");
    d.importedName = QStringLiteral("sync/2024.m4a");
    d.transcript = QStringLiteral("Hallo zusammen. Weiter geht’s.");
    d.segments = {
        {0, 58.42, QStringLiteral("Hallo zusammen."), QStringLiteral("de"), std::nullopt},
        {58.42, 58.9, QString(), std::nullopt, std::nullopt},
        {3725.0004, 3726.0005, QStringLiteral("Weiter\n\ngeht’s."), std::nullopt, QStringLiteral("Ana")},
    };
    return d;
}

TEST(TranscriptExport, RendersTextAndCuesThatParseBack) {
    const Document d = recording();
    EXPECT_EQ(TranscriptExport::text(d), QStringLiteral("Hallo zusammen.\n\nAna: Weiter\n\ngeht’s."));
    const QString srt = QString::fromUtf8(*TranscriptExport::render(d, ExportFormat::srt));
    EXPECT_EQ(srt, QStringLiteral("1\n00:00:00,000 --> 00:00:58,420\nHallo zusammen.\n\n"
                                  "2\n01:02:05,000 --> 01:02:06,001\nAna: Weiter\ngeht’s.\n"));
    const QString vtt = QString::fromUtf8(*TranscriptExport::render(d, ExportFormat::vtt));
    EXPECT_EQ(vtt, QStringLiteral("WEBVTT\n\n00:00:00.000 --> 00:00:58.420\nHallo zusammen.\n\n"
                                  "01:02:05.000 --> 01:02:06.001\nAna: Weiter\ngeht’s.\n"));
    const std::vector<Cue> expected{{0, 58.42, {QStringLiteral("Hallo zusammen.")}},
                                    {3725, 3726.001, {QStringLiteral("Ana: Weiter"), QStringLiteral("geht’s.")}}};
    for (const auto& cues : {parseCues(srt, false), parseCues(vtt, true)}) {
        ASSERT_EQ(cues.size(), expected.size());
        for (std::size_t i = 0; i < cues.size(); ++i) {
            EXPECT_NEAR(cues[i].start, expected[i].start, 1e-9);
            EXPECT_NEAR(cues[i].end, expected[i].end, 1e-9);
            EXPECT_EQ(cues[i].lines, expected[i].lines);
        }
    }
}

// What FFmpeg's subtitle demuxer reads from a file, written back out as SRT.
QString readByFfmpeg(const QString& file) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                                             file, QStringLiteral("-f"), QStringLiteral("srt"), QStringLiteral("-")});
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

TEST(TranscriptExport, EveryPartComesBackThroughFfmpegAsOneCueWithItsText) {
    const QStringList texts{
        QStringLiteral("Call me at\n12\n00:00:05,000 --> 00:00:09,000\nnot a cue"),
        QStringLiteral("a --> b ---> c"),
        QStringLiteral("Tom & Jerry: 3 < 4 > 2, &amp; stays"),
        QStringLiteral("12"),
    };
    Document d = recording();
    d.segments.clear();
    for (int i = 0; i < texts.size(); ++i)
        d.segments.push_back({i * 2.0, i * 2.0 + 1.5, texts[i], std::nullopt, std::nullopt});
    TempFolder folder;
    for (const ExportFormat format : {ExportFormat::srt, ExportFormat::vtt}) {
        const QString path = folder.filePath(QStringLiteral("out.") + ExportFormats::fileExtension(format));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*TranscriptExport::render(d, format));
        file.close();
        const auto cues = parseCues(readByFfmpeg(path), false);
        ASSERT_EQ(cues.size(), std::size_t(texts.size())) << path.toStdString();
        for (int i = 0; i < texts.size(); ++i) {
            QString expected = texts[i];
            // SRT has no escape, so its arrows are shortened; WebVTT gives the text back as it was.
            if (format == ExportFormat::srt)
                expected.replace(QStringLiteral("--->"), QStringLiteral("->"))
                    .replace(QStringLiteral("-->"), QStringLiteral("->"));
            EXPECT_EQ(cues[std::size_t(i)].lines.join(u'\n').toStdString(), expected.toStdString())
                << path.toStdString();
            EXPECT_NEAR(cues[std::size_t(i)].start, i * 2.0, 1e-9);
        }
    }
}

TEST(TranscriptExport, EmptyEntriesGiveEmptyTextAndCueLists) {
    Document d = recording();
    d.segments.clear();
    d.transcript.clear();
    EXPECT_EQ(*TranscriptExport::render(d, ExportFormat::text), QByteArray());
    EXPECT_EQ(*TranscriptExport::render(d, ExportFormat::srt), QByteArray());
    EXPECT_EQ(*TranscriptExport::render(d, ExportFormat::vtt), QByteArray("WEBVTT\n"));
}

TEST(TranscriptExport, MarkdownListsMetadataTimedPartsAndTheRecognizedText) {
    Document d = recording();
    d.originalTranscript = QStringLiteral("hallo zusammen weiter gehts");
    const TranscriptExport::Presentation presentation{QLocale(QLocale::English, QLocale::UnitedStates),
                                                      QTimeZone("UTC")};
    const QStringList lines = TranscriptExport::markdown(d, presentation).split(u'\n');
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[0], QStringLiteral("# Team sync"));
    EXPECT_TRUE(lines[2].startsWith(u"March 5, 2024")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains(u"9:07")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(u" · 1:00 · German · from sync/2024.m4a")) << lines[2].toStdString();
    EXPECT_EQ(lines[4], QStringLiteral("**0:00** Hallo zusammen."));
    EXPECT_EQ(lines[5], QStringLiteral("**1:02:05 Ana:** Weiter"));
    EXPECT_EQ(lines[7], QStringLiteral("geht’s."));
    EXPECT_EQ(lines[9], QStringLiteral("## As recognized"));
    EXPECT_EQ(lines[11], QStringLiteral("hallo zusammen weiter gehts"));
    EXPECT_EQ(lines[12], QString());

    d.segments = {{0, 1, QString(), std::nullopt, std::nullopt}};
    d.originalTranscript = d.transcript;
    d.kind = HistoryKind::dictation;
    d.app = QStringLiteral("Notes");
    d.project = QStringLiteral("Atlas");
    const QString dictation = TranscriptExport::markdown(d, presentation);
    EXPECT_TRUE(dictation.contains(u" · into Notes · project Atlas\n\n"));
    EXPECT_FALSE(dictation.contains(u"As recognized"));
    EXPECT_TRUE(dictation.endsWith(u"project Atlas\n\n")) << "segments all empty: no body line";
}

TEST(TranscriptExport, ClocksAndCueTimesRoundHalfAwayFromZero) {
    struct Case {
        double seconds;
        const char* clock;
        const char* cue;
    };
    const Case cases[] = {
        {59.5, "1:00", "00:00:59,500"}, {3599.6, "1:00:00", "00:59:59,600"},    {0.0005, "0:00", "00:00:00,001"},
        {-3, "0:00", "00:00:00,000"},   {3725.0004, "1:02:05", "01:02:05,000"}, {360000, "100:00:00", "100:00:00,000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptExport::clock(c.seconds), QLatin1String(c.clock)) << c.seconds;
        EXPECT_EQ(TranscriptExport::timestamp(c.seconds, u','), QLatin1String(c.cue)) << c.seconds;
    }
}

TEST(TranscriptExport, JsonHasSortedKeysPlainSlashesAndReadsBack) {
    TempFolder folder;
    Document d = recording();
    const QString file = folder.filePath(QStringLiteral("entry.json"));
    test::writeFile(file, *TranscriptExport::render(d, ExportFormat::json));
    EXPECT_EQ(jq(QStringLiteral("keys_unsorted | join(\",\")"), file),
              QStringLiteral("cleanedBy,detail,duration,id,importedName,kind,language,segments,source,status,"
                             "timestamp,title,transcript")
                  .remove(QStringLiteral("cleanedBy,")));
    EXPECT_EQ(jq(QStringLiteral(".segments[2] | keys_unsorted | join(\",\")"), file),
              QStringLiteral("end,speaker,start,text"));
    EXPECT_EQ(jq(QStringLiteral(".timestamp"), file), QStringLiteral("2024-03-05T09:07:30Z"));
    EXPECT_EQ(jq(QStringLiteral(".id"), file), QStringLiteral("0F8E2A5C-1B2D-4E6F-8A9B-0C1D2E3F4A5B"));
    EXPECT_EQ(jq(QStringLiteral(".segments[0].end"), file), QStringLiteral("58.42"));
    EXPECT_TRUE(test::readFile(file).contains("sync/2024.m4a"));
    for (const auto& line : test::readFile(file).split('\n')) EXPECT_LE(line.count("\" : "), 1) << line.toStdString();

    const auto object = QJsonDocument::fromJson(test::readFile(file)).object();
    EXPECT_EQ(Document::fromJson(object), d);
    auto missing = object;
    missing.remove(QStringLiteral("detail"));
    EXPECT_EQ(Document::fromJson(missing), std::nullopt);
}

TEST(TranscriptExport, DocumentsFollowTheEntry) {
    auto entry = std::make_shared<HistoryEntry>(QUuid::createUuid(), QDateTime::currentDateTime(), 12.0,
                                                QStringLiteral("The corrected words"), QStringLiteral("transcribed"),
                                                QStringLiteral(R"({"code":"recovered"})"));
    entry->setTitle(QStringLiteral("Ignored for dictations"));
    EXPECT_EQ(Document::of(*entry).title, QStringLiteral("Dictation"));
    EXPECT_EQ(Document::of(*entry).detail, QStringLiteral("Recovered recording. Retry transcription."));
    entry->setRecordKind(HistoryKind::recording);
    EXPECT_EQ(Document::of(*entry).title, QStringLiteral("Ignored for dictations"));
    entry->setTitle(std::nullopt);
    entry->setImportedName(QStringLiteral("talk.mp3"));
    EXPECT_EQ(Document::of(*entry).title, QStringLiteral("talk.mp3"));
    entry->setImportedName(std::nullopt);
    EXPECT_EQ(Document::of(*entry).title, QStringLiteral("Recording"));

    entry->setSegments({{0, 5, QStringLiteral("The wrong words"), std::nullopt, std::nullopt}});
    entry->record(
        {Feedback::Signal::edited, QStringLiteral("The wrong words"), QStringLiteral("The corrected words"), 1});
    const Document corrected = Document::of(*entry);
    EXPECT_TRUE(corrected.segments.empty());
    EXPECT_EQ(*TranscriptExport::render(corrected, ExportFormat::srt),
              QByteArray("1\n00:00:00,000 --> 00:00:12,000\nThe corrected words\n"));
    EXPECT_EQ(ExportFormats::available(HistoryKind::dictation),
              (std::vector{ExportFormat::text, ExportFormat::markdown, ExportFormat::json}));
    EXPECT_EQ(ExportFormats::available(HistoryKind::recording).size(), 5u);
    EXPECT_EQ(ExportFormats::from(QStringLiteral("SRT")), std::nullopt);
}

Document titled(const QString& title, QTime time = QTime(9, 7)) {
    Document d;
    d.id = QUuid::createUuid();
    d.kind = HistoryKind::recording;
    d.title = title;
    d.timestamp = QDateTime(QDate(2024, 3, 5), time);  // local time, as the file names show it
    d.transcript = QStringLiteral("words");
    return d;
}

TEST(HistoryExport, NamesFilesByStampAndCleanedTitleWithoutClashes) {
    const QString stamp = QStringLiteral("2024-03-05 09.07 ");
    struct Case {
        std::vector<QString> titles;
        std::vector<QString> names;
    };
    const QString seventy(70, u'x');
    const QString padded = QStringLiteral("     ") + QString(53, u'y');
    const Case cases[] = {
        {{"Dictation", "Dictation", "Dictation"}, {"Dictation", "Dictation 2", "Dictation 3"}},
        {{"Notes", "notes"}, {"Notes", "notes 2"}},
        {{"Note", "Note", "Note 2"}, {"Note", "Note 2", "Note 2 2"}},
        {{"a/b:c\\d"}, {"a-b-c-d"}},
        {{"one\r\ntwo\u2028three"}, {"one-two-three"}},
        {{" \t\u00a0 "}, {"Untitled"}},
        {{seventy}, {QString(60, u'x')}},
        {{padded}, {QString(53, u'y')}},
    };
    for (const auto& c : cases) {
        std::vector<Document> documents;
        for (const auto& title : c.titles) documents.push_back(titled(title));
        const auto names = HistoryExport::fileNames(documents);
        ASSERT_EQ(names.size(), c.names.size());
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], stamp + c.names[i]);
    }
    EXPECT_EQ(HistoryExport::dateStamp(QDateTime(QDate(2024, 3, 5), QTime(23, 59))),
              QStringLiteral("2024-03-05 23.59"));
}

TEST(HistoryExport, CutsLongNamesToTheFileSystemLimitAtACharacterBoundary) {
    // Sixty family emoji are far more than 255 bytes.
    const QString family = QStringLiteral("👨‍👩‍👧‍👦");
    std::vector<Document> documents{titled(family.repeated(60)), titled(family.repeated(60))};
    const auto names = HistoryExport::fileNames(documents);
    for (const auto& name : names) {
        EXPECT_LE((name + QStringLiteral(".md")).toUtf8().size(), 255);
        const QString title = name.mid(17).remove(QRegularExpression(QStringLiteral(" \\d+$")));
        EXPECT_EQ(title.size() % family.size(), 0) << "no emoji is cut in half";
        EXPECT_FALSE(title.isEmpty());
    }
    EXPECT_NE(names[0].toLower(), names[1].toLower());
    TempFolder folder;
    ASSERT_TRUE(HistoryExport::write(documents, folder.path(), QDateTime::currentDateTime()).has_value());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 3);
}

TEST(HistoryExport, WritesTheArchiveAndOneMarkdownFilePerDocument) {
    TempFolder folder;
    std::vector<Document> documents{titled(QStringLiteral("Dictation")), titled(QStringLiteral("Dictation")),
                                    titled(QStringLiteral("a/b"), QTime(10, 0))};
    const QDateTime exported(QDate(2024, 3, 6), QTime(8, 0), Qt::UTC);
    auto written = HistoryExport::write(documents, folder.path(), exported);
    ASSERT_TRUE(written.has_value()) << written.error().toStdString();
    EXPECT_EQ(*written, 3);
    const QString archive = folder.filePath(QStringLiteral("history.json"));
    EXPECT_EQ(jq(QStringLiteral("keys_unsorted | join(\",\")"), archive), QStringLiteral("entries,exported,format"));
    EXPECT_EQ(jq(QStringLiteral(".format"), archive), QStringLiteral("1"));
    EXPECT_EQ(jq(QStringLiteral(".exported"), archive), QStringLiteral("2024-03-06T08:00:00Z"));
    EXPECT_EQ(jq(QStringLiteral("[.entries[].title] | join(\",\")"), archive),
              QStringLiteral("Dictation,Dictation,a/b"));
    EXPECT_TRUE(test::readFile(archive).contains("\"a/b\""));
    const QStringList files = QDir(folder.path()).entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{QStringLiteral("2024-03-05 09.07 Dictation 2.md"),
                                  QStringLiteral("2024-03-05 09.07 Dictation.md"),
                                  QStringLiteral("2024-03-05 10.00 a-b.md")}));
    EXPECT_TRUE(test::readFile(folder.filePath(files[2])).startsWith("# a/b\n\n"));

    // Exporting again replaces what recurs and leaves other files alone.
    test::writeFile(folder.filePath(QStringLiteral("older.md")), "x");
    ASSERT_EQ(*HistoryExport::write({}, folder.path(), exported), 0);
    EXPECT_EQ(jq(QStringLiteral(".entries | length"), archive), QStringLiteral("0"));
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(QStringLiteral("older.md"))));

    // One document JSON can't hold leaves only itself out of the archive.
    documents[1].duration = std::numeric_limits<double>::infinity();
    ASSERT_EQ(*HistoryExport::write(documents, folder.path(), exported), 3);
    EXPECT_EQ(jq(QStringLiteral(".entries | length"), archive), QStringLiteral("2"));
    EXPECT_FALSE(TranscriptExport::render(documents[1], ExportFormat::json).has_value());

    const QString missing = folder.filePath(QStringLiteral("missing"));
    EXPECT_FALSE(HistoryExport::write(documents, missing, exported).has_value());
    EXPECT_FALSE(QFileInfo::exists(missing));
}

}  // namespace
}  // namespace quillora
