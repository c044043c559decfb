/*
 * Pins how history values are written to and read from their stored text and JSON forms, mostly
 * through HistoryEntry. Several tests run a table of stored inputs against expected readings,
 * mixing current codes, plain sentences and malformed data. Others change an entry through its
 * setters and check what is derived from it, such as the shown transcript, the correction or the
 * context summary. Entries are built in memory for each test, so the tests share no state and open
 * no database.
 */
#include "kit/dictation/dictation_note.h"
#include "kit/dictation/dictation_status.h"
#include "kit/history/cleanup_step.h"
#include "kit/history/feedback.h"
#include "kit/history/history_entry.h"
#include "kit/history/history_status.h"
#include "kit/history/transcript_segment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Kind = DictationNote::Reason::Kind;
using Mode = DictationTriggerMode;

// Tests rely on this starting point: the transcript is empty, the kind reads as dictation, and
// there is no context to summarise.
std::shared_ptr<HistoryEntry> makeEntry() {
    return std::make_shared<HistoryEntry>(QUuid::createUuid(), QDateTime::currentDateTime(), 1.0, QString(),
                                          QStringLiteral("pasteSent"), QString());
}

TEST(DictationNote, EncodesSortedCompactMembersAndReadsThemBack) {
    struct Case {
        DictationNote note;
        const char* stored;
    };
    // Members come out in key order without spaces, so gaps stands before mode. A negative count
    // is left out, which is why -4 stores the code alone. The slash is escaped, while the dash and
    // the umlaut stay as plain characters.
    const Case cases[] = {
        {DictationNote(Kind::pasteSent), R"({"code":"pasteSent"})"},
        {DictationNote(DictationNote::Reason::tooShort(Mode::both), 3),
         R"({"code":"tooShort","gaps":3,"mode":"both"})"},
        {DictationNote(DictationNote::Reason::tooShort(Mode::hold), 2),
         R"({"code":"tooShort","gaps":2,"mode":"hold"})"},
        {DictationNote(Kind::cancelled, -4), R"({"code":"cancelled"})"},
        {DictationNote(DictationNote::Reason::described(QStringLiteral("a/b – Ärger"))),
         R"({"code":"described","text":"a\/b – Ärger"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.note.stored(), QString::fromUtf8(c.stored));
        const auto read = DictationNote::fromStored(QString::fromUtf8(c.stored));
        ASSERT_TRUE(read.has_value()) << c.stored;
        EXPECT_EQ(read->reason, c.note.reason);
        // The count is clamped for the comparison because a negative one can't survive storage: -4
        // is written without gaps and reads back as 0.
        EXPECT_EQ(read->gaps, std::max<std::int64_t>(c.note.gaps, 0));
    }
}

TEST(DictationNote, TextAddsTheDropoutSentence) {
    // The dropout sentence follows the reason's own sentence and agrees with the count: 3 gives
    // "dropouts", 1 gives "dropout", and -1 adds no sentence at all.
    EXPECT_EQ(DictationNote(DictationNote::Reason::tooShort(Mode::both), 3).text(),
              QStringLiteral("Hold the shortcut a little longer, or tap it to keep listening. 3 brief audio dropouts "
                             "during recording."));
    EXPECT_EQ(DictationNote(Kind::cancelled, 1).text(),
              QStringLiteral("Recording cancelled. 1 brief audio dropout during recording."));
    EXPECT_EQ(DictationNote(Kind::cancelled, -1).text(), QStringLiteral("Recording cancelled."));
}

TEST(DictationNote, ReadsStoredTextsOfEveryForm) {
    struct Case {
        const char* detail;
        std::optional<DictationNote> expected;
    };
    // The JSON form must be complete: tooShort without a mode, described without a text, an
    // unknown code and an unclosed object all read as nothing. Sentences are matched strictly,
    // with number and noun agreeing, so "2 brief audio dropouts" gives 2 while "1 brief audio
    // dropouts", "2 gap" and a count of 0 are refused. The older-style sentence about dictating
    // maps to tooShort with hold.
    const Case cases[] = {
        {R"({"code":"tooShort"})", std::nullopt},
        {R"({"code":"described"})", std::nullopt},
        {R"({"code":"nonsense"})", std::nullopt},
        {R"({"code":"pasteSent")", std::nullopt},
        {"Recording cancelled. 2 brief audio dropouts during recording.", DictationNote(Kind::cancelled, 2)},
        {"Recording cancelled. 1 gap in the audio was filled with silence.", DictationNote(Kind::cancelled, 1)},
        {"Recording cancelled. 1 brief audio dropouts during recording.", std::nullopt},
        {"Recording cancelled. 2 gap in the audio was filled with silence.", std::nullopt},
        {"Recording cancelled. 0 brief audio dropouts during recording.", std::nullopt},
        {"Paste sent. If the text didn’t appear, copy it from here; Quillora won’t paste it again on its "
         "own.",
         DictationNote(Kind::pasteSent)},
        {"Hold the shortcut a little longer to dictate.", DictationNote(DictationNote::Reason::tooShort(Mode::hold))},
        {"Something else entirely.", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = DictationNote::fromStored(QString::fromUtf8(c.detail));
        EXPECT_EQ(read, c.expected) << c.detail;
    }
}

TEST(HistoryEntry, NoteAndDetailTextFollowTheStoredForm) {
    auto entry = makeEntry();
    entry->setDetail(
        QStringLiteral("Paste sent. If the text didn’t appear, copy it from here; Quillora won’t paste it "
                       "again on its own."));
    // Writing back the note that was just read converts the sentence to its JSON code. From then
    // on detailText shows the wording that belongs to the code, not the sentence that was stored.
    entry->setNote(entry->note());
    EXPECT_EQ(entry->detail(), QStringLiteral(R"({"code":"pasteSent"})"));
    EXPECT_EQ(entry->detailText(),
              QStringLiteral("Pasted into the active app. If the text didn’t appear, copy it from here."));
    // A broken object is hidden from the reader, whereas a sentence that matches no known note is
    // shown unchanged.
    entry->setDetail(QStringLiteral("{broken"));
    EXPECT_EQ(entry->detailText(), QString());
    entry->setDetail(QStringLiteral("An older free sentence."));
    EXPECT_EQ(entry->detailText(), QStringLiteral("An older free sentence."));
    entry->setNote(std::nullopt);
    EXPECT_EQ(entry->detail(), QString());
}

TEST(CleanupSteps, ReadRawValuesOrLabelsButNotMixtures) {
    using S = CleanupStep;
    struct Case {
        const char* text;
        std::optional<std::vector<CleanupStep>> expected;
    };
    // Two spellings are read: raw values joined by a plus, and labels joined by a comma and a
    // space. Each separator goes with its own spelling, so "Simple+Layout" and "simple, layout"
    // both give nothing. An empty part between two pluses is skipped, but wholly empty text gives
    // an absent result, not an empty list.
    const Case cases[] = {
        {"simple+layout", std::vector{S::simple, S::layout}},
        {"simple++layout", std::vector{S::simple, S::layout}},
        {"Simple, Layout", std::vector{S::simple, S::layout}},
        {"Simple+Layout", std::nullopt},
        {"simple, layout", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanupSteps::steps(QString::fromUtf8(c.text)), c.expected) << c.text;
    EXPECT_EQ(CleanupSteps::stored({S::localModel, S::layout}), QStringLiteral("localModel+layout"));
    // Having no steps is stored as an absent value, so it never turns into an empty string.
    EXPECT_EQ(CleanupSteps::stored({}), std::nullopt);
}

TEST(HistoryEntry, CleanedByNamesTheStepsOnlyWhenCleanupChangedTheText) {
    auto entry = makeEntry();
    entry->setCleanup(QStringLiteral("Local model, Layout"));
    // A cleanup value alone is not enough. Until an original transcript is set, nothing shows that
    // cleanup changed the text, so both readings stay absent.
    EXPECT_EQ(entry->cleanedBy(), std::nullopt);
    EXPECT_EQ(entry->cleanedByCode(), std::nullopt);
    entry->setOriginalTranscript(QStringLiteral("um hello"));
    EXPECT_EQ(entry->cleanedBy(), QStringLiteral("Local model, Layout"));
    EXPECT_EQ(entry->cleanedByCode(), QStringLiteral("localModel+layout"));
    // With an original but no recorded steps, both readings assume the simple step. A value that
    // can't be parsed, such as "mystery" below, is shown as it stands.
    entry->setCleanup(std::nullopt);
    EXPECT_EQ(entry->cleanedBy(), QStringLiteral("Simple"));
    EXPECT_EQ(entry->cleanedByCode(), QStringLiteral("simple"));
    entry->setCleanup(QStringLiteral("mystery"));
    EXPECT_EQ(entry->cleanedBy(), QStringLiteral("mystery"));
}

TEST(HistoryEntry, WritingPickReadsDefaultAsFallback) {
    auto entry = makeEntry();
    // The fallback pick is read from the word "default". The enumerator's own name is not a stored
    // spelling, so "fallback" gives no pick.
    entry->setWritingSource(QStringLiteral("default"));
    EXPECT_EQ(entry->writingPick(), WritingSource::fallback);
    entry->setWritingSource(QStringLiteral("fallback"));
    EXPECT_EQ(entry->writingPick(), std::nullopt);
    entry->setWritingPick(WritingSource::rule);
    EXPECT_EQ(entry->writingSource(), QStringLiteral("rule"));
}

TEST(FeedbackColumn, KeepsUnreadableElementsAfterTheReadableRecords) {
    // Two of these five elements are readable: contextsChanged and usedOriginal. The others fail
    // for different reasons: an unknown signal, a bare string instead of an object, and a time
    // given as text.
    const QByteArray column =
        R"([{"signal":"contextsChanged","did":"A","wanted":"B","at":1},{"signal":"shrugged","did":"x","wanted":"y","at":2},)"
        R"({"signal":"usedOriginal","did":"simple","wanted":"recognized","at":0},"bare",{"signal":"edited","did":"a","wanted":"b","at":"2024-01-01"}])";
    const auto reading = FeedbackColumn::records(column);
    ASSERT_EQ(reading.read.size(), 2u);
    EXPECT_EQ(reading.unreadable.size(), 3u);
    // The new usedOriginal record takes the place of the earlier one, so the total remains five:
    // two readable and three unreadable. The unreadable elements keep their relative order but
    // move behind the readable ones, which puts "shrugged" at index 2 although it was at index 1.
    const auto after = FeedbackColumn::recorded(
        Feedback{Feedback::Signal::usedOriginal, QStringLiteral("layout"), QStringLiteral("recognized"), 5.5}, column);
    const auto array = QJsonDocument::fromJson(*after).array();
    ASSERT_EQ(array.size(), 5);
    EXPECT_EQ(array[0].toObject().value(u"signal").toString(), QStringLiteral("contextsChanged"));
    EXPECT_EQ(array[1].toObject().value(u"did").toString(), QStringLiteral("layout"));
    EXPECT_EQ(array[2].toObject().value(u"signal").toString(), QStringLiteral("shrugged"));
    EXPECT_EQ(array[3].toString(), QStringLiteral("bare"));
    EXPECT_EQ(array[4].toObject().value(u"at").toString(), QStringLiteral("2024-01-01"));
}

TEST(FeedbackColumn, EmptiesToAbsentAndReplacesAnythingButAnArray) {
    // Writing no records drops the readable edit, and with nothing left the column becomes absent,
    // not an empty array. In the next case the 7 is not a record, so it is preserved and keeps the
    // column alive.
    EXPECT_EQ(FeedbackColumn::written({}, QByteArray(R"([{"signal":"edited","did":"a","wanted":"b","at":1}])")),
              std::nullopt);
    EXPECT_EQ(FeedbackColumn::written({}, QByteArray(R"([7])")), QByteArray("[7]"));
    const Feedback edit{Feedback::Signal::edited, QStringLiteral("a"), QStringLiteral("b"), -3.25};
    // The existing column is a single object, not an array, so it has no elements to carry over
    // and the new array replaces it whole.
    const auto replaced = FeedbackColumn::recorded(edit, QByteArray(R"({"signal":"edited"})"));
    EXPECT_EQ(FeedbackColumn::records(replaced).read, std::vector{edit});
    EXPECT_TRUE(FeedbackColumn::records(replaced).unreadable.empty());
    const Feedback atReference{Feedback::Signal::edited, {}, {}, 0};
    // Times count from the start of 2001 in UTC, not from the Unix epoch, so 0 must land exactly
    // on that midnight.
    EXPECT_EQ(atReference.time(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(HistoryEntry, CorrectionIsTheEditThatProducedTheShownTranscript) {
    auto entry = makeEntry();
    entry->setTranscript(QStringLiteral("Hello there"));
    // The wanted text has a trailing space that the shown transcript lacks. The comparison is
    // exact, so this edit is not the correction.
    entry->record({Feedback::Signal::edited, QStringLiteral("Hello their"), QStringLiteral("Hello there "), 1});
    EXPECT_EQ(entry->correction(), std::nullopt);
    // Here the wanted text does match the transcript, but it equals what was there before, so
    // nothing was corrected.
    entry->record({Feedback::Signal::edited, QStringLiteral("Hello there"), QStringLiteral("Hello there"), 2});
    EXPECT_EQ(entry->correction(), std::nullopt);
    entry->record({Feedback::Signal::edited, QStringLiteral("Hello their"), QStringLiteral("Hello there"), 3});
    ASSERT_TRUE(entry->correction().has_value());
    EXPECT_EQ(entry->correction()->at, 3);
    // Each edited record replaced the one before it, so of the three only the edit at 3 is left.
    EXPECT_EQ(entry->feedbackRecords().size(), 1u);
}

TEST(Feedback, RetriedLanguagesReadEnglishNamesAsCodes) {
    const Feedback retry{Feedback::Signal::retriedInLanguage, QStringLiteral("English"), QStringLiteral("fr"), 0};
    // The English name becomes its code, "en", while "fr" is already a code and passes through. An
    // edited record has no language pair.
    EXPECT_EQ(retry.languages(), (std::pair{QStringLiteral("en"), QStringLiteral("fr")}));
    EXPECT_EQ((Feedback{Feedback::Signal::edited, {}, {}, 0}.languages()), std::nullopt);
}

TEST(TranscriptSegments, ReadLenientlyElementByElement) {
    struct Case {
        std::optional<QByteArray> column;
        std::size_t count;
    };
    // An absent column, text that isn't JSON and a lone object outside an array all give no
    // segments. Inside an array a bad element costs only itself: the middle one of three lacks its
    // text, which leaves 2. A null language and an unknown member are tolerated, but a start given
    // as a string is not, so the final case leaves 1.
    const Case cases[] = {
        {std::nullopt, 0},
        {QByteArray("[]"), 0},
        {QByteArray("not json"), 0},
        {QByteArray(R"({"start":0,"end":1,"text":"a"})"), 0},
        // One bad part must not lose the other parts of a long recording.
        {QByteArray(R"([{"start":0,"end":1,"text":"a"},{"start":1,"end":2},{"start":2,"end":3,"text":"c"}])"), 2},
        {QByteArray(R"([{"start":0,"end":1,"text":"a","language":null,"extra":1},{"start":"1","end":2,"text":"b"}])"),
         1},
    };
    for (const auto& c : cases) EXPECT_EQ(TranscriptSegments::decode(c.column).size(), c.count);
}

TEST(HistoryEntry, SegmentsRoundTripAndSkipNonFiniteTimes) {
    auto entry = makeEntry();
    const TranscriptSegment first{0, 60, QStringLiteral("one/two"), QStringLiteral("en"), QStringLiteral("Ana")};
    // JSON has no way to write NaN, so this segment is dropped while its neighbours survive in
    // order.
    const TranscriptSegment broken{std::numeric_limits<double>::quiet_NaN(), 61, QStringLiteral("lost"), {}, {}};
    const TranscriptSegment last{60, 42.5, QStringLiteral("three"), std::nullopt, std::nullopt};
    entry->setSegments({first, broken, last});
    EXPECT_EQ(entry->segments(), (std::vector{first, last}));
    // The figure is the end of the final segment, not the largest end. The first segment ends at
    // 60, yet the result is 42.5.
    EXPECT_EQ(entry->transcribedSeconds(), 42.5);
    entry->setSegments({});
    // An empty list clears the column altogether, and the transcribed time falls back to 0.
    EXPECT_EQ(entry->segmentsJSON(), std::nullopt);
    EXPECT_EQ(entry->transcribedSeconds(), 0);
    // An empty string and an absent value in the same field are different, and equality has to
    // keep them apart.
    EXPECT_NE((TranscriptSegment{0, 1, {}, QStringLiteral(""), {}}), (TranscriptSegment{0, 1, {}, std::nullopt, {}}));
}

TEST(HistoryEntry, KindAndSourceReadExactStrings) {
    auto entry = makeEntry();
    EXPECT_EQ(entry->kind(), QStringLiteral("dictation"));
    // Matching is case-sensitive, so the capitalised word is not the recording kind and reads as
    // the default, dictation. A source has no such default: "Microphone" below reads as nothing.
    entry->setKind(QStringLiteral("Recording"));
    EXPECT_EQ(entry->recordKind(), HistoryKind::dictation);
    entry->setRecordKind(HistoryKind::recording);
    EXPECT_EQ(entry->kind(), QStringLiteral("recording"));
    entry->setSource(QStringLiteral("Microphone"));
    EXPECT_EQ(entry->recordingSource(), std::nullopt);
    entry->setRecordingSource(RecordingSource::meeting);
    EXPECT_EQ(entry->source(), QStringLiteral("meeting"));
    entry->setRecordingSource(std::nullopt);
    EXPECT_EQ(entry->source(), std::nullopt);
}

TEST(HistoryEntry, WritesNotifyOnlyTheChangedColumn) {
    auto entry = makeEntry();
    QSignalSpy spy(entry.get(), &HistoryEntry::changed);
    entry->setProject(QStringLiteral("Atlas"));
    // Writing an equal value emits no signal, so three writes give two. The third counts because
    // an empty string differs from "Atlas".
    entry->setProject(QStringLiteral("Atlas"));
    entry->setProject(QStringLiteral(""));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<HistoryEntry::Column>(), HistoryEntry::Column::project);
    EXPECT_EQ(entry->project(), QStringLiteral(""));
}

TEST(DictationStatus, GroupsAndParsing) {
    // Only the exact raw value is parsed; the capitalised form gives nothing.
    EXPECT_EQ(DictationStatuses::parse(QStringLiteral("Recording")), std::nullopt);
    EXPECT_EQ(DictationStatuses::parse(QStringLiteral("pasteSent")), DictationStatus::pasteSent);
    int inProgress = 0;
    // Each status must survive the trip through its raw text and back, so a case whose text parse
    // doesn't know fails here. The loop also counts the statuses in progress by adding each bool
    // as 0 or 1; a change to that group must change the expected 3.
    for (const auto status : DictationStatuses::allCases) {
        EXPECT_EQ(DictationStatuses::parse(DictationStatuses::rawValue(status)), status);
        inProgress += DictationStatuses::inProgress(status);
    }
    EXPECT_EQ(inProgress, 3);
    for (const auto status :
         {DictationStatus::unknown, DictationStatus::deleting, DictationStatus::queued, DictationStatus::noSpeech})
        EXPECT_FALSE(DictationStatuses::needsAttention(status));
    auto entry = makeEntry();
    // An empty status column still gives a usable state, unknown.
    entry->setStatus(QString());
    EXPECT_EQ(entry->state(), DictationStatus::unknown);
}

TEST(HistoryEntry, SetTranscriptKeepsCleanupOnlyWhenTheTextsDiffer) {
    auto entry = makeEntry();
    entry->setCleanupFailure(QStringLiteral("{\"code\":\"tookTooLong\"}"));
    // The two texts differ only by a trailing space, which doesn't count as a change. The raw text
    // is therefore kept, space included, and the original, the cleaned text and the step are all
    // left absent. The failure set above is cleared too, so no stale reason stays with the new
    // transcript.
    entry->setTranscript(QStringLiteral("hello "), QStringLiteral("hello"), {CleanupStep::simple}, std::nullopt);
    EXPECT_EQ(entry->transcript(), QStringLiteral("hello "));
    EXPECT_EQ(entry->originalTranscript(), std::nullopt);
    EXPECT_EQ(entry->cleanedTranscript(), std::nullopt);
    EXPECT_EQ(entry->cleanup(), std::nullopt);
    EXPECT_EQ(entry->cleanupFailure(), std::nullopt);

    // These texts really differ, so both are kept: the cleaned one is shown, the raw one becomes
    // the original, and the steps are stored as raw values.
    entry->setTranscript(QStringLiteral("um hello"), QStringLiteral("Hello."),
                         {CleanupStep::simple, CleanupStep::layout}, std::nullopt);
    EXPECT_EQ(entry->transcript(), QStringLiteral("Hello."));
    EXPECT_EQ(entry->originalTranscript(), QStringLiteral("um hello"));
    EXPECT_EQ(entry->cleanedTranscript(), QStringLiteral("Hello."));
    EXPECT_EQ(entry->cleanup(), QStringLiteral("simple+layout"));
    EXPECT_FALSE(entry->showsOriginal());
    // show only switches which of the two kept texts is the transcript. Neither is lost, so the
    // switch can be undone.
    entry->show(true);
    EXPECT_EQ(entry->transcript(), QStringLiteral("um hello"));
    EXPECT_TRUE(entry->showsOriginal());
    entry->show(false);
    EXPECT_EQ(entry->transcript(), QStringLiteral("Hello."));
}

TEST(HistoryEntry, ShowOriginalKeepsTheOldShownTextAsCleaned) {
    auto entry = makeEntry();
    // With no original to switch to, the call leaves the empty transcript as it was.
    entry->show(true);
    EXPECT_EQ(entry->transcript(), QString());
    entry->setTranscript(QStringLiteral("Shown"));
    // Here the original is set on its own, not through the setter that takes both texts.
    // show(true) has to save "Shown" as the cleaned text before putting "raw" in its place, or
    // show(false) could not bring it back.
    entry->setOriginalTranscript(QStringLiteral("raw"));
    entry->show(true);
    EXPECT_EQ(entry->cleanedTranscript(), QStringLiteral("Shown"));
    entry->show(false);
    EXPECT_EQ(entry->transcript(), QStringLiteral("Shown"));
}

TEST(HistoryEntry, ContextSummaryJoinsTheKnownParts) {
    auto entry = makeEntry();
    EXPECT_EQ(entry->contextSummary(), std::nullopt);
    entry->setReadNearbyText(true);
    EXPECT_EQ(entry->contextSummary(), QStringLiteral("Context: text near the cursor"));
    entry->setWriting(QStringLiteral("Email"));
    entry->setWritingPick(WritingSource::rule);
    entry->setProject(QStringLiteral("Atlas"));
    entry->setProjectChosen(false);
    entry->setChat(QStringLiteral("Dana"));
    entry->setFoundLanguageCode(QStringLiteral("German"));
    // A language whose source isn't recognised is left out of the summary, even though the
    // language itself is set. It appears once the source becomes chatMemory further down.
    entry->setFoundLanguageSource(QStringLiteral("unknownSource"));
    // The parts follow a fixed order, not the order of the setters: nearby text was set first but
    // comes last. A project that wasn't chosen is described as detected from the window. Passing
    // an English locale ties the wording to that language.
    EXPECT_EQ(entry->contextSummary(QLocale(QLocale::English)),
              QStringLiteral("Context: Email, from the app · Atlas, detected from the window · Dana, chat · text near "
                             "the cursor"));
    entry->setFoundLanguageSource(QStringLiteral("chatMemory"));
    EXPECT_TRUE(entry->contextSummary(QLocale(QLocale::English))->contains(u"German last used in this chat"));
}

TEST(HistoryStatus, BadgesAndActions) {
    // Recognized and copyRequired must look the same, so they compare equal as badges although
    // they are separate statuses.
    EXPECT_EQ(HistoryStatus(DictationStatus::recognized), HistoryStatus(DictationStatus::copyRequired));
    EXPECT_EQ(HistoryStatus(DictationStatus::unknown),
              HistoryStatus(QStringLiteral("Status unavailable"), QStringLiteral("questionmark.circle"),
                            HistoryStatus::Appearance::neutral));
    // An interrupted dictation asks for attention, while a failed one gets the stronger failure
    // look.
    EXPECT_EQ(HistoryStatus(DictationStatus::interrupted).appearance, HistoryStatus::Appearance::attention);
    EXPECT_EQ(HistoryStatus(DictationStatus::failed).appearance, HistoryStatus::Appearance::failure);

    struct Case {
        const char* transcript;
        bool audio, busy, playing, retry;
        HistoryActions expected;
    };
    // The first expected flag follows whether there is text, and the fourth follows playing. The
    // second needs audio or playback already under way, so row four keeps it without audio. The
    // third is set only in row one, where audio and retry are on and nothing is busy or playing;
    // row five loses it just by turning retry off.
    const Case cases[] = {
        {"", true, false, false, true, {false, true, true, false}},
        {"text", true, true, true, true, {true, true, false, true}},
        {"text", false, false, false, true, {true, false, false, false}},
        {"text", false, false, true, true, {true, true, false, true}},
        {"text", true, false, false, false, {true, true, false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HistoryActions::of(QString::fromUtf8(c.transcript), c.audio, c.busy, c.playing, c.retry), c.expected);
}

}  // namespace
}  // namespace quillora
