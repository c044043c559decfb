#include "design/history_entry_text.h"
#include "design/quillora_design.h"
#include "design_test_support.h"
#include "support/quick_screens.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

namespace quillora {
namespace {

const QString page = QStringLiteral("design-gallery");

QVariant evaluate(QQuickItem* item, const QString& expression) {
    QQmlExpression e(qmlContext(item), item, expression);
    return e.evaluate();
}

std::unique_ptr<HistoryEntry> entry(DictationStatus state, const QString& transcript) {
    return std::make_unique<HistoryEntry>(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), 800.0, transcript,
                                          DictationStatuses::rawValue(state), QString());
}

struct EntryTextsState {
    const char* name;
    bool dark = false;
    bool increasedContrast = false;
    bool accessibilityTextSize = false;
};

class EntryTextsGallery : public ::testing::TestWithParam<EntryTextsState> {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    test::DesignState state;
};

TEST_P(EntryTextsGallery, ShowsCleanupChangesAndTimedLinesAsTheirTextsSay) {
    const auto& s = GetParam();
    test::DesignState::setDark(s.dark);
    auto* a11y = QuilloraDesign::shared()->accessibility();
    a11y->setIncreasedContrast(s.increasedContrast);
    a11y->setAccessibilityTextSize(s.accessibilityTextSize);

    auto cleaned =
        entry(DictationStatus::pasteSent, QStringLiteral("Hello there, we meet at ten.\nNext week works too."));
    cleaned->setOriginalTranscript(QStringLiteral("hello um there we we meet at ten\nNext week works too"));
    auto markup =
        entry(DictationStatus::pasteSent, QStringLiteral("Type <b>x</b> and <img src=\"file:///etc/hosts\"> here"));
    markup->setOriginalTranscript(QStringLiteral("type <b>x</b> and here"));
    auto recording = entry(DictationStatus::transcribed, QStringLiteral("Later on we met."));
    recording->setRecordKind(HistoryKind::recording);
    recording->setSegments({{0, 2, QString(), {}, {}},
                            {65, 70, QStringLiteral("Later on we met."), {}, {}},
                            {754,
                             790,
                             QStringLiteral("A long segment that runs on over more than one line, so that the wrapped "
                                            "lines keep their spacing and stay beside the start."),
                             {},
                             {}}});

    test::QuickScene scene(QUrl::fromLocalFile(QStringLiteral(QUILLORA_TEST_DATA "/EntryTextsGallery.qml")),
                           {{QStringLiteral("cleanedEntry"), QVariant::fromValue(cleaned.get())},
                            {QStringLiteral("markupEntry"), QVariant::fromValue(markup.get())},
                            {QStringLiteral("recordingEntry"), QVariant::fromValue(recording.get())}},
                           QSize(640, 560));
    ASSERT_TRUE(scene.ok()) << scene.errors().toStdString();
    scene.save(page, QStringLiteral("entry-texts-") + QString::fromLatin1(s.name));

    const auto& design = *QuilloraDesign::shared();
    auto* changes = scene.find(QStringLiteral("changesExample"));
    ASSERT_TRUE(changes);
    const auto expected = HistoryEntryText::cleanupChanges(*cleaned);
    ASSERT_TRUE(expected);
    EXPECT_EQ(changes->property("text").toString(), CleanupChangesText::html(*expected, design));
    EXPECT_EQ(evaluate(changes, QStringLiteral("Accessible.name")).toString(), CleanupChangesText::spoken(*expected));
    // Markup typed into a transcript stays text: the line is as wide as the text it spells.
    auto* literal = scene.find(QStringLiteral("changesMarkup"));
    EXPECT_TRUE(literal->property("text").toString().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
    EXPECT_GT(literal->property("lineCount").toInt(), 0);

    auto lines = test::itemsNamed(scene.root(), QStringLiteral("segmentLine"));
    ASSERT_EQ(lines.size(), 3u);
    std::sort(lines.begin(), lines.end(),
              [](auto* a, auto* b) { return test::sceneRect(a).top() < test::sceneRect(b).top(); });
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto* start = lines[i]->findChild<QQuickItem*>(QStringLiteral("segmentStart"));
        auto* text = lines[i]->findChild<QQuickItem*>(QStringLiteral("segmentText"));
        ASSERT_TRUE(start && text);
        // The start sits in a 44 wide column, right-aligned, on the first baseline of the text 10 beyond it.
        EXPECT_DOUBLE_EQ(start->width(), 44);
        EXPECT_EQ(start->property("horizontalAlignment").toInt(), int(Qt::AlignRight));
        EXPECT_DOUBLE_EQ(test::sceneRect(text).left() - test::sceneRect(start).left(), 54);
        EXPECT_NEAR(test::sceneRect(start).top() + start->baselineOffset(),
                    test::sceneRect(text).top() + text->baselineOffset(), 0.5);
        EXPECT_GE(lines[i]->height(), text->height());
    }
    auto* silent = lines[0];
    EXPECT_EQ(silent->findChild<QQuickItem*>(QStringLiteral("segmentStart"))->property("text").toString(),
              QStringLiteral("0:00"));
    auto* dash = silent->findChild<QQuickItem*>(QStringLiteral("segmentText"));
    EXPECT_EQ(dash->property("text").toString(), QStringLiteral("\u2014"));
    EXPECT_EQ(dash->property("color").value<QColor>(), design.secondary());
    EXPECT_EQ(evaluate(silent, QStringLiteral("Accessible.name")).toString(), QStringLiteral("At 0 sec: No speech"));
    auto* spoken = lines[1]->findChild<QQuickItem*>(QStringLiteral("segmentText"));
    EXPECT_EQ(spoken->property("color").value<QColor>(), design.primary());
    EXPECT_EQ(evaluate(lines[1], QStringLiteral("Accessible.name")).toString(),
              QStringLiteral("At 1 min, 5 sec: Later on we met."));
    EXPECT_EQ(lines[2]->findChild<QQuickItem*>(QStringLiteral("segmentStart"))->property("text").toString(),
              QStringLiteral("12:34"));
    // Wrapped lines are 6 further apart than the font's own line height.
    auto* wrapped = lines[2]->findChild<QQuickItem*>(QStringLiteral("segmentText"));
    const int lineCount = wrapped->property("lineCount").toInt();
    ASSERT_GE(lineCount, 2);
    const QFontMetricsF metrics(wrapped->property("font").value<QFont>());
    EXPECT_GE(wrapped->height(), lineCount * metrics.height() + (lineCount - 1) * 6 - 1);
}

INSTANTIATE_TEST_SUITE_P(States, EntryTextsGallery,
                         ::testing::Values(EntryTextsState{"light"}, EntryTextsState{"dark", true},
                                           EntryTextsState{"increased_contrast", false, true},
                                           EntryTextsState{"accessibility_text", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CleanupChangesText, RecoloursItsMarksWhenTheAppearanceChanges) {
    test::DesignState state;
    auto cleaned = entry(DictationStatus::pasteSent, QStringLiteral("Hello there, friend."));
    cleaned->setOriginalTranscript(QStringLiteral("hello um there"));
    HistoryEntryText text;
    text.setEntry(cleaned.get());
    const QString light = text.cleanupChangesHtml();
    QSignalSpy changed(&text, &HistoryEntryText::textsChanged);
    test::DesignState::setDark(true);
    EXPECT_GE(changed.count(), 1);
    EXPECT_NE(text.cleanupChangesHtml(), light);
    EXPECT_EQ(text.cleanupChangesHtml(),
              CleanupChangesText::html(*HistoryEntryText::cleanupChanges(*cleaned), *QuilloraDesign::shared()));
}

}  // namespace
}  // namespace quillora
