// The history file can be changed by other programs, older and newer builds, or a damaged disk:
// every stored JSON column, mutated from what the store writes, reads as a value or as nothing.

#include "foundation/uuid_text.h"
#include "history_test_support.h"
#include "kit/dictation/dictation_note.h"
#include "kit/history/history_store.h"
#include "kit/history/transcript_export.h"
#include "support/mutations.h"
#include "support/temp_folder.h"

#include <QJsonDocument>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::forEachMutation;
using test::Mutator;

// Everything an entry reads out of its stored columns, and every export of it.
void readEverything(const HistoryEntry& entry) {
    (void)entry.contextIDs();
    (void)entry.feedbackRecords();
    (void)entry.correction();
    (void)entry.segments();
    (void)entry.transcribedSeconds();
    (void)entry.note();
    (void)entry.detailText();
    (void)entry.cleanupSteps();
    (void)entry.cleanedBy();
    (void)entry.writingPick();
    (void)entry.state();
    (void)entry.showsOriginal();
    (void)entry.recordingSource();
    (void)entry.contextSummary();
    const auto document = TranscriptExport::Document::of(entry);
    for (const ExportFormat format : ExportFormats::allCases) (void)TranscriptExport::render(document, format);
}

TEST(HostileHistoryColumns, EveryStoredJsonColumnReadsAsAValueOrAsNothing) {
    test::TempFolder root;
    const QUuid id = QUuid::createUuid();
    {
        auto store = HistoryStore::open(root.path());
        ASSERT_TRUE(store);
        auto entry = (*store)->create(id, HistoryKind::recording);
        ASSERT_TRUE(entry);
        auto& e = **entry;
        e.setTranscript(QStringLiteral("um hello there"), QStringLiteral("Hello there."), {},
                        QStringLiteral(R"({"reason":"timedOut"})"));
        e.setContextIDs(std::vector<QUuid>{QUuid::createUuid(), QUuid::createUuid()});
        e.setFeedbackRecords({{Feedback::Signal::edited, QStringLiteral("hello"), QStringLiteral("Hello"), 7.5e8},
                              {Feedback::Signal::chosenByHand, QStringLiteral("a"), QStringLiteral("b"), 7.6e8}});
        e.setSegments({{0, 1.5, QStringLiteral("Hello"), QStringLiteral("en"), std::nullopt},
                       {1.5, 3, QStringLiteral("there"), std::nullopt, QStringLiteral("Ana")}});
        e.setNote(DictationNote(DictationNote::Reason::described(QStringLiteral("Something")), 2));
        e.setSituation(QByteArray(R"({"bundleID":"org.kde.kate","title":"Notes","address":"https://a.test/"})"));
        ASSERT_TRUE((*store)->save());
    }
    const QString file = root.filePath(QStringLiteral("History.store"));
    ASSERT_TRUE(QFileInfo::exists(file)) << "the store file is named differently";

    // The columns whose stored value is a JSON document.
    std::vector<std::pair<QString, QVariant>> columns;
    for (const auto& spec : HistorySchema::v3().columns()) {
        const QVariant value = test::column(file, uuidText(id), spec.name);
        const QByteArray bytes =
            value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
        const auto document = QJsonDocument::fromJson(bytes);
        if (!value.isNull() && (document.isObject() || document.isArray())) columns.emplace_back(spec.name, value);
    }
    ASSERT_GE(columns.size(), 6u);

    for (const auto& [name, value] : columns) {
        SCOPED_TRACE(name.toStdString());
        const bool blob = value.typeId() == QMetaType::QByteArray;
        const std::string fixture = blob ? value.toByteArray().toStdString() : value.toString().toStdString();
        forEachMutation(
            fixture, [](Mutator& m, const std::string& text) { return m.json(text); },
            [&](const std::string& bytes) {
                test::withDatabase(file, [&](QSqlDatabase& db) {
                    QSqlQuery update(db);
                    update.prepare(QStringLiteral("UPDATE HistoryEntry SET %1 = ?").arg(name));
                    const QByteArray raw = QByteArray::fromStdString(bytes);
                    update.addBindValue(blob ? QVariant(raw) : QVariant(QString::fromUtf8(raw)));
                    ASSERT_TRUE(update.exec());
                });
                auto store = HistoryStore::open(root.path());
                ASSERT_TRUE(store);
                const auto entries = (*store)->entries(100, QString(), HistoryFilter{}, 0);
                ASSERT_TRUE(entries);
                for (const auto& entry : *entries) readEverything(*entry);
            },
            test::mutationCount(50));
    }
}

// Crafted numbers read within bounds, so a length never shows negative and every view that formats
// the moment sees one and the same date.
TEST(HostileHistoryColumns, CraftedDurationsAndDatesReadWithinBounds) {
    struct Case {
        const char* name;
        QVariant timestamp;
        QVariant duration;
        double expectedDuration;
        qint64 expectedSeconds;
    };
    const std::vector<Case> cases = {
        {"huge", 1e308, 1e308, HistoryEntry::longestDuration, 253402128000},
        {"negative", -5e10, -30.0, 0, 0},
        {"infinite", QStringLiteral("Inf"), QStringLiteral("-Inf"), 0, 0},
        {"text", QStringLiteral("soon"), QStringLiteral("long"), 0, 0},
        {"plain", 1.7e9, 65.5, 65.5, 1700000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder root;
        const QUuid id = QUuid::createUuid();
        {
            auto store = HistoryStore::open(root.path());
            ASSERT_TRUE(store);
            ASSERT_TRUE((*store)->create(id, HistoryKind::recording));
            ASSERT_TRUE((*store)->save());
        }
        test::withDatabase(root.filePath(QStringLiteral("History.store")), [&](QSqlDatabase& db) {
            QSqlQuery update(db);
            update.prepare(QStringLiteral("UPDATE HistoryEntry SET timestamp = ?, duration = ?"));
            update.addBindValue(c.timestamp);
            update.addBindValue(c.duration);
            ASSERT_TRUE(update.exec());
        });
        auto store = HistoryStore::open(root.path());
        ASSERT_TRUE(store);
        const auto entries = (*store)->entries(10, QString(), HistoryFilter{}, 0);
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 1u);
        const HistoryEntry& entry = *entries->front();
        EXPECT_DOUBLE_EQ(entry.duration(), c.expectedDuration);
        EXPECT_TRUE(entry.timestamp().isValid());
        EXPECT_EQ(entry.timestamp().toSecsSinceEpoch(), c.expectedSeconds);
        EXPECT_LT(entry.timestamp().toLocalTime().date().year(), 10000);
    }
}

}  // namespace
}  // namespace quillora
