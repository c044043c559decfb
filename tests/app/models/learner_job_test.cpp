#include "app/models/learner_job.h"

#include "app/models/everywhere_settings.h"
#include "app/models/privacy_model.h"
#include "context/contexts_model.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "foundation/uuid_text.h"
#include "kit/cleanup/everywhere.h"
#include "kit/history/history_store.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scripted_recognizer.h"
#include "support/temp_folder.h"

#include <QDataStream>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// Half a second of silence in the recording format.
void writeRecording(const QString& path) {
    constexpr quint32 samples = 8000;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(16000) << quint32(32000) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples * 2);
    bytes.append(QByteArray(samples * 2, '\0'));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct Dictation {
    QString transcript = {};
    // The pasted text and the user's correction; no edit when `did` is empty.
    QString did = {};
    QString wanted = {};
    std::optional<QString> language = QStringLiteral("en");
    bool audio = true;
    DictationStatus status = DictationStatus::pasteSent;
    QString app = QStringLiteral("Terminal");
    QList<QUuid> contexts = {};
};

// The learner over a real history store with real recordings, the real contexts and everywhere
// models on in-memory defaults, and a scripted speech model. Seed the defaults, then `start`.
struct Rig {
    test::TempFolder root;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    PrivacyModel privacy;
    std::unique_ptr<EverywhereSettings> everywhere;
    std::unique_ptr<ContextsModel> contexts;
    std::shared_ptr<test::ScriptedRecognizer> speech = std::make_shared<test::ScriptedRecognizer>();
    test::FakeClock time;
    Capabilities capabilities;
    bool busy = false;
    bool rested = true;
    bool historyOpen = true;
    QList<QStringList> learned;
    std::unique_ptr<LearnerJob> job;
    int made = 0;

    Rig() {
        auto opened = HistoryStore::open(root.path());
        EXPECT_TRUE(opened.has_value());
        if (opened) history = std::move(*opened);
        capabilities.grants =
            Grants(GrantSet{Grant::learnFromEdits, Grant::rereadAfterPaste, Grant::rememberSituations});
    }

    // Waits end only when the test advances the clock.
    LearnerJob& start() {
        if (!everywhere) everywhere = std::make_unique<EverywhereSettings>(*defaults, privacy);
        if (!contexts) contexts = std::make_unique<ContextsModel>(*defaults);
        LearnerJob::Host host;
        host.speech = speech;
        host.capabilities = [this] { return capabilities; };
        host.busy = [this] { return busy; };
        host.learned = [this](const QStringList& terms) { learned.append(terms); };
        host.isWord = [](const QString& word) { return word != "kubectl" && word != "grafana"; };
        host.rested = [this] { return rested; };
        job = std::make_unique<LearnerJob>(
            *defaults, [this] { return historyOpen ? history.get() : nullptr; }, *contexts, *everywhere, host,
            time.waitingClock());
        return *job;
    }

    // Each dictation is newer than the one before.
    QUuid add(const Dictation& dictation) {
        const QUuid id = QUuid::createUuid();
        auto created = history->create(id, HistoryKind::dictation);
        EXPECT_TRUE(created.has_value());
        const HistoryEntryPtr entry = *created;
        entry->setTimestamp(QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::UTC).addSecs(++made * 60));
        entry->setTranscript(dictation.transcript);
        entry->setState(dictation.status);
        entry->setLanguage(dictation.language);
        entry->setApp(dictation.app);
        if (!dictation.contexts.isEmpty())
            entry->setContextIDs(std::vector<QUuid>(dictation.contexts.begin(), dictation.contexts.end()));
        if (!dictation.did.isEmpty()) entry->record(edit(dictation.did, dictation.wanted));
        EXPECT_TRUE(history->save().has_value());
        if (dictation.audio) writeRecording(history->audioURL(id));
        return id;
    }

    [[nodiscard]] Feedback edit(const QString& did, const QString& wanted) const {
        return {Feedback::Signal::edited, did, wanted, 770000000.0 + made};
    }
    [[nodiscard]] QString mark(const QUuid& id) const {
        auto found = history->entry(id);
        for (const Feedback& record : (*found)->feedbackRecords())
            if (record.signal == Feedback::Signal::edited) return LearnerState::mark(id, record);
        return {};
    }

    void run() { ASSERT_TRUE(test::runTask(job->run()).finished); }
};

QString name(const QUuid& id) { return uuidText(id); }

TEST(LearnerJob, LearnsTermsThatFixTheirDictationAndChangeNoOther) {
    Rig rig;
    const QUuid edited = rig.add({"ask graffana about cube", "ask graffana about cube", "ask Grafana about kubectl"});
    const QUuid hearing = rig.add({"the cube is ready"});
    const QUuid other = rig.add({"nothing to see"});
    rig.add({"cube without audio", {}, {}, QStringLiteral("en"), false});
    rig.add({"cube in German", {}, {}, QStringLiteral("de")});
    rig.add({"cube without a language", {}, {}, std::nullopt});
    rig.add({"cube copied", {}, {}, QStringLiteral("en"), true, DictationStatus::copied});
    rig.speech->answer(name(edited), "ask graffana about cube", "kubectl", "ask graffana about kubectl");
    rig.speech->answer(name(hearing), "the cube is ready");
    rig.speech->fallback = "nothing to see";
    LearnerJob& job = rig.start();
    rig.run();

    // Grafana first: the dictation and each comparison plainly and with the hint, those that
    // heard "graffana" first (none here), then the rest newest first; kubectl reuses the plain ones
    // and orders the dictation that heard "cube" first.
    EXPECT_EQ(rig.speech->recognized(),
              (QStringList{name(edited), name(edited), name(other), name(other), name(hearing), name(hearing),
                           name(edited), name(hearing), name(other)}));
    // Grafana was never heard without its hint nor with it: not fixed, yet harmless.
    const QList<Term> everywhere = Everywhere::storedVocabulary(*rig.defaults);
    ASSERT_EQ(everywhere.size(), 2);
    EXPECT_EQ(everywhere[0].text, "Grafana");
    EXPECT_FALSE(everywhere[0].learned->fixed);
    EXPECT_EQ(everywhere[1].text, "kubectl");
    EXPECT_EQ(everywhere[1].learned->heard, "cube");
    EXPECT_EQ(everywhere[1].learned->dictation, edited);
    EXPECT_TRUE(everywhere[1].learned->fixed);
    EXPECT_TRUE(everywhere[1].learned->isNew);
    EXPECT_EQ(rig.everywhere->vocabulary(), "Grafana\nkubectl");
    EXPECT_EQ(rig.learned, (QList<QStringList>{{"Grafana", "kubectl"}}));

    const LearnerState& state = job.state();
    EXPECT_EQ(state.added, (QList<AddedTerm>{{"Grafana", std::nullopt}, {"kubectl", std::nullopt}}));
    EXPECT_EQ(state.read, QSet<QString>{rig.mark(edited)});
    ASSERT_EQ(state.runs.size(), 1);
    LearnerEvent learned{LearnerEvent::Kind::learned,
                         "Grafana",
                         QStringLiteral("graffana"),
                         edited,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt};
    EXPECT_EQ(state.runs[0].events.size(), 2);
    EXPECT_EQ(state.runs[0].events[0], learned);
    EXPECT_EQ(LearnerState(*rig.defaults), state);
    EXPECT_FALSE(job.running());
    EXPECT_FALSE(job.waiting());

    // Read edits are not read again, and a run that read nothing keeps no record.
    rig.run();
    EXPECT_EQ(rig.speech->calls.size(), 9);
    EXPECT_EQ(job.state().runs.size(), 1);
}

TEST(LearnerJob, ARunStartsOnlyWhenItsPreconditionsHold) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> set;
        bool runs;
        bool rearms;
    };
    const QList<Case> cases{
        {"everything ready", [](Rig&) {}, true, false},
        {"learning not allowed", [](Rig& rig) { rig.capabilities.grants = Grants(GrantSet{Grant::rereadAfterPaste}); },
         false, false},
        {"no history", [](Rig& rig) { rig.historyOpen = false; }, false, false},
        {"busy", [](Rig& rig) { rig.busy = true; }, false, true},
        {"speech model not ready", [](Rig& rig) { rig.speech->isReady = false; }, false, true},
        {"not rested", [](Rig& rig) { rig.rested = false; }, false, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.add({"deploy cube", "deploy cube", "deploy kubectl"});
        c.set(rig);
        LearnerJob& job = rig.start();
        rig.run();
        EXPECT_EQ(!rig.speech->calls.isEmpty(), c.runs) << c.name;
        EXPECT_EQ(rig.defaults->contains(LearnerState::key), c.runs) << c.name;
        EXPECT_EQ(job.waiting(), c.rearms) << c.name;
    }
}

TEST(LearnerJob, PressesEvery200SecondsKeepItWaiting) {
    Rig rig;
    rig.add({"deploy cube", "deploy cube", "deploy kubectl"});
    LearnerJob& job = rig.start();
    QSignalSpy waits(&job, &LearnerJob::waitingChanged);
    job.touch();
    for (int press = 0; press < 5; ++press) {
        rig.time.advance(200);
        QTest::qWait(10);
        job.touch();
    }
    EXPECT_TRUE(job.waiting());
    EXPECT_EQ(waits.count(), 1);
    EXPECT_TRUE(rig.speech->calls.isEmpty());

    rig.time.advance(300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !job.waiting() && !job.running() && !job.state().read.isEmpty(); }, 5000));
    EXPECT_EQ(rig.speech->calls.size(), 2);
}

TEST(LearnerJob, ReleasingTheJobEndsItsWaitWithoutARun) {
    Rig rig;
    rig.add({"deploy cube", "deploy cube", "deploy kubectl"});
    rig.start().touch();
    rig.job.reset();
    rig.time.advance(300);
    QTest::qWait(20);
    EXPECT_TRUE(rig.speech->calls.isEmpty());
}

TEST(LearnerJob, PrunesMarksOfEditsThatAreGoneAndReadsALaterEditAgain) {
    Rig rig;
    const QUuid entry = rig.add({"deploy cube", "deploy cube", "deploy kubectl"});
    const QUuid silent = rig.add({"deploy cube", "deploy cube", "deploy kubectl", QStringLiteral("en"), false});
    const QUuid plain = rig.add({"no edit here"});
    const Feedback earlier{Feedback::Signal::edited, "deploy cubes", "deploy kubes", 760000000.5};
    const QString earlierMark = LearnerState::mark(entry, earlier);
    LearnerState seeded;
    seeded.read = {earlierMark, LearnerState::mark(plain, earlier), LearnerState::mark(QUuid::createUuid(), earlier),
                   "not-an-id@760000000.5"};
    seeded.save(*rig.defaults);
    LearnerJob& job = rig.start();
    rig.run();

    EXPECT_EQ(job.state().read, (QSet<QString>{earlierMark, rig.mark(entry), rig.mark(silent)}));
    // The dictation without a recording is neither read nor compared.
    EXPECT_EQ(rig.speech->recognized(), (QStringList{name(entry), name(entry), name(plain), name(plain)}));
    ASSERT_EQ(job.state().runs.size(), 1);
    for (const LearnerEvent& event : job.state().runs[0].events) EXPECT_EQ(event.dictation, entry);
}

TEST(LearnerJob, DeclinedAndKnownTermsGiveNoEventAndAWholeEditSkipShowsTheApp) {
    Rig rig;
    rig.add({"deploy cube", "deploy cube", "deploy kubectl"});
    rig.add({"open graffana", "open graffana", "open Grafana"});
    const QUuid punctuated = rig.add({"Hello, world.", "Hello, world.", "Hello world!", QStringLiteral("en"), true,
                                      DictationStatus::pasteSent, QStringLiteral("Firefox")});
    LearnerState seeded;
    seeded.declined = {"kubectl"};
    seeded.save(*rig.defaults);
    Everywhere::setVocabulary(QStringLiteral("GRAFANA"), *rig.defaults);
    LearnerJob& job = rig.start();
    rig.run();

    EXPECT_TRUE(rig.speech->calls.isEmpty());
    EXPECT_EQ(job.state().read.size(), 3);
    ASSERT_EQ(job.state().runs.size(), 1);
    EXPECT_EQ(job.state().runs[0].events,
              (QList<LearnerEvent>{{LearnerEvent::Kind::skipped, "Firefox", std::nullopt, punctuated, std::nullopt,
                                    std::nullopt, std::nullopt, TermSkipReason::onlyPunctuation}}));
}

TEST(LearnerJob, AHeldBackTermCanBeAllowedAgainAndLearnedAnyway) {
    Rig rig;
    rig.contexts = std::make_unique<ContextsModel>(*rig.defaults);
    const QUuid project = rig.contexts->addProject()->id;
    const QUuid edited = rig.add({"deploy cube",
                                  "deploy cube",
                                  "deploy kubectl",
                                  QStringLiteral("en"),
                                  true,
                                  DictationStatus::pasteSent,
                                  QStringLiteral("Terminal"),
                                  {project}});
    // Two of five comparison dictations change with the hint: more than a third.
    for (int i = 0; i < 5; ++i) {
        const QUuid other = rig.add({QStringLiteral("other %1").arg(i)});
        rig.speech->answer(name(other), "same", "kubectl", i < 2 ? "changed" : "same");
    }
    LearnerJob& job = rig.start();
    rig.run();

    const LearnerEvent heldBack{
        LearnerEvent::Kind::heldBack, "kubectl", QStringLiteral("cube"), edited, std::nullopt, 2, 5, std::nullopt};
    ASSERT_EQ(job.state().runs.size(), 1);
    EXPECT_EQ(job.state().runs[0].events, QList<LearnerEvent>{heldBack});
    EXPECT_EQ(job.state().declined, QSet<QString>{"kubectl"});
    EXPECT_TRUE(rig.learned.isEmpty());
    EXPECT_TRUE(job.state().added.isEmpty());

    job.allowAgain(QStringLiteral("KUBECTL"));
    EXPECT_TRUE(job.state().declined.isEmpty());
    EXPECT_TRUE(LearnerState(*rig.defaults).declined.isEmpty());

    job.learnAnyway(heldBack);
    LearnerEvent learned = heldBack;
    learned.kind = LearnerEvent::Kind::learned;
    learned.context = project;
    EXPECT_EQ(job.state().runs[0].events, QList<LearnerEvent>{learned});
    EXPECT_EQ(job.state().added, (QList<AddedTerm>{{"kubectl", project}}));
    const auto vocabulary = (*rig.contexts->store()[project]).effects.vocabulary;
    ASSERT_TRUE(vocabulary && vocabulary->size() == 1);
    EXPECT_EQ(vocabulary->at(0).text, "kubectl");
    EXPECT_EQ(vocabulary->at(0).learned->dictation, edited);
    EXPECT_FALSE(vocabulary->at(0).learned->fixed);
    EXPECT_EQ(LearnerState(*rig.defaults), job.state());
    EXPECT_TRUE(rig.learned.isEmpty());

    // Only a held-back event is learned anyway.
    job.learnAnyway(learned);
    EXPECT_EQ(job.state().runs[0].events, QList<LearnerEvent>{learned});
}

TEST(LearnerJob, ABusyApplicationAtAReRecognitionStopsTheRunUntilLater) {
    Rig rig;
    const QUuid first = rig.add({"deploy cube", "deploy cube", "deploy kubectl"});
    const QUuid second = rig.add({"open graffana", "open graffana", "open Grafana"});
    // The first edit is judged against the second dictation (four recognitions); the second edit's
    // plain recognition is then kept, and its hinted one finds a dictation under way.
    rig.speech->onRecognition = [&](int n) { rig.busy = n == 4; };
    LearnerJob& job = rig.start();
    rig.run();

    EXPECT_EQ(rig.speech->calls.size(), 4);
    EXPECT_EQ(job.state().read, QSet<QString>{rig.mark(first)});
    ASSERT_EQ(job.state().runs.size(), 1);
    EXPECT_EQ(job.state().runs[0].events.size(), 1);
    EXPECT_EQ(LearnerState(*rig.defaults), job.state());
    EXPECT_EQ(rig.learned, QList<QStringList>{{"kubectl"}});
    EXPECT_TRUE(job.waiting());
    EXPECT_FALSE(job.running());

    rig.busy = false;
    rig.run();
    EXPECT_EQ(job.state().read, (QSet<QString>{rig.mark(first), rig.mark(second)}));
    EXPECT_EQ(rig.learned, (QList<QStringList>{{"kubectl"}, {"Grafana"}}));
}

TEST(LearnerJob, AFailedReRecognitionCostsOnlyItsEdit) {
    Rig rig;
    const QUuid first = rig.add({"deploy cube", "deploy cube", "deploy kubectl"});
    const QUuid second = rig.add({"open graffana", "open graffana", "open Grafana"});
    rig.speech->onRecognition = [&](int n) {
        if (n == 1) rig.speech->failure = SpeechFailure(EngineError::emptyAudio);
        if (n == 2) rig.speech->failure.reset();
    };
    test::LogCapture log(Diagnostics::contexts().categoryName());
    LearnerJob& job = rig.start();
    rig.run();

    EXPECT_EQ(job.state().read, (QSet<QString>{rig.mark(first), rig.mark(second)}));
    EXPECT_EQ(rig.learned, QList<QStringList>{{"Grafana"}});
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages()[0].text.startsWith("Couldn’t learn from an edit: "));
    EXPECT_FALSE(job.waiting());
}

TEST(LearnerJob, APressDuringARunLeavesTheEditUnreadForTheNextRun) {
    Rig rig;
    const QUuid entry = rig.add({"deploy cube", "deploy cube", "deploy kubectl"});
    LearnerJob& job = rig.start();
    rig.speech->onRecognition = [&](int n) {
        if (n == 1) job.touch();
    };
    job.touch();
    rig.time.advance(300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.defaults->contains(LearnerState::key) && !job.running(); }, 5000));

    EXPECT_EQ(rig.speech->calls.size(), 1);
    EXPECT_TRUE(job.state().read.isEmpty());
    EXPECT_TRUE(job.waiting());
    EXPECT_TRUE(rig.learned.isEmpty());

    rig.time.advance(300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !job.state().read.isEmpty() && !job.running(); }, 5000));
    EXPECT_EQ(job.state().read, QSet<QString>{rig.mark(entry)});
    EXPECT_EQ(rig.learned, QList<QStringList>{{"kubectl"}});
    EXPECT_FALSE(job.waiting());
}

TEST(LearnerJob, UnreadableContextsLeaveTheEditUnreadAndTheHeldBackTermDeclined) {
    Rig rig;
    const QUuid entry = rig.add({"deploy cube", "deploy cube", "deploy kubectl"});
    rig.defaults->set(ContextStore::key, QStringLiteral("not a list"));
    const LearnerEvent heldBack{
        LearnerEvent::Kind::heldBack, "Grafana", QStringLiteral("graffana"), entry, std::nullopt, 2, 4, std::nullopt};
    LearnerState seeded;
    seeded.declined = {"grafana"};
    seeded.runs = {LearnerRun(QDateTime(QDate(2025, 6, 1), QTime(8, 0), Qt::UTC), {heldBack})};
    seeded.save(*rig.defaults);
    LearnerJob& job = rig.start();
    rig.run();

    EXPECT_EQ(rig.speech->calls.size(), 2);
    EXPECT_TRUE(job.state().read.isEmpty());
    EXPECT_TRUE(job.state().added.isEmpty());
    EXPECT_TRUE(rig.learned.isEmpty());
    EXPECT_TRUE(Everywhere::storedVocabulary(*rig.defaults).isEmpty());

    job.learnAnyway(heldBack);
    EXPECT_EQ(job.state(), seeded);
    EXPECT_EQ(LearnerState(*rig.defaults), seeded);
}

}  // namespace
}  // namespace quillora
