#include "foundation/event_log.h"

#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quillora;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> linesOf(const QString& path) {
    auto lines = readAll(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QJsonObject parsed(const QByteArray& line) { return QJsonDocument::fromJson(line).object(); }

void writeBytes(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(file.resize(size));
}

class EventLogTest : public ::testing::Test {
protected:
    // Each record also goes to the log category; thousands of lines would drown the test output.
    void SetUp() override { QLoggingCategory::setFilterRules("app.test.Events.info=false"); }
    void TearDown() override { QLoggingCategory::setFilterRules({}); }

    test::TempFolder root;
    QString logs = root.filePath("Logs");
    QString marker = root.filePath("Logs/in-progress.json");
    QString previous = root.filePath("Logs/events-previous.jsonl");
};

}  // namespace

TEST_F(EventLogTest, WritesSortedCompactLinesWithEscapedSlashesAndCallerFieldsWinning) {
    EventLog log(logs, "app.test");
    EXPECT_FALSE(QFileInfo::exists(logs)) << "creating the log touches nothing on disk";

    auto nested = JsonValue::object();
    nested.insert("z", JsonValue::array().append(1).append(nullptr));
    nested.insert("a", "x/y");
    log.record("dictation", {{"time", "2020-01-02T03:04:05Z"},
                             {"footprintMB", 12},
                             {"thermal", "fair"},
                             {"path", "a/b"},
                             {"rate", 0.5},
                             {"ok", true},
                             {"nested", nested}});
    log.record("import", {{"event", "renamed"}, {"time", "x"}, {"footprintMB", 1}, {"thermal", "nominal"}});
    log.flush();

    EXPECT_EQ(readAll(log.file()),
              "{\"event\":\"dictation\",\"footprintMB\":12,\"nested\":{\"a\":\"x\\/y\",\"z\":[1,null]},"
              "\"ok\":true,\"path\":\"a\\/b\",\"rate\":0.5,\"thermal\":\"fair\",\"time\":\"2020-01-02T03:04:05Z\"}\n"
              "{\"event\":\"renamed\",\"footprintMB\":1,\"thermal\":\"nominal\",\"time\":\"x\"}\n");
    EXPECT_EQ(log.file(), QDir(logs).filePath("events.jsonl"));
}

TEST_F(EventLogTest, StampsEveryRecordWithTheStandardFields) {
    EventLog log(logs, "app.test");
    log.record("ping");
    log.flush();

    const auto lines = linesOf(log.file());
    ASSERT_EQ(lines.size(), 1);
    const auto object = parsed(lines[0]);
    EXPECT_EQ(object.keys(), QStringList({"event", "footprintMB", "thermal", "time"}));
    EXPECT_EQ(object["event"].toString(), "ping");
    EXPECT_TRUE(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(object["time"].toString()).hasMatch())
        << object["time"].toString().toStdString();
    EXPECT_GT(object["footprintMB"].toInteger(), 0);
    EXPECT_FALSE(lines[0].contains("footprintMB\":0.")) << "the footprint is a whole number";
    EXPECT_TRUE(QStringList({"nominal", "fair", "serious", "critical"}).contains(object["thermal"].toString()));
}

TEST_F(EventLogTest, DropsARecordThatCannotBeEncoded) {
    EventLog log(logs, "app.test");
    log.record("bad", {{"rate", std::nan("")}});
    log.record("bad", {{"list", JsonValue::array().append(JsonValue::float32(INFINITY))}});
    log.record("good");
    log.flush();
    const auto lines = linesOf(log.file());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(parsed(lines[0])["event"].toString(), "good");
}

TEST_F(EventLogTest, RotatesOnlyOnceTheFileIsLargerThanTheCap) {
    EventLog log(logs, "app.test");
    writeBytes(log.file(), EventLog::standardMaxBytes);

    log.record("atTheCap");
    log.flush();
    EXPECT_FALSE(QFileInfo::exists(previous)) << "a file of exactly the cap is not rotated";
    EXPECT_GT(QFileInfo(log.file()).size(), EventLog::standardMaxBytes);

    const qint64 grown = QFileInfo(log.file()).size();
    log.record("overTheCap");
    log.flush();
    EXPECT_EQ(QFileInfo(previous).size(), grown);
    const auto lines = linesOf(log.file());
    ASSERT_EQ(lines.size(), 1) << "the record that rotates is the only line of the new file";
    EXPECT_EQ(parsed(lines[0])["event"].toString(), "overTheCap");
}

TEST_F(EventLogTest, ASecondRotationReplacesThePreviousFile) {
    EventLog log(logs, "app.test", 10);
    log.record("first");
    log.record("second");
    log.record("third");
    log.flush();
    EXPECT_EQ(parsed(linesOf(previous).value(0))["event"].toString(), "second");
    EXPECT_EQ(linesOf(previous).size(), 1);
    EXPECT_EQ(parsed(linesOf(log.file()).value(0))["event"].toString(), "third");
}

TEST_F(EventLogTest, ManyThreadsAppendWholeLinesInTheirOwnOrder) {
    EventLog log(logs, "app.test");
    constexpr int threads = 8;
    constexpr int perThread = 250;
    const QString padding(300, 'p');
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) log.record("work", {{"thread", t}, {"i", i}, {"padding", padding}});
        });
    }
    for (auto& worker : workers) worker.join();
    log.flush();

    const auto lines = linesOf(log.file());
    ASSERT_EQ(lines.size(), threads * perThread);
    std::vector<int> next(threads, 0);
    for (const auto& line : lines) {
        const auto object = parsed(line);
        ASSERT_FALSE(object.isEmpty()) << line.left(80).toStdString();
        const int t = object["thread"].toInt();
        EXPECT_EQ(object["i"].toInt(), next[t]++);
        EXPECT_EQ(object["padding"].toString(), padding);
    }
}

TEST_F(EventLogTest, WritesTheMarkerCompactlyAndRemovesItInOrder) {
    EventLog log(logs, "app.test");
    log.beginWork({{"work", "recognition"}, {"audio", "A/B.wav"}});
    EXPECT_EQ(readAll(marker), "{\"work\":\"recognition\",\"audio\":\"A\\/B.wav\"}");

    log.beginWork({{"work", "cleanup"}});
    EXPECT_EQ(readAll(marker), "{\"work\":\"cleanup\"}") << "a new marker replaces the old one";
    EXPECT_EQ(QDir(logs).entryList(QDir::Files), QStringList({"in-progress.json"}));

    log.endWork();
    log.flush();
    EXPECT_FALSE(QFileInfo::exists(marker));
    log.endWork();  // a missing marker is no failure
    log.flush();
}

TEST_F(EventLogTest, TheMarkerAndTheLogAreTheOwnersOnly) {
    EventLog log(logs, "app.test");
    log.record("dictation", {});
    log.flush();
    for (int round = 0; round < 2; ++round) {  // made, then replaced
        log.beginWork({{"work", "recognition"}, {"audio", "A/B.wav"}});
        for (const QString& path : {marker, log.file()})
            EXPECT_EQ(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                << path.toStdString() << " round " << round;
    }
}

TEST_F(EventLogTest, ALaunchAfterACrashReportsTheUnfinishedWorkOnceAndRemovesTheMarker) {
    {
        EventLog crashed(logs, "app.test");
        crashed.beginWork({{"work", "recognition"}, {"seconds", 12}, {"thermal", "critical"}});
        // The process dies here: no endWork.
    }

    // A kill in the middle of writing a marker leaves its temporary copy, which goes too.
    const QString leftover = marker + ".Ab12Cd";
    const QString other = logs + "/in-progress.json.notes";
    for (const QString& name : {leftover, other}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    EventLog log(logs, "app.test");
    log.logLaunch({{"version", "1.2"}, {"build", 7}});
    log.flush();
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(other)) << "only the marker's own temporary copies are removed";

    const auto lines = linesOf(log.file());
    ASSERT_EQ(lines.size(), 2);
    const auto launch = parsed(lines[0]);
    EXPECT_EQ(launch["event"].toString(), "launch");
    EXPECT_EQ(launch["version"].toString(), "1.2");
    EXPECT_EQ(launch["build"].toString(), "?") << "a non-text build reads as a question mark";
    EXPECT_FALSE(launch["os"].toString().isEmpty());
    EXPECT_GT(launch["physicalMemoryMB"].toInteger(), 0);

    const auto unfinished = parsed(lines[1]);
    EXPECT_EQ(unfinished["event"].toString(), "unfinishedWork");
    EXPECT_EQ(unfinished["work"].toString(), "recognition");
    EXPECT_EQ(unfinished["seconds"].toInteger(), 12);
    EXPECT_TRUE(lines[1].contains("\"seconds\":12,")) << "integers stay integers";
    EXPECT_EQ(unfinished["thermal"].toString(), "critical") << "the marker's fields win";

    log.logLaunch({});
    log.flush();
    const auto again = linesOf(log.file());
    ASSERT_EQ(again.size(), 3) << "the marker is reported once";
    EXPECT_EQ(parsed(again[2])["version"].toString(), "?");
}

TEST_F(EventLogTest, AMarkerThatIsNotAnObjectStaysAndYieldsNoRecord) {
    QDir().mkpath(logs);
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[1,2]");
    file.close();

    EventLog log(logs, "app.test");
    log.logLaunch({});
    log.flush();
    EXPECT_EQ(linesOf(log.file()).size(), 1);
    EXPECT_TRUE(QFileInfo::exists(marker));
    log.endWork();
    log.flush();
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(EventLogTest, ClearWritesQueuedLinesFirstThenDeletesTheFolder) {
    EventLog log(logs, "app.test");
    for (int i = 0; i < 50; ++i) log.record("queued");
    log.beginWork({{"work", "x"}});
    log.clear();
    EXPECT_FALSE(QFileInfo::exists(logs));

    log.record("fresh");
    log.flush();
    const auto lines = linesOf(log.file());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(parsed(lines[0])["event"].toString(), "fresh");
}

namespace {

struct CompletenessCase {
    const char* name;
    QString text;
    double seconds;
    qint64 words;
    double wordsPerSecond;
    bool endsWithPunctuation;
    bool suspectedTruncation;
};

class CompletenessTest : public ::testing::TestWithParam<CompletenessCase> {};

}  // namespace

TEST_P(CompletenessTest, MeasuresTheTranscript) {
    const auto& c = GetParam();
    const auto fields = EventLog::completeness(c.text, c.seconds);
    EXPECT_EQ(writeJson(JsonValue(fields)),
              writeJson(JsonValue(EventLog::Fields{{"words", c.words},
                                                   {"wordsPerSecond", c.wordsPerSecond},
                                                   {"endsWithPunctuation", c.endsWithPunctuation},
                                                   {"suspectedTruncation", c.suspectedTruncation}})));
}

INSTANTIATE_TEST_SUITE_P(
    EventLog, CompletenessTest,
    ::testing::Values(CompletenessCase{"empty", "", 5, 0, 0, false, false},
                      CompletenessCase{"slowLongAudio", QString("word ").repeated(14) + "end.", 30, 15, 0.5, true,
                                       true},
                      CompletenessCase{"noClosingMark", "one two three", 12, 3, 0.25, false, true},
                      CompletenessCase{"fullStop", "one two three.", 12, 3, 0.25, true, false},
                      CompletenessCase{"shortAudio", "one two three", 9, 3, 0.33, false, false},
                      CompletenessCase{"spacesOnly", "     ", 15, 0, 0, false, false},
                      CompletenessCase{"zeroAudio", "one two three", 0, 3, 30, false, false},
                      CompletenessCase{"rightQuote", "he said \u201Cyes\u201D", 12, 3, 0.25, true, false},
                      CompletenessCase{"rightParenthesis", "one (two)\n", 12, 2, 0.17, true, false},
                      CompletenessCase{"armenianFullStop", "\u0562\u0561\u0580\u0587\u0589", 12, 1, 0.08, true, false},
                      CompletenessCase{"lineBreaksSplitWords", "a\nb\tc\u00A0d", 2, 4, 2, false, false},
                      CompletenessCase{"combiningMarkAfterStop", "one.\u0301", 12, 1, 0.08, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventLogThermal, ReadsTheHighestTripPointReachedAndIsNominalWithoutZones) {
    struct Zone {
        int temperature;
        QList<std::pair<QByteArray, int>> trips;
    };
    const struct {
        QList<Zone> zones;
        const char* expected;
    } cases[] = {
        {{}, "nominal"},
        {{{50000, {{"active", 60000}, {"passive", 80000}, {"critical", 100000}}}}, "nominal"},
        {{{50000, {{"active", 60000}}}, {65000, {{"active", 60000}, {"passive", 80000}, {"unset", 0}}}}, "fair"},
        {{{85000, {{"passive", 80000}, {"critical", 0}}}}, "serious"},
        {{{85000, {{"hot", 84000}}}}, "critical"},
        {{{50000, {}}, {105000, {{"active", 60000}, {"critical", 100000}}}}, "critical"},
    };
    for (const auto& c : cases) {
        test::TempFolder sysfs;
        const auto put = [&](const QString& file, const QByteArray& text) {
            QDir().mkpath(QFileInfo(sysfs.filePath(file)).path());
            QFile f(sysfs.filePath(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text + "\n");
        };
        for (int z = 0; z < c.zones.size(); ++z) {
            const QString zone = QString("thermal_zone%1/").arg(z);
            put(zone + "temp", QByteArray::number(c.zones[z].temperature));
            for (int i = 0; i < c.zones[z].trips.size(); ++i) {
                put(zone + QString("trip_point_%1_type").arg(i), c.zones[z].trips[i].first);
                put(zone + QString("trip_point_%1_temp").arg(i), QByteArray::number(c.zones[z].trips[i].second));
            }
        }
        EXPECT_EQ(EventLog::thermal(sysfs.path()), c.expected);
    }
    EXPECT_EQ(EventLog::thermal("/nonexistent/thermal"), "nominal");
}

TEST(EventLogThermal, FollowsTheTemperatureOfAZoneAlreadySeen) {
    test::TempFolder sysfs;
    QDir().mkpath(sysfs.filePath("thermal_zone0"));
    const auto put = [&](const char* file, const QByteArray& text) {
        QFile f(sysfs.filePath(QString("thermal_zone0/") + file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    put("trip_point_0_type", "passive");
    put("trip_point_0_temp", "80000");
    put("temp", "40000");
    EXPECT_EQ(EventLog::thermal(sysfs.path()), "nominal");
    put("temp", "90000");
    EXPECT_EQ(EventLog::thermal(sysfs.path()), "serious");
}
