/*
 * Checks the "Save As" menu of a history entry in two layers. The first tests drive
 * SaveAsMenuModel directly: an entry from makeEntry() goes in, and titles, the enabled flag and
 * the calls recorded by StandInController come out. The later tests load a QML scene with the same
 * kind of entry and controller, open the menus with simulated clicks and find the items by object
 * name. Entries are passed around as raw pointers, so the test that owns one decides how long it
 * lives.
 */
#include "app/pages/history/save_as_menu_model.h"
#include "design/design_test_support.h"
#include "design/quillora_design.h"
#include "support/quick_screens.h"

#include <QAbstractItemModelTester>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora {
namespace {

// Stands in for the application controller: records what the menu hands it.
class StandInController : public QObject {
    Q_OBJECT

public:
    // Invokable, so that it can also be called by name through the meta-object, which is all a
    // plain QObject pointer offers.
    Q_INVOKABLE void saveAs(quillora::HistoryEntry* entry, const QString& rawFormat) {
        calls.push_back({entry, rawFormat});
    }
    std::vector<std::pair<HistoryEntry*, QString>> calls;
};

// Builds an entry by hand, without a store. Each text becomes one segment of length 5, laid end to
// end: two texts give 0 to 5 and 5 to 10. An empty text still makes a segment, which is how a
// silent stretch is set up, while an empty list leaves the segments unset.
std::unique_ptr<HistoryEntry> makeEntry(HistoryKind kind, DictationStatus state, const QString& transcript,
                                        const std::vector<QString>& segmentTexts = {}) {
    auto entry = std::make_unique<HistoryEntry>(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), 30.0, transcript,
                                                DictationStatuses::rawValue(state), QString());
    entry->setRecordKind(kind);
    std::vector<TranscriptSegment> segments;
    double start = 0;
    for (const auto& text : segmentTexts) {
        segments.push_back({start, start + 5, text, std::nullopt, std::nullopt});
        start += 5;
    }
    if (!segments.empty()) entry->setSegments(segments);
    return entry;
}

QStringList titles(const SaveAsMenuModel& model) {
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.data(model.index(row), SaveAsMenuModel::titleRole).toString();
    return result;
}

// The subtitle formats sit between Markdown and JSON and belong to recordings alone, so the two
// lists differ in the middle.
const QStringList dictationTitles{QStringLiteral("Text"), QStringLiteral("Markdown"), QStringLiteral("JSON")};
const QStringList recordingTitles{QStringLiteral("Text"), QStringLiteral("Markdown"), QStringLiteral("SRT Subtitles"),
                                  QStringLiteral("WebVTT Subtitles"), QStringLiteral("JSON")};

struct MenuCase {
    // Becomes the last part of the test's name, so it must be unique in the list and use
    // characters GoogleTest accepts there.
    const char* name;
    HistoryKind kind;
    DictationStatus state;
    QString transcript;
    std::vector<QString> segments;
    QStringList titles;
    bool enabled;
};

class SaveAsMenuItems : public ::testing::TestWithParam<MenuCase> {};

// Titles follow the kind and the enabled flag follows the text, so an entry with nothing to save
// still lists its formats.
TEST_P(SaveAsMenuItems, OffersTheFormatsOfTheKindInOrderAndNeedsSomeText) {
    const auto& c = GetParam();
    auto entry = makeEntry(c.kind, c.state, c.transcript, c.segments);
    SaveAsMenuModel model;
    // Attached before setEntry() so that it also watches the rows change. In Fatal mode a breach
    // of the item model contract ends the run at once.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setEntry(entry.get());
    EXPECT_EQ(titles(model), c.titles);
    EXPECT_EQ(model.enabled(), c.enabled);
    EXPECT_EQ(SaveAsMenuModel::hasText(*entry), c.enabled);
}

// The third and fifth cases mark the edges. A recording still being transcribed, with no
// transcript and an empty first segment, is enabled because its second segment holds text. A
// transcribed one with two empty segments is disabled, so neither the state nor the presence of
// segments decides.
INSTANTIATE_TEST_SUITE_P(Entries, SaveAsMenuItems,
                         ::testing::Values(MenuCase{"dictationWithTranscript",
                                                    HistoryKind::dictation,
                                                    DictationStatus::pasteSent,
                                                    QStringLiteral("Hello"),
                                                    {},
                                                    dictationTitles,
                                                    true},
                                           MenuCase{"recordingWithTranscript",
                                                    HistoryKind::recording,
                                                    DictationStatus::transcribed,
                                                    QStringLiteral("Talk"),
                                                    {},
                                                    recordingTitles,
                                                    true},
                                           MenuCase{"recordingWithTextInItsSecondSegment",
                                                    HistoryKind::recording,
                                                    DictationStatus::transcribing,
                                                    QString(),
                                                    {QString(), QStringLiteral("Second")},
                                                    recordingTitles,
                                                    true},
                                           MenuCase{"queuedRecordingWithoutSegments",
                                                    HistoryKind::recording,
                                                    DictationStatus::queued,
                                                    QString(),
                                                    {},
                                                    recordingTitles,
                                                    false},
                                           MenuCase{"recordingWhoseSegmentsAreAllSilent",
                                                    HistoryKind::recording,
                                                    DictationStatus::transcribed,
                                                    QString(),
                                                    {QString(), QString()},
                                                    recordingTitles,
                                                    false},
                                           MenuCase{"dictationThatRecognizedNoSpeech",
                                                    HistoryKind::dictation,
                                                    DictationStatus::noSpeech,
                                                    QString(),
                                                    {},
                                                    dictationTitles,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SaveAsMenuModel, HandsTheEntryAndTheChosenFormatToTheController) {
    auto entry = makeEntry(HistoryKind::recording, DictationStatus::transcribed, QStringLiteral("Talk"));
    StandInController controller;
    SaveAsMenuModel model;
    model.setEntry(entry.get());
    // Refused and not kept for later: the count of 5 below would be 6 if this choice were sent
    // once a controller is set.
    EXPECT_FALSE(model.choose(QStringLiteral("srt"))) << "no controller yet";
    model.setController(&controller);
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_TRUE(model.choose(model.data(model.index(row), SaveAsMenuModel::formatRole).toString()));
    // Asserted because the loop below uses each call's position as an index into the five expected
    // names.
    ASSERT_EQ(controller.calls.size(), 5u);
    const QStringList expected{QStringLiteral("text"), QStringLiteral("markdown"), QStringLiteral("srt"),
                               QStringLiteral("vtt"), QStringLiteral("json")};
    for (std::size_t i = 0; i < controller.calls.size(); ++i) {
        EXPECT_EQ(controller.calls[i].first, entry.get());
        EXPECT_EQ(controller.calls[i].second, expected[qsizetype(i)]);
    }
    EXPECT_FALSE(model.choose(QStringLiteral("pdf")));
    EXPECT_EQ(controller.calls.size(), 5u);
}

// Covers two separate refusals: "srt" is a real format but not one of a dictation's three, and
// "text" is one of them but the entry has nothing to write. The controller is set first, as its
// absence alone would also give false.
TEST(SaveAsMenuModel, NeverHandsOverAFormatItDoesNotOfferOrAnEntryWithoutText) {
    StandInController controller;
    SaveAsMenuModel model;
    model.setController(&controller);
    // Declared after the model, as is the second entry, so both are destroyed while the model
    // still exists. The next test checks that case on purpose.
    auto dictation = makeEntry(HistoryKind::dictation, DictationStatus::pasteSent, QStringLiteral("Hello"));
    model.setEntry(dictation.get());
    EXPECT_FALSE(model.choose(QStringLiteral("srt")));
    auto empty = makeEntry(HistoryKind::dictation, DictationStatus::noSpeech, QString());
    model.setEntry(empty.get());
    EXPECT_FALSE(model.choose(QStringLiteral("text")));
    EXPECT_TRUE(controller.calls.empty());
}

// The entry changes in place without another setEntry(), so each new result must come from the
// model listening to the entry.
TEST(SaveAsMenuModel, FollowsTheEntryAsItsTranscriptAndKindChange) {
    auto entry = makeEntry(HistoryKind::dictation, DictationStatus::transcribing, QString());
    SaveAsMenuModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy enabled(&model, &SaveAsMenuModel::enabledChanged);
    model.setEntry(entry.get());
    EXPECT_FALSE(model.enabled());
    // The flag was false without an entry and is false with a textless one, and no change means no
    // signal.
    EXPECT_EQ(enabled.count(), 0);
    entry->setTranscript(QStringLiteral("Hello"));
    EXPECT_TRUE(model.enabled());
    EXPECT_EQ(enabled.count(), 1);
    entry->setDetail(QStringLiteral("unrelated"));
    EXPECT_EQ(enabled.count(), 1);
    // Takes the list from three rows to five while the tester watches, so the model has to
    // announce the change correctly.
    entry->setRecordKind(HistoryKind::recording);
    EXPECT_EQ(titles(model), recordingTitles);
    // Destroys the entry while the model still refers to it. The model must drop the pointer, or
    // the reads below would touch freed memory.
    entry.reset();
    EXPECT_FALSE(model.enabled());
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.entry(), nullptr);
}

// The menu as the history detail shows it, open and closed, light and dark.
class SaveAsMenuView : public ::testing::Test {
protected:
    test::DesignState state;

    static QUrl sceneUrl() { return QUrl::fromLocalFile(QStringLiteral(QUILLORA_TEST_DATA "/SaveAsMenuScene.qml")); }
    // Hands over bare pointers, so the controller and the entry must outlive the scene. The tests
    // get this by declaring both before it.
    static QVariantMap properties(StandInController& controller, HistoryEntry& entry) {
        return {{QStringLiteral("controller"), QVariant::fromValue<QObject*>(&controller)},
                {QStringLiteral("entry"), QVariant::fromValue(&entry)}};
    }
    // The menu's items in the order shown.
    static std::vector<QQuickItem*> menuItems(test::QuickScene& scene) {
        std::vector<QQuickItem*> items;
        for (const auto* raw : {"text", "markdown", "srt", "vtt", "json"}) {
            auto* item = scene.root()->findChild<QQuickItem*>(QStringLiteral("saveAs-") + QLatin1String(raw));
            if (item && item->isVisible()) items.push_back(item);
        }
        // Sorted by position in the scene, since the lookup order is fixed by the list above and
        // would hide a wrong layout.
        std::sort(items.begin(), items.end(),
                  [](auto* a, auto* b) { return test::sceneRect(a).top() < test::sceneRect(b).top(); });
        return items;
    }
    // The actions menu, opened, and its item that opens the "Save As" menu.
    static QQuickItem* openSaveAsItem(test::QuickScene& scene) {
        // The result is null if the button or its menu is missing or the menu does not open within
        // 2000 ms, so callers assert it first.
        auto* actions = scene.find(QStringLiteral("transcriptActions"));
        if (!actions) return nullptr;
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, test::sceneRect(actions).center().toPoint());
        auto* menu = actions->property("menu").value<QObject*>();
        if (!menu || !QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 2000)) return nullptr;
        QQuickItem* item = nullptr;
        // Calls the menu's QML method by name. Index 0 makes the position a rule: "Save As" has to
        // stay the first item of the actions menu.
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, 0));
        return item;
    }
    static QObject* saveAsMenu(QQuickItem* item) { return item->property("subMenu").value<QObject*>(); }
};

TEST_F(SaveAsMenuView, OpensOnTheFormatsAndSavesTheClickedOne) {
    // Entry, controller and scene are made anew in each pass, so exactly one recorded call is
    // right for both themes.
    for (const bool dark : {false, true}) {
        test::DesignState::setDark(dark);
        auto entry = makeEntry(HistoryKind::recording, DictationStatus::transcribed, QStringLiteral("Talk"));
        StandInController controller;
        test::QuickScene scene(sceneUrl(), properties(controller, *entry), QSize(600, 300));
        ASSERT_TRUE(scene.ok()) << scene.errors().toStdString();
        scene.save(QStringLiteral("history-save-as"), dark ? QStringLiteral("closed-dark") : QStringLiteral("closed"));
        auto* item = openSaveAsItem(scene);
        ASSERT_TRUE(item);
        auto* menu = saveAsMenu(item);
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->objectName(), QStringLiteral("historySaveAs"));
        EXPECT_EQ(item->property("text").toString(), QStringLiteral("Save As"));
        EXPECT_TRUE(item->isEnabled());

        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, test::sceneRect(item).center().toPoint());
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 2000));
        scene.save(QStringLiteral("history-save-as"), dark ? QStringLiteral("open-dark") : QStringLiteral("open"));
        const auto items = menuItems(scene);
        QStringList shown;
        for (auto* format : items) shown << format->property("text").toString();
        EXPECT_EQ(shown, recordingTitles);
        ASSERT_EQ(items.size(), 5u);
        // Beside the item that opened it.
        EXPECT_GE(test::sceneRect(items.front()).left(), test::sceneRect(item).right() - 8);

        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, test::sceneRect(items[3]).center().toPoint());
        // No wait comes before this, so the choice must be handed over while the click is
        // processed. Only the closing of the menu gets time.
        ASSERT_EQ(controller.calls.size(), 1u);
        EXPECT_EQ(controller.calls[0].first, entry.get());
        EXPECT_EQ(controller.calls[0].second, QStringLiteral("vtt"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->property("opened").toBool(); }, 2000));
    }
}

TEST_F(SaveAsMenuView, ADictationWithoutTextShowsTheMenuDisabledAndOpensNothing) {
    auto entry = makeEntry(HistoryKind::dictation, DictationStatus::noSpeech, QString());
    StandInController controller;
    test::QuickScene scene(sceneUrl(), properties(controller, *entry), QSize(600, 300));
    ASSERT_TRUE(scene.ok()) << scene.errors().toStdString();
    auto* item = openSaveAsItem(scene);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->property("text").toString(), QStringLiteral("Save As"));
    EXPECT_FALSE(item->isEnabled());
    // The click goes to the item's place in the window whether it is enabled or not, so the item
    // itself has to ignore it.
    QTest::mouseClick(scene.window(), Qt::LeftButton, {}, test::sceneRect(item).center().toPoint());
    scene.save(QStringLiteral("history-save-as"), QStringLiteral("disabled"));
    EXPECT_FALSE(saveAsMenu(item)->property("opened").toBool());
    EXPECT_TRUE(controller.calls.empty());
}

}  // namespace
}  // namespace quillora

#include "save_as_menu_test.moc"
