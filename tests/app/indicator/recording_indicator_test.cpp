#include "app/indicator/recording_indicator.h"

#include "support/quick_screens.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QQuickItem>
#include <QRasterWindow>
#include <QTest>

namespace quillora {
namespace {

using Phase = DictationPresentation::Phase;

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The texts of every visible item, walked through the visual tree, which holds the repeaters' items too.
QStringList texts(QQuickItem* root) {
    QStringList out;
    if (!root->isVisible()) return out;
    const auto text = root->property("text");
    if (text.isValid() && !text.toString().isEmpty()) out << text.toString();
    for (auto* child : root->childItems()) out << texts(child);
    return out;
}

QQuickItem* named(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems())
        if (auto* found = named(child, name)) return found;
    return nullptr;
}

class RecordingIndicatorTest : public ::testing::Test {
protected:
    RecordingIndicatorTest() {
        engine.addImportPath(QStringLiteral("qrc:/"));
        actions.stop = [this] { ++stops; };
        actions.cancel = [] {};
        actions.dismiss = [] {};
        actions.copy = [] {};
        actions.showInDictations = [] {};
        model.setActions(actions);
        model.setElapsed(7);
    }
    void show(const Phase& phase, const QString& transcript = {}) {
        DictationPresentation presentation;
        const auto id = QUuid::createUuid();
        presentation.begin(id, Phase::listening());
        if (!transcript.isEmpty()) {
            if (phase.kind() == Phase::Kind::listening) {
                presentation.beginPreview(1, id);
                presentation.updatePreview(transcript, 1, id);
            } else {
                presentation.transition(Phase::transcribing(), id);
                presentation.updateTranscript(transcript, false, id);
            }
        }
        if (!(phase == presentation.phase())) presentation.transition(phase, id);
        model.setPresentation(presentation);
    }
    QImage saved(RecordingIndicator& indicator, const QString& name) {
        for (int i = 0; i < 20; ++i) QTest::qWait(10);
        QImage image = indicator.grabWindow();
        image.save(QDir(test::screensFolder(QStringLiteral("indicator"))).filePath(name + QStringLiteral(".png")));
        return image;
    }

    QQmlEngine engine;
    CapsuleModel model;
    CapsuleActions actions;
    int stops = 0;
    std::vector<QSizeF> reported;
};

TEST_F(RecordingIndicatorTest, EachPhaseIsDrawnWithItsTextsAndTheOrb) {
    RecordingIndicator indicator(engine, model, [this](QSizeF size) { reported.push_back(size); });
    ASSERT_TRUE(indicator.errors().isEmpty()) << indicator.errors().toStdString();
    EXPECT_FALSE(indicator.isVisible());
    EXPECT_TRUE(reported.empty());

    struct Case {
        Phase phase;
        QString transcript;
        QString name;
        QStringList expected;
    };
    const Case cases[] = {
        {Phase::listening(), {}, QStringLiteral("listening"), {QStringLiteral("Listening"), QStringLiteral("0:07"),
                                                               QStringLiteral("Cancel"), QStringLiteral("Stop")}},
        {Phase::listening(), QStringLiteral("the quick brown fox jumps over the lazy dog"),
         QStringLiteral("listening-transcript"), {QStringLiteral("the quick brown fox jumps over the lazy dog")}},
        {Phase::transcribing(), QStringLiteral("the quick brown fox"), QStringLiteral("transcribing"),
         {QStringLiteral("Finishing"), QStringLiteral("Cancel")}},
        {Phase::inserting(), QStringLiteral("the quick brown fox"), QStringLiteral("inserting"), {QStringLiteral("Pasting")}},
        {Phase::result({DictationResult::Kind::pasteSent, QStringLiteral("Hello"), QUuid::createUuid(),
                        QStringLiteral("Pasted"), {}}),
         {}, QStringLiteral("result-pasted"), {QStringLiteral("Pasted"), QStringLiteral("Disappears in a moment"),
                                               QStringLiteral("Copy")}},
        {Phase::result({DictationResult::Kind::copyRequired, QStringLiteral("Hello there"), QUuid::createUuid(),
                        QStringLiteral("Ready to copy"), QStringLiteral("No text field was focused.")}),
         {}, QStringLiteral("result-copy"), {QStringLiteral("Ready to copy"), QStringLiteral("Done"),
                                             QStringLiteral("Show in Dictations"), QStringLiteral("No text field was focused.")}},
        {Phase::result(DictationResult::failure(QStringLiteral("Couldn’t transcribe"), QStringLiteral("The model stopped."),
                                                {}, QUuid::createUuid())),
         {}, QStringLiteral("result-failure"),
         {QStringLiteral("Couldn’t transcribe"), QStringLiteral("The recording is saved in Dictations, so you can try again.")}},
    };
    for (const auto& c : cases) {
        show(c.phase, c.transcript);
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator.isExposed(); }, 5000)) << c.name.toStdString();
        const auto image = saved(indicator, c.name);
        const auto shown = texts(indicator.rootView());
        for (const auto& text : c.expected) EXPECT_TRUE(shown.contains(text)) << c.name.toStdString() << ": " << text.toStdString();
        auto* capsule = indicator.rootView()->findChild<QQuickItem*>(QStringLiteral("capsule"));
        ASSERT_NE(capsule, nullptr);
        EXPECT_EQ(indicator.reportedSize(), QSizeF(capsule->implicitWidth() + 40, capsule->implicitHeight() + 40));
        EXPECT_EQ(image.width(), int(capsule->implicitWidth() + 40));
    }
    ASSERT_FALSE(reported.empty());
    model.setPresentation(DictationPresentation());
    const auto count = reported.size();
    EXPECT_FALSE(indicator.isVisible());
    EXPECT_EQ(reported.size(), count);
}

TEST_F(RecordingIndicatorTest, TheIndicatorReportsANewSizeWhenThePanelWidens) {
    RecordingIndicator indicator(engine, model, [this](QSizeF size) { reported.push_back(size); });
    show(Phase::listening());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !reported.empty(); }, 3000));
    EXPECT_EQ(reported[0].width(), 360 + 40);
    show(Phase::transcribing());
    // The column lays out on the next polish; the new size follows it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return reported.back().width() == 400 + 40; }, 3000));
    EXPECT_GE(reported.size(), 2u);
}

TEST_F(RecordingIndicatorTest, ClickingStopLeavesTheFocusOnTheOtherWindow) {
    QRasterWindow other;
    other.setGeometry(0, 300, 300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(other.winId())});
    ASSERT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}), QString::number(other.winId()));

    RecordingIndicator indicator(engine, model);
    indicator.setPosition(0, 0);
    show(Phase::listening());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&indicator));
    QTest::qWait(100);
    auto* stop = named(indicator.rootView(), QStringLiteral("button-stop"));
    ASSERT_NE(stop, nullptr);
    const QPointF local = stop->mapToScene(QPointF(stop->width() / 2, stop->height() / 2));
    const QPoint global = indicator.mapToGlobal(local.toPoint());
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                                    QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([this] { return stops == 1; }, 3000));
    EXPECT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}), QString::number(other.winId()));
}

}  // namespace
}  // namespace quillora
