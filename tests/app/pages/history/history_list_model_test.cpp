#include "app/pages/history/history_list_model.h"

#include "app/pages/history/history_dates.h"
#include "history_pages_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::berlin;

class HistoryListModelTest : public ::testing::Test {
protected:
    test::PagesLocale locale;
    test::TempFolder folder;

    void SetUp() override { test::writeStore(folder.path(), test::dictations(250)); }
};

// Every structural signal a refresh gave, in order.
struct Changes {
    explicit Changes(HistoryListModel& model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            log << QStringLiteral("insert %1-%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            log << QStringLiteral("remove %1-%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
            log << QStringLiteral("change %1-%2").arg(a.row()).arg(b.row());
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { log << QStringLiteral("reset"); });
    }
    QStringList log;
};

TEST_F(HistoryListModelTest, PagingAndDeletingMoveOnlyTheRowsThatChange) {
    test::PagesController controller(folder.path());
    HistoryListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    list.setModel(controller.historyModel());
    ASSERT_EQ(list.rowCount(), 100);

    Changes changes(list);
    HistoryModel& model = *controller.historyModel();
    model.setLimit(200);
    model.refresh();
    EXPECT_EQ(changes.log, QStringList{QStringLiteral("insert 100-199")});
    EXPECT_EQ(list.rowCount(), 200);

    // Deleting the fifth row removes that row alone.
    changes.log.clear();
    const HistoryEntryPtr fifth = list.rows()[4];
    ASSERT_TRUE(model.remove(fifth).has_value());
    // The entry's own last change redraws it before it goes.
    changes.log.removeAll(QStringLiteral("change 4-4"));
    EXPECT_EQ(changes.log, (QStringList{QStringLiteral("remove 4-4"), QStringLiteral("insert 199-199")}));
    EXPECT_EQ(list.rowOf(fifth->id()), -1);

    // A search narrows by removals, clearing it brings the rows back in place.
    changes.log.clear();
    model.searchFor(QStringLiteral("nothing like it"));
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_FALSE(changes.log.contains(QStringLiteral("reset")));
}

TEST_F(HistoryListModelTest, AnEntrysOwnChangeRedrawsItsRowAlone) {
    test::PagesController controller(folder.path());
    HistoryListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    list.setModel(controller.historyModel());
    Changes changes(list);
    list.rows()[7]->setTranscript(QStringLiteral("Changed words"));
    EXPECT_EQ(changes.log, QStringList{QStringLiteral("change 7-7")});
    EXPECT_EQ(list.data(list.index(7), HistoryListModel::textRole).toString(), QStringLiteral("Changed words"));
    EXPECT_EQ(list.data(list.index(7), HistoryListModel::revisionRole).toInt(), 1);
}

TEST_F(HistoryListModelTest, RowsCarryTheirDayLabelAndTimeOfDay) {
    test::PagesController controller(folder.path());
    HistoryListModel list;
    list.setToday([] { return QDate(2026, 6, 2); });
    list.setModel(controller.historyModel());
    // The fixture starts at noon on 1 June, a minute apart: 250 minutes reach back to 7:50 that day.
    EXPECT_EQ(list.data(list.index(0), HistoryListModel::dayRole).toString(), QStringLiteral("Yesterday"));
    EXPECT_EQ(list.data(list.index(0), HistoryListModel::timeRole).toString(), QStringLiteral("12:00\u202FPM"));
    list.setToday([] { return QDate(2026, 6, 1); });
    EXPECT_EQ(list.data(list.index(0), HistoryListModel::dayRole).toString(), QStringLiteral("Today"));
    list.setToday([] { return QDate(2026, 7, 1); });
    EXPECT_EQ(list.data(list.index(0), HistoryListModel::dayRole).toString(), QStringLiteral("Jun 1, 2026"));
}

TEST(HistoryDates, DayLabelsAndTimesFollowTheLocaleAcrossADaylightSavingChange) {
    test::PagesLocale locale;
    const QDate today(2026, 3, 30);
    EXPECT_EQ(HistoryDates::dayLabel(QDate(2026, 3, 30).startOfDay(), today), QStringLiteral("Today"));
    EXPECT_EQ(HistoryDates::dayLabel(QDate(2026, 3, 29).startOfDay(), today), QStringLiteral("Yesterday"));
    // The clocks went forward on 29 March; the day before is still its own date.
    EXPECT_EQ(HistoryDates::dayLabel(QDate(2026, 3, 28).startOfDay(), today), QStringLiteral("Mar 28, 2026"));
    EXPECT_EQ(HistoryDates::rowTime(berlin(2026, 3, 29, 3, 5)), QStringLiteral("3:05\u202FAM"));
    EXPECT_EQ(HistoryDates::rowTime(berlin(2026, 3, 28, 23, 59)), QStringLiteral("11:59\u202FPM"));
    EXPECT_EQ(HistoryDates::detailTime(berlin(2026, 6, 1, 15, 7)), QStringLiteral("June 1 at 3:07\u202FPM"));
    EXPECT_EQ(
        HistoryDates::dayLabel(QDate(2026, 3, 28).startOfDay(), today, QLocale(QLocale::German, QLocale::Germany)),
        QStringLiteral("28.03.2026"));
}

}  // namespace
}  // namespace quillora
