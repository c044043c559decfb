#include "app/shell/direct_download_updates.h"

#include "foundation/defaults.h"
#include "support/async_test.h"
#include "support/https_server_fixture.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

TEST(DirectDownloadUpdates, ComparesVersionsAndReadsOnlyAWellFormedFeed) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    for (const auto& [candidate, current, newer] : std::vector<Case>{{"1.2.0", "1.1.9", true},
                                                                     {"1.10", "1.9", true},
                                                                     {"1.2", "1.2.0", false},
                                                                     {"1.2.0", "1.2", false},
                                                                     {"1.1", "1.2", false},
                                                                     {"2", "1.99.99", true},
                                                                     {"v2", "1.0", false},
                                                                     {"", "1.0", false}}) {
        SCOPED_TRACE(std::string(candidate) + " vs " + current);
        EXPECT_EQ(DirectDownloadUpdates::isNewer(candidate, current), newer);
    }
    EXPECT_EQ(DirectDownloadUpdates::parseFeed(R"({"version": "1.3.0", "page": "https://example.test/r/1.3"})"),
              (DirectDownloadUpdates::Release{"1.3.0", QUrl("https://example.test/r/1.3")}));
    for (const QByteArray& garbled : {QByteArray("<html>"), QByteArray(R"({"version": 13})"),
                                      QByteArray(R"({"version": "1.3 beta", "page": "https://e.test/"})"),
                                      QByteArray(R"(["1.3.0"])"), QByteArray()})
        EXPECT_FALSE(DirectDownloadUpdates::parseFeed(garbled)) << garbled.toStdString();
}

TEST(DirectDownloadUpdates, OpensOnlySecureWebPages) {
    struct Case {
        const char* page;
        bool opens;
    };
    for (const auto& [page, opens] : std::vector<Case>{{"https://travun.app/quillora/releases/1.3/", true},
                                                       {"https://travun.app/notes.html", true},
                                                       {"http://travun.app/quillora/releases/", false},
                                                       {"https://travun.app/Quillora-1.3.AppImage", false},
                                                       {"https://travun.app/quillora_1.3_amd64.DEB", false},
                                                       {"https://travun.app/install.sh", false},
                                                       {"file:///usr/bin/xterm", false},
                                                       {"javascript:alert(1)", false},
                                                       {"https:///no-host", false}}) {
        SCOPED_TRACE(page);
        auto settings = Defaults::inMemory();
        QList<QUrl> opened;
        DirectDownloadUpdates::Options options;
        options.open = [&](const QUrl& url) {
            opened << url;
            return true;
        };
        options.firstCheck = 1h;
        DirectDownloadUpdates updates(*settings, options);
        EXPECT_EQ(updates.openReleasePage(QUrl(page)), opens);
        EXPECT_EQ(opened.size(), opens ? 1 : 0);
    }
}

TEST(DirectDownloadUpdates, TheAutomaticSettingIsWrittenOnEveryAssignmentAndReadAtStart) {
    test::TempFolder folder;
    const QString file = folder.filePath("Defaults.json");
    {
        Defaults settings(file);
        DirectDownloadUpdates::Options options;
        options.firstCheck = 1h;
        DirectDownloadUpdates updates(settings, options);
        EXPECT_TRUE(updates.automaticallyChecks());
        QSignalSpy changes(&updates, &DirectDownloadUpdates::automaticallyChecksChanged);
        updates.setAutomaticallyChecks(true);
        EXPECT_EQ(settings.boolValue(DirectDownloadUpdates::automaticKey), true);
        EXPECT_EQ(changes.count(), 0);
        updates.setAutomaticallyChecks(false);
        EXPECT_EQ(changes.count(), 1);
    }
    Defaults settings(file);
    DirectDownloadUpdates::Options options;
    options.firstCheck = 1h;
    EXPECT_FALSE(DirectDownloadUpdates(settings, options).automaticallyChecks());
}

class UpdatesAgainstAServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
        serve("newer.json", R"({"version": "1.3.0", "page": "https://travun.app/quillora/releases/1.3.0/"})");
        serve("equal.json", R"({"version": "1.2.0", "page": "https://travun.app/quillora/releases/1.2.0/"})");
        serve("garbled.json", "{\"version\": \"1.3");
    }
    void serve(const QString& name, const QByteArray& bytes) { test::writeFile(server.root() + "/" + name, bytes); }

    std::unique_ptr<DirectDownloadUpdates> make(const QString& feed, QDateTime now = QDateTime::currentDateTimeUtc()) {
        DirectDownloadUpdates::Options options;
        options.feed = QUrl(server.baseAddress("logged/") + feed);
        options.version = "1.2.0";
        options.tls = [this] { return server.trustingConfiguration(); };
        options.now = [now] { return now; };
        options.firstCheck = 1h;
        return std::make_unique<DirectDownloadUpdates>(*settings, options);
    }
    QList<QJsonObject> requests() const {
        QList<QJsonObject> list;
        for (const QByteArray& line : test::readFile(server.root() + "/requests.jsonl").split('\n'))
            if (!line.isEmpty()) list << QJsonDocument::fromJson(line).object();
        return list;
    }

    test::HttpsServerFixture server{QStringLiteral(QUILLORA_SOURCE_DIR "/tests/kit/data/https_file_server.py")};
    std::unique_ptr<Defaults> settings = Defaults::inMemory();
};

// What the user hears of a check they asked for, and what reaches the server: the version only.
TEST_F(UpdatesAgainstAServer, AnAskedCheckReportsEveryOutcomeAndSendsOnlyTheVersion) {
    struct Case {
        const char* feed;
        const char* outcome;
    };
    for (const auto& [feed, outcome] : std::vector<Case>{{"newer.json", "found 1.3.0"},
                                                         {"equal.json", "up to date"},
                                                         {"garbled.json", "failed"},
                                                         {"missing.json", "failed"}}) {
        SCOPED_TRACE(feed);
        auto updates = make(feed);
        QStringList heard;
        QObject::connect(updates.get(), &DirectDownloadUpdates::found,
                         [&](const QString& version, const QUrl&, bool asked) {
                             heard << "found " + version + (asked ? "" : " unasked");
                         });
        QObject::connect(updates.get(), &DirectDownloadUpdates::upToDate, [&] { heard << "up to date"; });
        QObject::connect(updates.get(), &DirectDownloadUpdates::failed, [&](const QString&) { heard << "failed"; });
        updates->checkForUpdates();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !updates->checking(); }, 20000));
        EXPECT_EQ(heard, QStringList{outcome});
    }
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0].value("path").toString(), "/logged/newer.json?version=1.2.0");
    const QJsonObject headers = sent[0].value("headers").toObject();
    EXPECT_EQ(headers.value("User-Agent").toString(), "Quillora");
    EXPECT_EQ(headers.value("Accept-Language").toString(), "*");
    const QStringList allowed{"Host", "User-Agent", "Accept-Language", "Accept-Encoding", "Connection"};
    for (const QString& name : headers.keys()) EXPECT_TRUE(allowed.contains(name)) << name.toStdString();
}

// A scheduled check tells only of a newer version, at most once a day, and never when turned off.
TEST_F(UpdatesAgainstAServer, AScheduledCheckRunsOnceADayAndTellsOnlyOfANewerVersion) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
        auto updates = make("equal.json", now);
        QSignalSpy failed(updates.get(), &DirectDownloadUpdates::failed);
        QSignalSpy upToDate(updates.get(), &DirectDownloadUpdates::upToDate);
        updates->checkIfDue();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !updates->checking(); }, 20000));
        EXPECT_EQ(failed.count() + upToDate.count(), 0);
    }
    {
        auto updates = make("newer.json", now.addSecs(3600));
        updates->checkIfDue();
        EXPECT_FALSE(updates->checking());  // checked an hour ago
    }
    auto updates = make("newer.json", now.addDays(1));
    QSignalSpy found(updates.get(), &DirectDownloadUpdates::found);
    updates->setAutomaticallyChecks(false);
    updates->checkIfDue();
    EXPECT_FALSE(updates->checking());
    updates->setAutomaticallyChecks(true);
    updates->checkIfDue();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !updates->checking(); }, 20000));
    ASSERT_EQ(found.count(), 1);
    EXPECT_EQ(found.at(0).at(2).toBool(), false);
    EXPECT_EQ(requests().size(), 2);
}

}  // namespace
}  // namespace quillora
