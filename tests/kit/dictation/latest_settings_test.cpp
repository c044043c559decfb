/*
 * Checks a sender that applies settings on a background thread one at a time and keeps just the
 * newest value that is waiting, and then a list decoder that skips bad elements. The first part
 * uses a Recorder that can block inside an apply, so the tests decide what arrives while the
 * consumer is busy. The order is hold, send, wait until the value has started, send more, release.
 * The second part is independent and decodes small JSON texts with a Record type or a custom
 * function.
 */
#include "kit/dictation/latest_settings.h"

#include "kit/common/lossy.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <vector>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// An apply that records each value and can be held inside a value until the test lets it go.
class Recorder {
public:
    // The consumer may still be leaving `apply` when a test ends.
    ~Recorder() { QThreadPool::globalInstance()->waitForDone(5000); }

    // The running count is raised before the mutex is taken, so a second apply that starts while
    // the first is inside is counted at once and shows up as an overlap.
    void apply(const QString& value, std::stop_token stop) {
        const int running = ++m_running;
        std::unique_lock lock(m_mutex);
        m_overlapped = m_overlapped || running > 1;
        m_started.append(value);
        m_changed.notify_all();
        // Waiting gives up the mutex, which lets the test thread see the started value and send
        // more. The limit of five seconds keeps a failed test from hanging for good.
        m_changed.wait_for(lock, 5s, [&] { return !m_holding; });
        // Read after the hold, so a stop requested while the value was blocked is noticed.
        m_sawStop = m_sawStop || stop.stop_requested();
        m_applied.append(value);
        // Lowered before the notification and under the mutex, because waitForApplied needs a
        // count of zero when it wakes up.
        --m_running;
        m_changed.notify_all();
    }

    // Has to be called before the value is sent; an apply that is already past its wait is not
    // held.
    void hold() {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    bool waitForStarted(qsizetype count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_started.size() >= count; });
    }
    // Also waits until no apply is running, so the lists and flags read afterwards are not in the
    // middle of a change. A false result means that the time ran out.
    bool waitForApplied(qsizetype count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_applied.size() >= count && m_running == 0; });
    }
    QStringList applied() {
        std::lock_guard lock(m_mutex);
        return m_applied;
    }
    bool overlapped() {
        std::lock_guard lock(m_mutex);
        return m_overlapped;
    }
    bool sawStop() {
        std::lock_guard lock(m_mutex);
        return m_sawStop;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_started;
    QStringList m_applied;
    std::atomic<int> m_running{0};
    bool m_holding = false;
    bool m_overlapped = false;
    bool m_sawStop = false;
};

}  // namespace

TEST(LatestSettings, AppliesTheNewestOfTheValuesSentWhileBusy) {
    // Declared before the settings, so it is destroyed after them: the callback holds a reference
    // to it.
    Recorder recorder;
    LatestSettings<QString> settings([&](const QString& v, std::stop_token stop) { recorder.apply(v, stop); });
    recorder.hold();
    settings.send("A");
    // Without this wait A might still be in the waiting place when B arrives, and would be
    // replaced instead of applied.
    ASSERT_TRUE(recorder.waitForStarted(1));
    settings.send("B");
    settings.send("C");
    recorder.release();
    ASSERT_TRUE(recorder.waitForApplied(2));
    // Gives a wrongly kept B time to show up before the list is compared.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(recorder.applied(), QStringList({"A", "C"}));
    EXPECT_FALSE(recorder.overlapped());

    settings.send("C");
    ASSERT_TRUE(recorder.waitForApplied(3));
    EXPECT_EQ(recorder.applied(), QStringList({"A", "C", "C"})) << "values are not compared";
}

// Four threads send 200 values each, 800 in all, with t * 1000 + i keeping them distinct. How many
// are applied depends on timing, so only the last value and the absence of overlap are checked.
TEST(LatestSettings, ManySendersNeverOverlapAndTheLastValueIsApplied) {
    Recorder recorder;
    {
        LatestSettings<QString> settings([&](const QString& v, std::stop_token stop) { recorder.apply(v, stop); });
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t)
            senders.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) settings.send(QString::number(t * 1000 + i));
            });
        // All senders must be finished before "last" is sent, or one of their values could be
        // newer and replace it.
        for (auto& sender : senders) sender.join();
        settings.send("last");
        ASSERT_TRUE(recorder.waitForApplied(1));
        // The first applied value may be any of them, so this polls for up to about a second until
        // "last" is reached.
        for (int i = 0; i < 500 && recorder.applied().last() != "last"; ++i) std::this_thread::sleep_for(2ms);
        EXPECT_EQ(recorder.applied().last(), "last");
        EXPECT_FALSE(recorder.overlapped());
    }
}

TEST(LatestSettings, ReleasingTellsTheRunningApplyAndDropsTheWaitingValue) {
    Recorder recorder;
    {
        LatestSettings<QString> settings([&](const QString& v, std::stop_token stop) { recorder.apply(v, stop); });
        recorder.hold();
        settings.send("A");
        ASSERT_TRUE(recorder.waitForStarted(1));
        // The scope ends right after this, while A is still held inside its apply. B is then
        // waiting, and destroying the settings must drop it and request the stop that A sees once
        // it is released.
        settings.send("B");
    }
    recorder.release();
    ASSERT_TRUE(recorder.waitForApplied(1));
    // With the pool empty no further apply can come, so the list below is final and a late B would
    // be in it.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000)) << "the consumer ends";
    EXPECT_EQ(recorder.applied(), QStringList({"A"}));
    EXPECT_TRUE(recorder.sawStop());
}

namespace {

struct Record {
    QString name;
    int count = 0;

    // "name" is required; "count" is optional.
    static std::optional<Record> decoded(const QJsonValue& json) {
        // toObject gives an empty object for anything else, so a number, null or string fails the
        // name check without a case of its own. A missing count becomes 0.
        const auto object = json.toObject();
        if (!object.value("name").isString()) return std::nullopt;
        return Record{object.value("name").toString(), object.value("count").toInt()};
    }
    friend bool operator==(const Record&, const Record&) = default;
};

// A missing "list" gives an undefined value, which the decoder has to treat as no list and not as
// an empty one.
QJsonValue parse(const char* text) { return QJsonDocument::fromJson(text).object().value("list"); }

}  // namespace

// Bad elements are skipped and the order of the rest is kept: of three records the one without a
// name is dropped, and "c" gets the count 0. A list with only bad elements is an empty list, while
// a value that is not an array gives no list at all.
TEST(Lossy, SkipsUnreadableElementsButNotAnUnreadableList) {
    EXPECT_EQ(decodedLossyList<Record>(parse(R"({"list":[{"name":"a","count":1},{"count":2},{"name":"c"}]})")),
              (QList<Record>{{"a", 1}, {"c", 0}}));
    EXPECT_EQ(decodedLossyList<Record>(parse(R"({"list":[7,null,"x"]})")), QList<Record>{});
    EXPECT_EQ(decodedLossyList<Record>(parse(R"({"list":{"name":"a"}})")), std::nullopt);
    EXPECT_EQ(decodedLossyList<Record>(parse(R"({})")), std::nullopt);

    // Lossy itself always decodes; the failure moves into its empty value, which lets a list go on
    // past the element.
    EXPECT_EQ(Lossy<Record>::decode(QJsonValue(3)).value, std::nullopt);
    // A caller's own function can replace the type's decoder and reject by value as well as by
    // type: 1 and 3 are numbers but are skipped.
    const auto evenOnly = [](const QJsonValue& v) -> std::optional<int> {
        if (!v.isDouble() || v.toInt() % 2) return std::nullopt;
        return v.toInt();
    };
    EXPECT_EQ(decodedLossyList<int>(parse(R"({"list":[1,2,3,4]})"), evenOnly), (QList<int>{2, 4}));
    EXPECT_EQ((decodedLossyList<int, std::vector<int>>(parse(R"({"list":[2,"x",6]})").toArray(), evenOnly)),
              (std::vector<int>{2, 6}));
}
