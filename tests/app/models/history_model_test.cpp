#include "history_model_fixture.h"
#include "kit/history/history_test_support.h"

#include <QDir>
#include <QUrl>

namespace quillora {
namespace {

using test::Row;

class HistoryModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::pinTimeZone(); }

    [[nodiscard]] QString root() const { return folder.path(); }
    std::unique_ptr<HistoryModel> open() { return std::make_unique<HistoryModel>(root()); }
    static std::unique_ptr<HistoryModel> recordings(HistoryModel& owner) {
        return std::make_unique<HistoryModel>(
            owner, HistoryFilter{false, HistoryFilter::Project::any(), HistoryKind::recording, std::nullopt});
    }
    static QList<QUuid> ids(const HistoryModel& model) {
        QList<QUuid> result;
        for (const auto& entry : model.entries()) result << entry->id();
        return result;
    }

    test::TempFolder folder;
};

TEST_F(HistoryModelTest, OpensOnTheFirstPageAndLoadsMoreAHundredAtATime) {
    test::writeStore(root(), test::dictations(250));
    auto model = open();
    EXPECT_TRUE(model->store());
    EXPECT_EQ(model->entries().size(), 100u);
    EXPECT_TRUE(model->hasMore());
    EXPECT_EQ(model->storedCount(), 250);
    EXPECT_EQ(model->limit(), 100);
    EXPECT_EQ(model->search(), "");
    EXPECT_EQ(model->filter(), HistoryFilter::all());
    EXPECT_EQ(model->base(), HistoryFilter::all());
    EXPECT_TRUE(model->error().isNull());
    EXPECT_EQ(model->storageBytes(), 0);
    EXPECT_TRUE(model->playingID().isNull());
    // Newest first, and with nothing selected the first row is.
    EXPECT_EQ(model->selectedID(), model->entries().front()->id());
    EXPECT_GT(model->entries().front()->timestamp(), model->entries().back()->timestamp());

    test::ModelSpies spies(*model);
    model->setLimit(model->limit() + 100);
    model->refresh();
    EXPECT_EQ(model->entries().size(), 200u);
    EXPECT_TRUE(model->hasMore());
    EXPECT_EQ(spies.fired(), (std::map<std::string, int>{{"days", 1}, {"entries", 1}, {"limit", 1}}));

    spies.clear();
    model->setLimit(model->limit() + 100);
    model->refresh();
    EXPECT_EQ(model->entries().size(), 250u);
    EXPECT_FALSE(model->hasMore());
    EXPECT_EQ(spies.fired(), (std::map<std::string, int>{{"days", 1}, {"entries", 1}, {"hasMore", 1}, {"limit", 1}}));

    // Nothing changed in the store: a refresh notifies nobody.
    spies.clear();
    model->refresh();
    EXPECT_TRUE(spies.fired().empty());
}

TEST_F(HistoryModelTest, ASelectionTheModelMadeFollowsTheNewestEntryAndOneTheUserMadeStays) {
    test::writeStore(root(), test::dictations(2));
    auto model = open();
    const QUuid oldest = model->entries().back()->id();
    // Each new dictation is the newest: the model's own selection moves to it.
    for (int i = 0; i < 2; ++i) {
        const auto made = model->store()->create(QUuid::createUuid(), HistoryKind::dictation);
        ASSERT_TRUE(made.has_value());
        ASSERT_TRUE(model->store()->save().has_value());
        model->refresh();
        EXPECT_EQ(model->selectedID(), (*made)->id()) << i;
        EXPECT_EQ(model->selectedID(), model->entries().front()->id()) << i;
    }
    model->setSelectedID(oldest);
    ASSERT_TRUE(model->store()->create(QUuid::createUuid(), HistoryKind::dictation).has_value());
    ASSERT_TRUE(model->store()->save().has_value());
    model->refresh();
    EXPECT_EQ(model->selectedID(), oldest);
}

TEST_F(HistoryModelTest, ExactlyAHundredRowsFillOnePageWithNoMore) {
    test::writeStore(root(), test::dictations(100));
    auto model = open();
    EXPECT_EQ(model->entries().size(), 100u);
    EXPECT_FALSE(model->hasMore());
}

TEST_F(HistoryModelTest, WritablePropertiesNotifyOnlyWhenTheyChange) {
    auto model = open();
    test::ModelSpies spies(*model);
    model->setStorageBytes(0);
    model->setLimit(100);
    model->setError(QString());
    model->setSelectedID(QUuid());
    EXPECT_TRUE(spies.fired().empty());

    model->setStorageBytes(42);
    model->setLimit(300);
    model->setError(QStringLiteral(""));  // an empty message is not the same as none
    model->setError(QStringLiteral(""));
    model->setError(QStringLiteral("Something"));
    EXPECT_EQ(model->storageBytes(), 42);
    EXPECT_EQ(model->limit(), 300);
    EXPECT_EQ(model->error(), "Something");
    EXPECT_EQ(spies.fired(), (std::map<std::string, int>{{"error", 2}, {"limit", 1}, {"storageBytes", 1}}));
}

TEST_F(HistoryModelTest, SearchIsTrimmedGoesBackToTheFirstPageAndARepeatChangesNothing) {
    auto rows = test::dictations(150);
    for (int i = 30; i < 150; ++i) rows[std::size_t(i)].transcript = QStringLiteral("Hello world number %1").arg(i);
    test::writeStore(root(), rows);
    auto model = open();
    model->setLimit(200);
    test::ModelSpies spies(*model);

    model->searchFor(QStringLiteral("  hello\n"));
    EXPECT_EQ(model->search(), "hello");
    EXPECT_EQ(model->limit(), 100);
    EXPECT_EQ(model->entries().size(), 100u);
    EXPECT_TRUE(model->hasMore());
    EXPECT_EQ(spies.count("search"), 1);
    EXPECT_EQ(spies.count("limit"), 1);
    EXPECT_EQ(spies.count("entries"), 1);

    model->setLimit(200);
    model->refresh();
    EXPECT_EQ(model->entries().size(), 120u);
    spies.clear();
    model->searchFor(QStringLiteral("hello"));
    EXPECT_EQ(model->limit(), 200);
    EXPECT_TRUE(spies.fired().empty());
}

TEST_F(HistoryModelTest, OnlyAnUnequalFilterGoesBackToTheFirstPageAndRefreshes) {
    auto rows = test::dictations(150);
    rows[3].status = DictationStatus::failed;
    rows[4].project = QStringLiteral("Atlas");
    test::writeStore(root(), rows);
    auto model = open();
    model->setLimit(200);
    model->refresh();
    test::ModelSpies spies(*model);

    model->setFilter(HistoryFilter::all());
    model->setFilterKind(HistoryKind::dictation);
    model->setFilterNeedsAttention(false);
    EXPECT_EQ(model->limit(), 200);
    EXPECT_TRUE(spies.fired().empty());

    model->setFilterNeedsAttention(true);
    EXPECT_TRUE(model->filter().needsAttention);
    EXPECT_EQ(model->limit(), 100);
    EXPECT_EQ(ids(*model), QList<QUuid>{rows[3].id});
    EXPECT_EQ(model->selectedID(), rows[3].id);

    spies.clear();
    model->setFilterNeedsAttention(false);
    model->setFilterProject(HistoryFilter::Project::named(QStringLiteral("Atlas")));
    EXPECT_EQ(ids(*model), QList<QUuid>{rows[4].id});
    EXPECT_EQ(spies.count("filter"), 2);
    EXPECT_EQ(spies.count("entries"), 2);  // one refresh for each changed field
    EXPECT_EQ(spies.count("limit"), 0);    // already back at the first page
}

TEST_F(HistoryModelTest, SelectingADeepRowClearsTheSearchAndPagesUntilItIsListed) {
    auto rows = test::dictations(500);
    rows[10].transcript = QStringLiteral("Needle");
    Row recording{.timestamp = test::berlin(2026, 7, 1, 9), .kind = HistoryKind::recording};
    rows.push_back(recording);
    test::writeStore(root(), rows);
    auto model = open();
    model->searchFor(QStringLiteral("needle"));
    ASSERT_EQ(model->entries().size(), 1u);

    model->select(rows[350].id);
    EXPECT_EQ(model->search(), "");
    EXPECT_EQ(model->limit(), 400);
    EXPECT_EQ(model->selectedID(), rows[350].id);

    // A row outside the scope: paged to the end, selection kept.
    test::ModelSpies spies(*model);
    model->select(recording.id);
    EXPECT_EQ(model->limit(), 500);
    EXPECT_FALSE(model->hasMore());
    EXPECT_EQ(model->selectedID(), rows[350].id);
    EXPECT_EQ(spies.count("selectedID"), 0);

    // None: only the search and filter are cleared.
    model->select(std::nullopt);
    EXPECT_EQ(model->selectedID(), rows[350].id);
}

TEST_F(HistoryModelTest, SelectingStopsPagingWhenTheStoreCanNoLongerBeRead) {
    test::writeStore(root(), test::dictations(250));
    auto model = open();
    QStringList reported;
    model->onError = [&](const QString& message) { reported << message; };
    test::withDatabase(QDir(root()).filePath("History.store"),
                       [](QSqlDatabase& db) { test::exec(db, QStringLiteral("DROP TABLE HistoryEntry")); });

    model->select(QUuid::createUuid());
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(model->error().startsWith(QStringLiteral("Couldn’t read Dictations: ")))
        << model->error().toStdString();
    EXPECT_TRUE(model->error().contains(QStringLiteral("HistoryEntry"))) << model->error().toStdString();
    EXPECT_EQ(reported.front(), model->error());
    // What was listed before the failure stays.
    EXPECT_EQ(model->entries().size(), 100u);
    EXPECT_TRUE(model->hasMore());
}

TEST_F(HistoryModelTest, DeletingTheSelectedRowSelectsItsSuccessorAndTheLastLeavesNone) {
    auto rows = test::dictations(10);
    test::writeStore(root(), rows);
    auto model = open();
    model->setSelectedID(rows[3].id);
    ASSERT_TRUE(model->remove(model->entries()[3]));
    EXPECT_EQ(model->entries().size(), 9u);
    EXPECT_EQ(model->selectedID(), rows[4].id);
    EXPECT_EQ(model->storedCount(), 9);

    for (int i = 0; i < 8; ++i) ASSERT_TRUE(model->remove(model->entries().back()));
    ASSERT_EQ(model->entries().size(), 1u);
    test::ModelSpies spies(*model);
    ASSERT_TRUE(model->remove(model->entries().front()));
    EXPECT_TRUE(model->entries().empty());
    EXPECT_TRUE(model->days().empty());
    EXPECT_TRUE(model->selectedID().isNull());
    EXPECT_EQ(spies.fired(),
              (std::map<std::string, int>{{"days", 1}, {"entries", 1}, {"selectedID", 1}, {"storedCount", 1}}));
}

TEST_F(HistoryModelTest, DeletingARecordingLowersTheStorageButNeverBelowZero) {
    auto rows = test::dictations(2);
    test::writeStore(root(), rows);
    auto model = open();
    test::writeFile(model->store()->audioURL(rows[0].id), QByteArray(2000, 'x'));
    test::writeFile(model->store()->audioURL(rows[1].id), QByteArray(700, 'x'));
    model->recountStorage();
    EXPECT_EQ(model->storageBytes(), 2700);
    EXPECT_EQ(model->audioBytes(rows[0].id), 2000);
    EXPECT_EQ(model->audioBytes(QUuid::createUuid()), 0);

    model->setStorageBytes(1500);
    ASSERT_TRUE(model->remove(model->entries().front()));
    EXPECT_EQ(model->storageBytes(), 0);
    EXPECT_FALSE(QFile::exists(model->store()->audioURL(rows[0].id)));
}

TEST_F(HistoryModelTest, CountsIgnoreTheListFilterAndOnlyTheRecordingsModelCountsWorkInProgress) {
    std::vector<Row> rows = test::dictations(3);
    for (auto status : {DictationStatus::failed, DictationStatus::copyRequired, DictationStatus::recognized,
                        DictationStatus::interrupted})
        rows.push_back(
            {.timestamp = test::berlin(2026, 5, 1, 8), .status = status, .project = QStringLiteral("Atlas")});
    rows.push_back(
        {.timestamp = test::berlin(2026, 5, 2, 8), .kind = HistoryKind::recording, .status = DictationStatus::failed});
    test::writeStore(root(), rows);
    auto model = open();
    auto recordingsModel = recordings(*model);
    EXPECT_EQ(recordingsModel->store(), model->store());
    EXPECT_EQ(model->attentionCount(), 4);
    EXPECT_EQ(model->storedCount(), 7);
    EXPECT_EQ(recordingsModel->attentionCount(), 1);
    EXPECT_EQ(recordingsModel->storedCount(), 1);

    // Work in progress is written once the store is open: opening would requeue it.
    test::insert(
        *model->store(),
        {{.timestamp = test::berlin(2026, 5, 3, 8), .kind = HistoryKind::recording, .status = DictationStatus::queued},
         {.timestamp = test::berlin(2026, 5, 3, 9),
          .kind = HistoryKind::recording,
          .status = DictationStatus::transcribing},
         {.timestamp = test::berlin(2026, 5, 3, 10),
          .kind = HistoryKind::dictation,
          .status = DictationStatus::transcribing}});
    model->refresh();
    recordingsModel->refresh();
    EXPECT_EQ(recordingsModel->inProgressCount(), 2);
    EXPECT_EQ(model->inProgressCount(), 0);

    test::ModelSpies spies(*model);
    model->searchFor(QStringLiteral("nothing like this"));
    model->setFilterProject(HistoryFilter::Project::named(QStringLiteral("Atlas")));
    model->setFilterNeedsAttention(true);
    EXPECT_EQ(model->attentionCount(), 4);
    EXPECT_EQ(model->storedCount(), 8);
    EXPECT_EQ(spies.count("attentionCount"), 0);
    EXPECT_EQ(spies.count("storedCount"), 0);
}

TEST_F(HistoryModelTest, AGarbageStoreIsKeptAsideAndANewOneStarted) {
    test::writeFile(QDir(root()).filePath("History.store"), QByteArray(8192, 'g'));
    auto model = open();
    ASSERT_TRUE(model->store());
    EXPECT_TRUE(model->entries().empty());
    EXPECT_TRUE(model->error().startsWith(QStringLiteral("Couldn’t open your dictations (")))
        << model->error().toStdString();
    EXPECT_TRUE(model->error().endsWith(QStringLiteral(
        "), so Quillora kept a copy of them and started a new list. Their recordings are listed again.")));
}

TEST_F(HistoryModelTest, AFileInTheRootsPlaceLeavesNoStoreAndEverythingEmpty) {
    const QString blocked = folder.filePath("blocked");
    test::writeFile(blocked, "not a folder");
    HistoryModel model(blocked);
    EXPECT_FALSE(model.store());
    EXPECT_TRUE(model.entries().empty());
    EXPECT_TRUE(model.days().empty());
    EXPECT_TRUE(model.error().startsWith(QStringLiteral("Couldn’t open Dictations: "))) << model.error().toStdString();
    EXPECT_GT(model.error().size(), QStringLiteral("Couldn’t open Dictations: ").size());

    auto recordingsModel = recordings(model);
    EXPECT_FALSE(recordingsModel->store());
    test::ModelSpies spies(model);
    model.refresh();
    model.recountStorage();
    model.select(QUuid::createUuid());
    auto entry = test::entryOf({.timestamp = test::berlin(2026, 1, 1, 1)});
    EXPECT_TRUE(model.remove(entry));
    EXPECT_EQ(model.audioBytes(entry->id()), 0);
    EXPECT_TRUE(spies.fired().empty());
}

TEST_F(HistoryModelTest, ClosingTheMainModelClosesTheRecordingsModelAndKeepsTheCounts) {
    auto rows = test::dictations(3);
    rows.push_back({.timestamp = test::berlin(2026, 5, 2, 8), .kind = HistoryKind::recording});
    test::writeStore(root(), rows);
    auto model = open();
    auto recordingsModel = recordings(*model);
    ASSERT_EQ(recordingsModel->entries().size(), 1u);

    model->close();
    for (auto* closed : {model.get(), recordingsModel.get()}) {
        EXPECT_FALSE(closed->store());
        EXPECT_TRUE(closed->entries().empty());
        EXPECT_TRUE(closed->days().empty());
        EXPECT_TRUE(closed->selectedID().isNull());
    }
    EXPECT_EQ(model->storedCount(), 3);
    EXPECT_EQ(recordingsModel->storedCount(), 1);
    model->refresh();
    EXPECT_TRUE(model->entries().empty());
}

TEST_F(HistoryModelTest, ASharerWhoseOwnerIsGoneHasNoStore) {
    auto model = open();
    auto recordingsModel = recordings(*model);
    model.reset();
    EXPECT_FALSE(recordingsModel->store());
    recordingsModel->refresh();
}

TEST_F(HistoryModelTest, PlaceQuotesTheTitleAndAddsTheAddress) {
    struct Case {
        const char* name;
        std::optional<QByteArray> situation;
        std::optional<QString> place;
    };
    const std::vector<Case> cases{
        {"title only", R"({"bundleID":"org.gnome.Evolution","title":"Inbox"})", QStringLiteral("“Inbox”")},
        {"title and address", R"({"bundleID":"b","title":"Inbox","address":"https://mail.example.com/u/0"})",
         QStringLiteral("“Inbox” · https://mail.example.com/u/0")},
        {"address only", R"({"bundleID":"b","title":"","address":"file:///home/ada/notes.txt"})",
         QStringLiteral("file:///home/ada/notes.txt")},
        {"empty title", R"({"bundleID":"b","title":""})", std::nullopt},
        {"unreadable JSON", "{not json", std::nullopt},
        {"unreadable address", R"({"bundleID":"b","title":"Inbox","address":"not an address"})", std::nullopt},
        {"no situation", std::nullopt, std::nullopt},
    };
    HistoryModel model(root());
    for (const auto& c : cases) {
        auto entry = test::entryOf({.timestamp = test::berlin(2026, 1, 1, 1), .situation = c.situation});
        EXPECT_EQ(model.place(*entry), c.place) << c.name;
        EXPECT_EQ(model.place(*entry), c.place) << c.name << ", cached";
    }

    auto entry = test::entryOf(
        {.timestamp = test::berlin(2026, 1, 1, 1), .situation = QByteArray(R"({"bundleID":"b","title":"Inbox"})")});
    EXPECT_EQ(model.place(*entry), QStringLiteral("“Inbox”"));
    entry->setSituation(QByteArray(R"({"bundleID":"b","title":"Drafts"})"));
    EXPECT_EQ(model.place(*entry), QStringLiteral("“Drafts”"));
}

TEST_F(HistoryModelTest, DaysGroupRowsByLocalDateNewestFirstAcrossMidnightAndTheClockChange) {
    // Clocks in Berlin go forward at 02:00 on 29 March 2026, so that day has 23 hours.
    const std::vector<Row> rows{
        {.timestamp = test::berlin(2026, 3, 30, 0, 10)},  {.timestamp = test::berlin(2026, 3, 29, 23, 30)},
        {.timestamp = test::berlin(2026, 3, 29, 3, 30)},  {.timestamp = test::berlin(2026, 3, 29, 1, 30)},
        {.timestamp = test::berlin(2026, 3, 28, 23, 59)},
    };
    test::writeStore(root(), rows);
    auto model = open();
    const auto& days = model->days();
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].date, QDate(2026, 3, 30).startOfDay(Qt::LocalTime));
    EXPECT_EQ(days[1].date, QDate(2026, 3, 29).startOfDay(Qt::LocalTime));
    EXPECT_EQ(days[2].date, QDate(2026, 3, 28).startOfDay(Qt::LocalTime));
    EXPECT_EQ(days[1].date.secsTo(days[0].date), 23 * 3600);
    ASSERT_EQ(days[1].entries.size(), 3u);
    EXPECT_EQ(days[1].entries[0]->id(), rows[1].id);
    EXPECT_EQ(days[1].entries[1]->id(), rows[2].id);
    EXPECT_EQ(days[1].entries[2]->id(), rows[3].id);

    // Keyed in another zone, the rows fall on other days: in UTC all but the last are on the 29th.
    const auto utc = HistoryDay::grouping(model->entries(), QTimeZone::utc());
    ASSERT_EQ(utc.size(), 2u);
    EXPECT_EQ(utc[0].date, QDateTime(QDate(2026, 3, 29), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(utc[0].entries.size(), 4u);
    EXPECT_EQ(utc[1].entries.size(), 1u);
}

}  // namespace
}  // namespace quillora
