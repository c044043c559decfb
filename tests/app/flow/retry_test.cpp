#include "context/contexts/context_store.h"
#include "flow_fixture.h"
#include "kit/history/feedback.h"

namespace quillora::test {
namespace {

class RetryTest : public FlowFixture {
public:
    // A pasted dictation to retry, written in the e-mail style and in English.
    HistoryEntryPtr saved() {
        dictate();
        const QUuid id(QFileInfo(seams.capture->paths.back()).baseName());
        auto found = entry(id);
        found->setWriting(QStringLiteral("Old style"));
        found->setLanguage(QStringLiteral("en"));
        EXPECT_TRUE(history->store()->save().has_value());
        return found;
    }
    Context style(const QString& name) const {
        Context context;
        context.id = QUuid::createUuid();
        context.group = Context::Group::writing;
        context.name = name;
        return context;
    }
    int records(const HistoryEntryPtr& entry, Feedback::Signal signal) const {
        int count = 0;
        for (const auto& record : entry->feedbackRecords()) count += record.signal == signal;
        return count;
    }
};

TEST_F(RetryTest, ARetryIsNeverPastedAndReportsItselfAsARetry) {
    const auto entry = saved();
    const int pastes = int(seams.insertion->inserted.size());
    model->retry(entry, std::nullopt, std::nullopt, environment());
    settle();
    EXPECT_EQ(seams.insertion->inserted.size(), pastes);
    EXPECT_EQ(entry->state(), DictationStatus::copyRequired);
    EXPECT_EQ(entry->note(), DictationNote(DictationNote::Reason::Kind::copyWhenReady));
    const auto events = dictationEvents();
    ASSERT_EQ(events.size(), 2);
    const auto& event = events.back();
    EXPECT_EQ(event.value(QStringLiteral("kind")).toString(), QStringLiteral("retry"));
    EXPECT_EQ(event.value(QStringLiteral("outcome")).toString(), QStringLiteral("copyRequired"));
    for (const auto* key : {"microphoneStartMs", "pasteMs", "totalSeconds"})
        EXPECT_FALSE(event.contains(QString::fromUtf8(key))) << key;
}

TEST_F(RetryTest, ANewStyleGoesFirstAndIsRecordedOnlyWhenItChangedAndMayBeRemembered) {
    struct Case {
        const char* name;
        QString styleName;
        bool remember;
        int feedback;
    };
    for (const auto& c : std::vector<Case>{{"another style", QStringLiteral("New style"), true, 1},
                                           {"the same style", QStringLiteral("Old style"), true, 0},
                                           {"without the grant", QStringLiteral("New style"), false, 0}}) {
        SCOPED_TRACE(c.name);
        const auto entry = saved();
        const Context writing = style(c.styleName);
        auto retrying = environment();
        if (!c.remember) {
            GrantSet grants;
            for (const auto grant : allGrants)
                if (grant != Grant::rememberSituations) grants.insert(grant);
            retrying.capabilities.grants = Grants(grants);
        }
        model->retry(entry, std::nullopt, writing, retrying);
        settle();
        EXPECT_EQ(records(entry, Feedback::Signal::contextsChanged), c.feedback);
        ASSERT_TRUE(entry->contextIDs());
        EXPECT_EQ(entry->contextIDs()->front(), writing.id);
        EXPECT_EQ(entry->writingPick(), WritingSource::chosen);
        EXPECT_EQ(entry->writing(), c.styleName);
    }
}

TEST_F(RetryTest, AnotherLanguageIsRecordedOnlyWhenTheEntryHadOne) {
    auto entry = saved();
    model->retry(entry, Language{QStringLiteral("de")}, std::nullopt, environment());
    settle();
    EXPECT_EQ(records(entry, Feedback::Signal::retriedInLanguage), 1);

    entry = saved();
    entry->setLanguage(std::nullopt);
    model->retry(entry, Language{QStringLiteral("de")}, std::nullopt, environment());
    settle();
    EXPECT_EQ(records(entry, Feedback::Signal::retriedInLanguage), 0);
}

TEST_F(RetryTest, ARetryIsRefusedWhileSetupShowsOrTheModelIsBusyOrNotReady) {
    const auto entry = saved();
    const auto before = entry->status();
    auto setup = environment();
    setup.setupVisible = true;
    model->retry(entry, std::nullopt, std::nullopt, setup);
    auto busy = environment();
    busy.busy = true;
    model->retry(entry, std::nullopt, std::nullopt, busy);
    seams.speech->isReady = false;
    model->retry(entry, std::nullopt, std::nullopt, environment());
    EXPECT_FALSE(model->session().id());
    EXPECT_EQ(entry->status(), before);
    EXPECT_EQ(seams.speech->transcribes, 1);
}

TEST_F(RetryTest, AFailedSaveBeforeRecognitionPutsStatusAndNoteBack) {
    const auto entry = saved();
    const QString status = entry->status();
    const QString detail = entry->detail();
    {
        StoreLock held(storePath());
        model->retry(entry, std::nullopt, std::nullopt, environment());
        settle();
    }
    EXPECT_EQ(model->session().state(), DictationState::error);
    EXPECT_EQ(entry->status(), status);
    EXPECT_EQ(entry->detail(), detail);
    const auto& result = model->presenter().presentation().result();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->detail.startsWith(QStringLiteral("Couldn\u2019t save the dictation: ")));
    EXPECT_EQ(seams.speech->transcribes, 1);
    // The next save by anyone stores the entry as it was.
    ASSERT_TRUE(history->store()->save().has_value());
    EXPECT_EQ(entry->state(), DictationStatus::pasteSent);
}

}  // namespace
}  // namespace quillora::test
