#include "foundation/defaults.h"
#include "support/crash_child.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;

constexpr auto fileVariable = "QUILLORA_CRASH_DEFAULTS";

// Large enough that a write takes a while, so kills land inside one; derived from the counter, so a
// mix of two writes shows.
QString payload(qint64 counter) { return QString(400'000, QChar(u'a' + int(counter % 26))); }

TEST(DefaultsCrashChild, DISABLED_WritesUntilKilled) {
    const QString path = qEnvironmentVariable(fileVariable);
    if (path.isEmpty()) GTEST_SKIP() << "run by DefaultsCrash only";
    Defaults defaults(path);
    for (qint64 counter = defaults.integerValue(QStringLiteral("Counter")).value_or(0) + 1;; ++counter) {
        // Two keys per change would be two writes; one dictionary keeps them in one.
        defaults.set(QStringLiteral("Learner"),
                     QVariantMap{{QStringLiteral("counter"), counter}, {QStringLiteral("payload"), payload(counter)}});
        defaults.set(QStringLiteral("Counter"), counter);
        std::printf("wrote %lld\n", static_cast<long long>(counter));
        std::fflush(stdout);
    }
}

TEST(DefaultsCrash, AWriteKilledMidwayLeavesTheOldFileOrTheNewNeverAMix) {
    const std::uint32_t seed = test::crashSeed("DefaultsCrash");
    std::mt19937 random(seed);
    test::TempFolder folder;
    const QString path = folder.filePath(QStringLiteral("Quillora/Defaults.json"));
    QProcessEnvironment environment;
    environment.insert(QLatin1String(fileVariable), path);
    qint64 last = 0;
    const int runs = test::crashRuns(10, 50);
    for (int run = 0; run < runs; ++run) {
        const auto delay = std::chrono::milliseconds(random() % 80);
        SCOPED_TRACE(QStringLiteral("run %1: seed %2, killed %3 ms after a write")
                         .arg(run)
                         .arg(seed)
                         .arg(delay.count())
                         .toStdString());
        qint64 reported = last;
        {
            test::CrashChild child(QStringLiteral("DefaultsCrashChild.DISABLED_WritesUntilKilled"), environment);
            const auto line = child.waitFor([](const QString& text) { return text.startsWith(u"wrote "); }, 60s);
            ASSERT_TRUE(line.has_value()) << child.errors().toStdString();
            std::this_thread::sleep_for(delay);
            ASSERT_TRUE(child.kill());
            for (const QString& text : child.lines())
                if (text.startsWith(u"wrote ")) reported = text.mid(6).toLongLong();
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const auto document = QJsonDocument::fromJson(file.readAll(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        ASSERT_TRUE(document.isObject());

        const Defaults defaults(path);
        const auto counter = defaults.integerValue(QStringLiteral("Counter"));
        const auto learner = defaults.dictionaryValue(QStringLiteral("Learner"));
        ASSERT_TRUE(counter && learner);
        // The write under way when the kill came may or may not have landed; nothing earlier is lost.
        EXPECT_GE(*counter, reported);
        EXPECT_LE(*counter, reported + 1);
        const qint64 inLearner = learner->value(QStringLiteral("counter")).toLongLong();
        EXPECT_TRUE(inLearner == *counter || inLearner == *counter + 1) << inLearner << " beside " << *counter;
        EXPECT_EQ(learner->value(QStringLiteral("payload")).toString(), payload(inLearner));
        // No damaged file set aside, and no half-written temporary left beside the settings.
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("Defaults.json")});
        if (::testing::Test::HasFailure()) return;
        last = *counter;
    }
}

}  // namespace
}  // namespace quillora
