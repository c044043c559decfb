#include "design/history_entry_text.h"

#include "design/history_status_badge.h"
#include "design/quillora_design.h"
#include "design_test_support.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Kind = TranscriptChange::Kind;

std::unique_ptr<HistoryEntry> entry(DictationStatus state, const QString& transcript = {}, const QString& detail = {}) {
    return std::make_unique<HistoryEntry>(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), 10.0, transcript,
                                          DictationStatuses::rawValue(state), detail);
}

class HistoryEntryTextTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    test::DesignState state;
};

TEST_F(HistoryEntryTextTest, EveryStateHasItsPlaceholderAndATranscriptIsShownVerbatim) {
    const std::vector<std::pair<DictationStatus, QString>> table{
        {DictationStatus::recording, QStringLiteral("In progress\u2026")},
        {DictationStatus::transcribing, QStringLiteral("In progress\u2026")},
        {DictationStatus::inserting, QStringLiteral("In progress\u2026")},
        {DictationStatus::queued, QStringLiteral("Waiting to transcribe")},
        {DictationStatus::failed, QStringLiteral("No transcript yet")},
        {DictationStatus::interrupted, QStringLiteral("No transcript yet")},
        {DictationStatus::noSpeech, QStringLiteral("No speech recognized")},
        {DictationStatus::cancelled, QStringLiteral("Cancelled before transcription")},
        {DictationStatus::recognized, QStringLiteral("No transcript")},
        {DictationStatus::pasteSent, QStringLiteral("No transcript")},
        {DictationStatus::copyRequired, QStringLiteral("No transcript")},
        {DictationStatus::copied, QStringLiteral("No transcript")},
        {DictationStatus::transcribed, QStringLiteral("No transcript")},
        {DictationStatus::deleting, QStringLiteral("No transcript")},
        {DictationStatus::unknown, QStringLiteral("No transcript")},
    };
    ASSERT_EQ(table.size(), DictationStatuses::allCases.size());
    for (const auto& [status, placeholder] : table) {
        EXPECT_EQ(HistoryEntryText::placeholder(status), placeholder);
        EXPECT_EQ(HistoryEntryText::text(*entry(status)), placeholder);
    }
    EXPECT_EQ(HistoryEntryText::text(*entry(DictationStatus::pasteSent, QStringLiteral("No transcript yet"))),
              QStringLiteral("No transcript yet"));
}

TEST_F(HistoryEntryTextTest, TheHeadlineNamesTheApplicationOfAPastedEntryOnly) {
    auto pasted = entry(DictationStatus::pasteSent, QStringLiteral("Hi"));
    EXPECT_EQ(HistoryEntryText::headline(*pasted), std::nullopt);
    pasted->setApp(QString());
    EXPECT_EQ(HistoryEntryText::headline(*pasted), QStringLiteral("Pasted into "));
    pasted->setApp(QStringLiteral("Files"));
    EXPECT_EQ(HistoryEntryText::headline(*pasted), QStringLiteral("Pasted into Files"));
    auto copied = entry(DictationStatus::copied, QStringLiteral("Hi"));
    copied->setApp(QStringLiteral("Files"));
    EXPECT_EQ(HistoryEntryText::headline(*copied), std::nullopt);
}

TEST_F(HistoryEntryTextTest, TheReasonIsTheDetailOfEntriesThatNeedAttentionOrHadNoSpeechOrWereCancelled) {
    const QString detail = QStringLiteral("The microphone stopped.");
    for (auto status : {DictationStatus::failed, DictationStatus::interrupted, DictationStatus::recognized,
                        DictationStatus::copyRequired, DictationStatus::noSpeech, DictationStatus::cancelled})
        EXPECT_EQ(HistoryEntryText::reason(*entry(status, {}, detail)), detail);
    EXPECT_EQ(HistoryEntryText::reason(*entry(DictationStatus::failed)), std::nullopt);
    EXPECT_EQ(HistoryEntryText::reason(*entry(DictationStatus::pasteSent, {}, detail)), std::nullopt);
}

TEST_F(HistoryEntryTextTest, NameProgressAndMinutes) {
    auto recording = entry(DictationStatus::transcribing);
    recording->setRecordKind(HistoryKind::recording);
    EXPECT_EQ(HistoryEntryText::name(*recording), QStringLiteral("Recording"));
    recording->setImportedName(QStringLiteral("talk.m4a"));
    EXPECT_EQ(HistoryEntryText::name(*recording), QStringLiteral("talk.m4a"));
    recording->setTitle(QString());
    EXPECT_EQ(HistoryEntryText::name(*recording), QString());

    recording->setDuration(754);
    recording->setSegments({{0, 30, QStringLiteral("One"), {}, {}}, {30, 65, QStringLiteral("Two"), {}, {}}});
    EXPECT_EQ(HistoryEntryText::progressText(*recording), QStringLiteral("Transcribing \u00B7 1:05 of 12:34"));
    recording->setState(DictationStatus::queued);
    EXPECT_EQ(HistoryEntryText::progressText(*recording), QStringLiteral("Waiting to transcribe"));
    recording->setState(DictationStatus::transcribed);
    EXPECT_EQ(HistoryEntryText::progressText(*recording), std::nullopt);

    EXPECT_EQ(HistoryEntryText::minutes(65), QStringLiteral("1:05"));
    EXPECT_EQ(HistoryEntryText::minutes(750.4), QStringLiteral("12:30"));
    EXPECT_EQ(HistoryEntryText::minutes(4500), QStringLiteral("75:00"));
    EXPECT_EQ(HistoryEntryText::minutes(0), QStringLiteral("0:00"));
    EXPECT_EQ(HistoryEntryText::minutes(59.6), QStringLiteral("1:00"));
    // Three-digit minute counts read as hours; nothing stored can make the count wrap or go negative.
    EXPECT_EQ(HistoryEntryText::minutes(5999), QStringLiteral("99:59"));
    EXPECT_EQ(HistoryEntryText::minutes(6000), QStringLiteral("1:40:00"));
    EXPECT_EQ(HistoryEntryText::minutes(12 * 3600), QStringLiteral("12:00:00"));
    EXPECT_EQ(HistoryEntryText::minutes(36005), QStringLiteral("10:00:05"));
    EXPECT_FALSE(HistoryEntryText::minutes(1e308).contains(u'-'));
    EXPECT_EQ(HistoryEntryText::minutes(-5), QStringLiteral("0:00"));
    EXPECT_EQ(HistoryEntryText::spokenDuration(12 * 3600 + 5), QStringLiteral("12 hr, 5 sec"));
    EXPECT_EQ(HistoryEntryText::spokenDuration(65), QStringLiteral("1 min, 5 sec"));
    EXPECT_EQ(HistoryEntryText::spokenDuration(120), QStringLiteral("2 min"));
}

TEST_F(HistoryEntryTextTest, CleanupChangesOnlyWhenCleanupChangedTheText) {
    auto unchanged = entry(DictationStatus::pasteSent, QStringLiteral("Hello there"));
    unchanged->setCleanup(QStringLiteral("simple"));
    EXPECT_EQ(HistoryEntryText::cleanupChanges(*unchanged), std::nullopt);

    auto cleaned = entry(DictationStatus::pasteSent, QStringLiteral("Hello there."));
    cleaned->setOriginalTranscript(QStringLiteral("hello um there"));
    const auto changes = HistoryEntryText::cleanupChanges(*cleaned);
    ASSERT_TRUE(changes);
    EXPECT_TRUE(TranscriptChange::any(*changes));
    EXPECT_EQ(*changes, TranscriptChange::between(QStringLiteral("hello um there"), QStringLiteral("Hello there.")));
}

TEST_F(HistoryEntryTextTest, ChangesShowAndSpeakWithTheirSpacingAroundLineFeeds) {
    const QList<TranscriptChange> changes{{Kind::kept, QStringLiteral("Hello")},
                                          {Kind::removed, QStringLiteral("um")},
                                          {Kind::added, QStringLiteral("there")},
                                          {Kind::kept, QStringLiteral("\n")},
                                          {Kind::kept, QStringLiteral("Next")}};
    EXPECT_EQ(CleanupChangesText::plain(changes), QStringLiteral("Hello um there\nNext"));
    EXPECT_EQ(CleanupChangesText::spoken(changes), QStringLiteral("Hello removed: um added: there \n Next"));
    const QString html = CleanupChangesText::html(changes, *QuilloraDesign::shared());
    EXPECT_TRUE(html.contains(QStringLiteral("line-through\">um</span>")));
    EXPECT_TRUE(html.contains(QStringLiteral("\">there</span><br/>Next")));
    EXPECT_EQ(CleanupChangesText::plain({}), QString());
    EXPECT_EQ(CleanupChangesText::spoken({}), QString());
}

TEST_F(HistoryEntryTextTest, MarkupInATranscriptIsShownLiterally) {
    const QList<TranscriptChange> changes{{Kind::kept, QStringLiteral("<b>x</b>")},
                                          {Kind::added, QStringLiteral("<img src=\"http://example.invalid/a.png\">")}};
    const QString html = CleanupChangesText::html(changes, *QuilloraDesign::shared());
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
}

TEST_F(HistoryEntryTextTest, SegmentLinesShowTheirStartAndADashForSilence) {
    SegmentLinesModel model;
    model.setSegments({{0, 2, QString(), {}, {}}, {65, 70, QStringLiteral("Later"), {}, {}}});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), SegmentLinesModel::startRole).toString(), QStringLiteral("0:00"));
    EXPECT_EQ(model.data(model.index(0), SegmentLinesModel::textRole).toString(), QStringLiteral("\u2014"));
    EXPECT_TRUE(model.data(model.index(0), SegmentLinesModel::emptyRole).toBool());
    EXPECT_EQ(model.data(model.index(0), SegmentLinesModel::accessibleLabelRole).toString(),
              QStringLiteral("At 0 sec: No speech"));
    EXPECT_EQ(model.data(model.index(1), SegmentLinesModel::accessibleLabelRole).toString(),
              QStringLiteral("At 1 min, 5 sec: Later"));
}

TEST_F(HistoryEntryTextTest, BadgesTakeTheirTintFromTheStatusAppearance) {
    using Appearance = HistoryStatus::Appearance;
    for (bool dark : {false, true}) {
        test::DesignState::setDark(dark);
        const auto& design = *QuilloraDesign::shared();
        EXPECT_EQ(HistoryStatusBadgeLook::tint(Appearance::neutral, design), design.secondary());
        EXPECT_EQ(HistoryStatusBadgeLook::tint(Appearance::active, design), design.primary());
        EXPECT_EQ(HistoryStatusBadgeLook::tint(Appearance::success, design), design.success());
        EXPECT_EQ(HistoryStatusBadgeLook::tint(Appearance::attention, design), design.attention());
        EXPECT_EQ(HistoryStatusBadgeLook::tint(Appearance::failure, design), design.failure());
    }
    HistoryStatusBadgeLook badge;
    badge.setState(QStringLiteral("copyRequired"));
    EXPECT_EQ(badge.title(), QStringLiteral("Copy needed"));
    EXPECT_EQ(badge.tint(), QuilloraDesign::shared()->attention());
    badge.setText(QStringLiteral("Copy it"));
    EXPECT_EQ(badge.title(), QStringLiteral("Copy it"));
    EXPECT_EQ(badge.tint(), QuilloraDesign::shared()->attention());
}

}  // namespace
}  // namespace quillora
