/*
 * Checks the Learning page against a real learner job, history store and settings that share one
 * temporary folder. LearningRig prepares history, a context and a vocabulary; seed() stores a
 * learner state; start() then builds the models, the job and the page on top. Tests act through
 * the page or the privacy model and compare three views of the result: the page's rows and status,
 * the job's state, and the JSON in the defaults. The last two tests show the same backend in a QML
 * scene.
 */
#include "app/models/everywhere_settings.h"
#include "app/models/learner_job.h"
#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "app/pages/learning/learning_view_backend.h"
#include "context/contexts_model.h"
#include "design/design_test_support.h"
#include "foundation/defaults.h"
#include "foundation/uuid_text.h"
#include "kit/cleanup/everywhere.h"
#include "kit/history/history_store.h"
#include "support/quick_screens.h"
#include "support/scripted_recognizer.h"
#include "support/temp_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQmlError>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora {
namespace {

// The full set the page needs to be on. Taking rememberSituations away is enough to turn the
// status to "Off."
const GrantSet learning{Grant::learnFromEdits, Grant::rereadAfterPaste, Grant::rememberSituations};

LearnerEvent event(LearnerEvent::Kind kind, QString text) {
    LearnerEvent made;
    made.kind = kind;
    made.text = std::move(text);
    return made;
}

// The Learning page over a learner state written as the learner writes it, the real learner job,
// and a real history store that lacks one event's dictation.
struct LearningRig {
    // The order of the members matters. The defaults file lies in this folder, and destruction
    // runs backwards, so the page goes before the job, and the job before the models and the store
    // it was given.
    test::TempFolder root;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<Defaults> defaults = std::make_unique<Defaults>(root.filePath("Defaults.json"));
    std::unique_ptr<PrivacyModel> privacy;
    PermissionState permissions;
    std::unique_ptr<EverywhereSettings> everywhere;
    std::unique_ptr<ContextsModel> contexts;
    std::unique_ptr<LearnerJob> job;
    std::unique_ptr<LearningViewBackend> page;
    // Fixed, and handed to the page as its clock, so relative times are exact: a run stored 300
    // seconds earlier reads "5 minutes ago".
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    QUuid kept;
    // An id with no entry in the store, unlike kept, for which the constructor creates one.
    QUuid vanished = QUuid::createUuid();
    QUuid project = QUuid::createUuid();
    QList<QUuid> opened;

    // Failures are reported with EXPECT because GoogleTest's ASSERT macros return from the
    // function, which a constructor does not allow.
    LearningRig() {
        auto store = HistoryStore::open(root.filePath("data"));
        EXPECT_TRUE(store.has_value());
        if (store) history = std::move(*store);
        kept = QUuid::createUuid();
        EXPECT_TRUE(history->create(kept, HistoryKind::dictation).has_value());
        EXPECT_TRUE(history->save().has_value());

        ContextStore contextStore(*defaults);
        Context atlas;
        atlas.id = project;
        atlas.group = Context::Group::project;
        atlas.name = "Atlas";
        contextStore.contexts << atlas;
        EXPECT_TRUE(contextStore.save(*defaults));
        // Makes "Grafana" a known term, so learning the held-back event of that name later has
        // nothing to add.
        Everywhere::setVocabulary(QStringLiteral("Grafana"), *defaults);
    }

    // Writes one event for each situation the rows must tell apart. The tests that use it call it
    // before start(), so the state is already stored when the job and the page are built.
    void seed() {
        LearnerState state;
        LearnerEvent intoAtlas = event(LearnerEvent::Kind::learned, "kubectl");
        intoAtlas.heard = "cube control";
        intoAtlas.dictation = kept;
        intoAtlas.context = project;
        LearnerEvent intoGone = event(LearnerEvent::Kind::learned, "Helm");
        // A fresh id that matches no stored context. The row then reads "Added to All Apps"
        // instead of naming a project.
        intoGone.context = QUuid::createUuid();
        LearnerEvent held = event(LearnerEvent::Kind::heldBack, "Zephyr");
        held.heard = "zeffer";
        held.dictation = kept;
        held.changed = 1;
        held.others = 2;
        LearnerEvent heldKnown = event(LearnerEvent::Kind::heldBack, "Grafana");
        heldKnown.dictation = kept;
        LearnerEvent heldVanished = event(LearnerEvent::Kind::heldBack, "Orion");
        heldVanished.dictation = vanished;
        LearnerEvent heldAlone = event(LearnerEvent::Kind::heldBack, "Vega");
        LearnerEvent skipped = event(LearnerEvent::Kind::skipped, "");
        skipped.dictation = kept;
        skipped.reason = TermSkipReason::rewrite;
        LearnerEvent skippedBare = event(LearnerEvent::Kind::skipped, "it's");
        // Stored oldest first, while the page shows the newest run on top. Yesterday's run is
        // therefore stored run 0 but card 1, and the run from five minutes ago is stored run 1 but
        // card 0.
        state.runs << LearnerRun(now.addDays(-1), {intoAtlas, intoGone, skipped, skippedBare})
                   << LearnerRun(now.addSecs(-300), {held, heldKnown, heldVanished, heldAlone});
        // Lower case and out of order on purpose of the check: the page must list the terms
        // sorted.
        state.declined = {"zephyr", "orion", "grafana", "alpha", "vega"};
        state.save(*defaults);
    }

    // Builds in order of need: the settings take the privacy model, the job takes both settings
    // and contexts, and the page takes pointers to them all. The callbacks capture this, so the
    // rig must stay where it is once started.
    LearningViewBackend& start() {
        privacy = std::make_unique<PrivacyModel>(Grants(learning));
        everywhere = std::make_unique<EverywhereSettings>(*defaults, *privacy);
        contexts = std::make_unique<ContextsModel>(*defaults);
        LearnerJob::Host host;
        host.speech = std::make_shared<test::ScriptedRecognizer>();
        // Reads the grants at each call, so a grant changed during a test is seen by the job.
        host.capabilities = [this] {
            Capabilities capabilities;
            capabilities.grants = privacy->grants();
            return capabilities;
        };
        host.busy = [] { return false; };
        const auto store = [this] { return history.get(); };
        job = std::make_unique<LearnerJob>(*defaults, store, *contexts, *everywhere, host);
        page = std::make_unique<LearningViewBackend>(LearningViewBackend::Models{
            .learner = job.get(),
            .contexts = contexts.get(),
            .privacy = privacy.get(),
            .permissions = &permissions,
        });
        page->history = store;
        page->now = [this] { return now; };
        page->open = [this](const QUuid& id) { opened << id; };
        return *page;
    }

    // Counts cards as shown, newest first, unlike showDictation() and learnAnyway(), which take
    // the stored run index. Both indexes must exist.
    [[nodiscard]] QVariantMap row(int card, int row) const {
        return page->runs().at(card).toMap().value("events").toList().at(row).toMap();
    }
    // Reads the state back from the defaults, which shows what was saved and not just what the job
    // holds. A missing value gives an empty object.
    [[nodiscard]] QJsonObject stored() const {
        return QJsonDocument::fromJson(defaults->dataValue(LearnerState::key).value_or(QByteArray())).object();
    }
};

TEST(LearningPage, StatusSaysOffFirstThenRunningThenTheLastUpdateAndTheWait) {
    LearningRig rig;
    auto& page = rig.start();
    EXPECT_EQ(page.status(), "Learns names and terms when you correct pasted text.");
    EXPECT_FALSE(page.hasRuns());
    rig.job->touch();
    EXPECT_EQ(page.status(), "Will check your recent corrections after a pause in dictation.");
    // The wait begun by touch() has not run out, so this shows that "Off." takes precedence over
    // it.
    rig.privacy->setGrant(Grant::rememberSituations, false);
    EXPECT_EQ(page.status(), "Off.");
}

TEST(LearningPage, GrantsAndTheLearnersWaitUpdateOnlyTheStatusOfThePrivacyModelItHas) {
    LearningRig rig;
    rig.seed();
    auto& page = rig.start();
    QSignalSpy status(&page, &LearningViewBackend::statusChanged);
    QSignalSpy changed(&page, &LearningViewBackend::changed);
    rig.job->touch();
    rig.privacy->setGrant(Grant::rememberSituations, false);
    // One signal for the wait and one for the grant. The rows do not depend on either, so changed
    // stays silent.
    EXPECT_EQ(status.count(), 2);
    EXPECT_EQ(changed.count(), 0);

    PrivacyModel other{Grants(learning)};
    QSignalSpy inputs(&page, &LearningViewBackend::inputsChanged);
    page.setPrivacy(&other);
    // Setting the same model again must not announce a change.
    page.setPrivacy(&other);
    EXPECT_EQ(inputs.count(), 1);
    // The new model has all three grants, so the status leaves "Off." and joins the age of the
    // last run with the wait that touch() started.
    EXPECT_EQ(page.status(),
              "Last updated 5 minutes ago. Will check your recent corrections after a pause in dictation.");
    status.clear();
    // The page must have let go of the former model, so its grants no longer move the status.
    rig.privacy->setGrant(Grant::rememberSituations, true);
    EXPECT_EQ(status.count(), 0);
    other.setGrant(Grant::rememberSituations, false);
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(page.status(), "Off.");
    EXPECT_EQ(changed.count(), 0);
}

TEST(LearningPage, RowsTellWhatEachEventDidNewestRunFirst) {
    LearningRig rig;
    rig.seed();
    auto& page = rig.start();
    EXPECT_EQ(page.status(), "Last updated 5 minutes ago. Learns names and terms when you correct pasted text.");
    ASSERT_EQ(page.runs().size(), 2);

    // The two buttons depend on the dictation. Zephyr's is in the store, so both are enabled.
    // Orion's id has no entry, so both are shown but disabled. Vega has no id, so Show Dictation
    // is hidden and Learn Anyway is disabled. Learned and skipped rows do not offer Learn Anyway.
    const struct {
        int card, row;
        const char* symbol;
        const char* term;
        const char* detail;
        bool learnAnyway, learnEnabled, showDictation, showEnabled;
    } rows[] = {
        {0, 0, "hand.raised", "Zephyr", "Not added automatically (could affect other dictations)", true, true, true,
         true},
        {0, 2, "hand.raised", "Orion", "Not added automatically (could affect other dictations)", true, false, true,
         false},
        {0, 3, "hand.raised", "Vega", "Not added automatically (could affect other dictations)", true, false, false,
         false},
        {1, 0, "text.badge.plus", "kubectl", "Added to Atlas · from “cube control”", false, false, true, true},
        {1, 1, "text.badge.plus", "Helm", "Added to All Apps", false, false, false, false},
        {1, 2, "minus.circle", "Edit", "Sentence rewrite", false, false, true, true},
        {1, 3, "minus.circle", "it's", "", false, false, false, false},
    };
    for (const auto& expected : rows) {
        const auto row = rig.row(expected.card, expected.row);
        SCOPED_TRACE(expected.term);
        EXPECT_EQ(row.value("symbol"), expected.symbol);
        EXPECT_EQ(row.value("term"), expected.term);
        EXPECT_EQ(row.value("detail"), expected.detail);
        EXPECT_EQ(row.value("showsLearnAnyway").toBool(), expected.learnAnyway);
        EXPECT_EQ(row.value("learnAnywayEnabled").toBool(), expected.learnEnabled);
        EXPECT_EQ(row.value("showsShowDictation").toBool(), expected.showDictation);
        EXPECT_EQ(row.value("showDictationEnabled").toBool(), expected.showEnabled);
    }
    EXPECT_EQ(rig.row(1, 2).value("learnAnywayLabel"), "Learn Edit anyway");
    EXPECT_EQ(rig.row(1, 2).value("showDictationLabel"), "Show the dictation Edit came from");
    EXPECT_EQ(page.declined(), (QStringList{"alpha", "grafana", "orion", "vega", "zephyr"}));

    // Places are the stored ones: run 0 is the older.
    page.showDictation(0, 0);
    // Orion's dictation is not in the store, so this opens nothing and the list keeps the one id
    // from the call before.
    page.showDictation(1, 2);
    EXPECT_EQ(rig.opened, QList<QUuid>{rig.kept});
}

TEST(LearningPage, LearnAnywayLearnsOrDropsTheEventAndAllowAgainEmptiesTheList) {
    LearningRig rig;
    rig.seed();
    auto& page = rig.start();

    page.learnAnyway(1, 2);  // its dictation is gone: nothing
    page.learnAnyway(1, 3);  // no dictation: nothing
    // Both refusals leave the newest run with its four events.
    EXPECT_EQ(rig.job->state().runs.last().events.size(), 4);

    // Stored run 1, event 0 is Zephyr, shown as card 0, row 0. It has no context, so the term goes
    // to All Apps.
    page.learnAnyway(1, 0);
    EXPECT_EQ(rig.row(0, 0).value("symbol"), "text.badge.plus");
    EXPECT_EQ(rig.row(0, 0).value("detail"), "Added to All Apps · from “zeffer”");
    EXPECT_FALSE(page.declined().contains("zephyr"));
    const auto terms = Everywhere::storedVocabulary(*rig.defaults);
    // "Grafana" was there first and "Zephyr" is appended, which makes it index 1 below.
    ASSERT_EQ(terms.size(), 2);
    EXPECT_EQ(terms.at(1).text, "Zephyr");
    EXPECT_TRUE(terms.at(1).learned->isNew);
    const auto storedRuns = rig.stored().value("runs").toArray();
    EXPECT_EQ(storedRuns.last().toObject().value("events").toArray().at(0).toObject().value("kind"), "learned");

    // Known already: the event goes from its run.
    page.learnAnyway(1, 1);
    EXPECT_EQ(rig.job->state().runs.last().events.size(), 3);
    // With Grafana's event gone the later ones move up: Orion was row 2 and is now row 1.
    EXPECT_EQ(rig.row(0, 1).value("term"), "Orion");
    EXPECT_EQ(rig.stored().value("runs").toArray().last().toObject().value("events").toArray().size(), 3);

    for (const QString& term : page.declined()) page.allowAgain(term);
    EXPECT_TRUE(page.declined().isEmpty());
    EXPECT_TRUE(rig.stored().value("declined").toArray().isEmpty());
}

TEST(LearningView, RendersTheRealPageAndItsButtonsDriveTheLearner) {
    test::DesignState design;
    LearningRig rig;
    rig.seed();
    auto& page = rig.start();
    // Declared before the scene because the handler below writes to it by reference for as long as
    // the engine lives.
    QStringList warnings;
    test::QuickScene scene(QUrl::fromLocalFile(QStringLiteral(QUILLORA_TEST_DATA "/contexts/LearningScene.qml")),
                           {{"backend", QVariant::fromValue(&page)}}, QSize(820, 760));
    ASSERT_TRUE(scene.ok()) << scene.errors().toStdString();
    // Connected after loading, so it collects warnings from here on. Errors in loading itself are
    // covered by the assertion above.
    QObject::connect(scene.engine(), &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
        for (const auto& error : list) warnings << error.toString();
    });
    QTest::qWait(50);
    scene.save("learning", "LearningView-runs-light");
    test::DesignState::setDark(true);
    // The window keeps the colour it was given, so it is set again from the palette after each
    // change of theme.
    scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));
    QTest::qWait(50);
    scene.save("learning", "LearningView-runs-dark");
    test::DesignState::setDark(false);
    scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));

    // Learn Anyway on the first held-back row, by a click on the real button.
    QList<QQuickItem*> buttons;
    // Hidden buttons are skipped, as a click needs one that is on screen. The first visible one
    // belongs to Zephyr, the top row.
    for (auto* item : test::itemsNamed(scene.window()->contentItem(), QStringLiteral("learnAnyway")))
        if (item->isVisible()) buttons << item;
    ASSERT_FALSE(buttons.isEmpty());
    QTest::mouseClick(scene.window(), Qt::LeftButton, {}, test::sceneRect(buttons.first()).center().toPoint());
    QTest::qWait(50);
    EXPECT_EQ(rig.row(0, 0).value("kind"), "learned");

    for (const QString& term : page.declined()) page.allowAgain(term);
    rig.privacy->setGrant(Grant::learnFromEdits, false);
    QTest::qWait(50);
    scene.save("learning", "LearningView-off-light");
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

// Skips seed(), so the page has no runs and the scene shows its empty state in both themes.
TEST(LearningView, ShowsTheStillLifeWithoutRuns) {
    test::DesignState design;
    LearningRig rig;
    auto& page = rig.start();
    test::QuickScene scene(QUrl::fromLocalFile(QStringLiteral(QUILLORA_TEST_DATA "/contexts/LearningScene.qml")),
                           {{"backend", QVariant::fromValue(&page)}}, QSize(820, 560));
    ASSERT_TRUE(scene.ok()) << scene.errors().toStdString();
    QTest::qWait(50);
    scene.save("learning", "LearningView-empty-light");
    test::DesignState::setDark(true);
    scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));
    QTest::qWait(50);
    scene.save("learning", "LearningView-empty-dark");
}

}  // namespace
}  // namespace quillora
