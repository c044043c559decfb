#include "app/indicator/capsule_layout.h"

#include "presenting.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Phase = DictationPresentation::Phase;
using Layout = CapsuleLayout;

DictationResult result(DictationResult::Kind kind, QString transcript = {}, std::optional<QUuid> entry = {}) {
    return {kind, std::move(transcript), entry, QStringLiteral("Title"), {}};
}

CapsuleActions fullActions(bool retryEnabled = true) {
    CapsuleActions actions;
    actions.stop = [] {};
    actions.cancel = [] {};
    actions.dismiss = [] {};
    actions.copy = [] {};
    actions.retry = CapsuleActions::Retry{
        {Language{QStringLiteral("en")}, Language{QStringLiteral("de")}}, retryEnabled, [](std::optional<Language>) {}};
    actions.showInDictations = [] {};
    actions.openSettings = [] {};
    return actions;
}

CapsuleActions practiceActions() {
    CapsuleActions actions;
    actions.stop = [] {};
    actions.cancel = [] {};
    actions.dismiss = [] {};
    return actions;
}

std::vector<Layout::Button> buttons(const Layout& layout) {
    std::vector<Layout::Button> out;
    for (const auto& item : layout.leading) out.push_back(item.button);
    for (const auto& item : layout.trailing) out.push_back(item.button);
    return out;
}

TEST(CapsuleLayoutTest, BoxHeightsGrowInRowsOfTwentyTwoBetweenFortyEightAndOneFiftySix) {
    const std::pair<int, double> cases[] = {{0, 48},    {79, 48},   {80, 66},   {239, 132},
                                            {240, 154}, {280, 156}, {9999, 156}};
    for (const auto& [n, height] : cases) EXPECT_EQ(Layout::boxHeight(n), height) << n;
}

TEST(CapsuleLayoutTest, FourThousandGraphemesShowWholeAndOneMoreShowsTheLastPart) {
    const QString exact(4000, QLatin1Char('a'));
    auto layout = Layout::make(test::presenting(Phase::transcribing(), exact), fullActions(), 0, false);
    EXPECT_FALSE(layout.truncationNote);
    EXPECT_EQ(layout.transcriptText, exact);
    const QString over = QStringLiteral("b") + exact;
    layout = Layout::make(test::presenting(Phase::transcribing(), over), fullActions(), 0, false);
    EXPECT_EQ(layout.truncationNote, QStringLiteral("Showing recent words"));
    EXPECT_EQ(layout.transcriptText, exact);
    layout = Layout::make(test::presenting(Phase::result(result(DictationResult::Kind::copyRequired, over))),
                          fullActions(), 0, false);
    EXPECT_EQ(layout.truncationNote, QStringLiteral("Showing the last part · Copy includes all text"));
    // A flag emoji is one grapheme of four UTF-16 units: it is never cut in half.
    const QString flags =
        QString(3999, QLatin1Char('c')) + QStringLiteral("\U0001F1E9\U0001F1EA") + QStringLiteral("d");
    layout = Layout::make(test::presenting(Phase::transcribing(), flags), fullActions(), 0, false);
    EXPECT_TRUE(layout.truncationNote);
    EXPECT_TRUE(layout.transcriptText.endsWith(QStringLiteral("\U0001F1E9\U0001F1EAd")));
    EXPECT_EQ(Layout::graphemeCount(layout.transcriptText), 4000);
    // A very long live transcript shows its last 4000 graphemes and the tallest box.
    const QString longText =
        QString(30000, QLatin1Char('e')) + QString(3999, QLatin1Char('f')) + QStringLiteral("\U0001F1E9\U0001F1EA");
    layout = Layout::make(test::presenting(Phase::transcribing(), longText), fullActions(), 0, false);
    EXPECT_EQ(layout.transcriptText, QString(3999, QLatin1Char('f')) + QStringLiteral("\U0001F1E9\U0001F1EA"));
    EXPECT_EQ(layout.transcriptHeight, 156);
    EXPECT_TRUE(layout.truncationNote);
}

TEST(CapsuleLayoutTest, PhasesGiveTheirHeadlinesOrbStatesAndButtons) {
    using B = Layout::Button;
    auto listening = Layout::make(test::presenting(Phase::listening()), fullActions(), 7.9, false);
    EXPECT_EQ(listening.headline, QStringLiteral("Listening"));
    EXPECT_EQ(listening.elapsedText, QStringLiteral("0:07"));
    EXPECT_EQ(listening.activity, PearlRenderState::listening);
    EXPECT_EQ(buttons(listening), (std::vector<B>{B::cancel, B::stop}));
    EXPECT_EQ(listening.panelWidth, 360);

    auto transcribing = Layout::make(test::presenting(Phase::transcribing()), fullActions(), 0, false);
    EXPECT_EQ(transcribing.headline, QStringLiteral("Finishing"));
    EXPECT_FALSE(transcribing.elapsedText);
    EXPECT_EQ(buttons(transcribing), (std::vector<B>{B::cancel}));
    EXPECT_EQ(transcribing.panelWidth, 400);

    auto inserting = Layout::make(test::presenting(Phase::inserting()), fullActions(), 0, false);
    EXPECT_EQ(inserting.headline, QStringLiteral("Pasting"));
    EXPECT_FALSE(inserting.showsButtonRow);
    EXPECT_EQ(Layout::make(DictationPresentation(), fullActions(), 0, false).headline, QStringLiteral("Ready"));
}

struct ResultCase {
    DictationResult::Kind kind;
    bool transcript;
    bool entry;
    PearlRenderState activity;
    DictationOutcome outcome;
    Layout::Tone tone;
    std::vector<Layout::Button> buttons;
};

TEST(CapsuleLayoutTest, ResultRowsFollowKindTranscriptAndEntry) {
    using K = DictationResult::Kind;
    using S = PearlRenderState;
    using O = DictationOutcome;
    using T = Layout::Tone;
    using B = Layout::Button;
    const ResultCase cases[] = {
        {K::pasteSent, true, true, S::sent, O::delivered, T::success, {B::copy}},
        {K::pasteSent, false, true, S::sent, O::delivered, T::success, {}},
        {K::learned, true, false, S::sent, O::delivered, T::success, {B::copy}},
        {K::copyRequired,
         true,
         true,
         S::readyToCopy,
         O::needsCopy,
         T::attention,
         {B::showInDictations, B::done, B::copy}},
        {K::failure, true, true, S::failure, O::failed, T::failure, {B::showInDictations, B::done, B::copy}},
        {K::failure, false, true, S::failure, O::failed, T::failure, {B::showInDictations, B::done, B::retry}},
        {K::failure, false, false, S::failure, O::failed, T::failure, {B::openSettings, B::done}},
        {K::noSpeech, false, false, S::resting, O::nothingHeard, T::primary, {B::done}},
        {K::tooShort, false, true, S::resting, O::nothingHeard, T::primary, {B::showInDictations, B::done}},
    };
    for (const auto& c : cases) {
        const auto entry = c.entry ? std::optional(QUuid::createUuid()) : std::nullopt;
        const auto layout = Layout::make(
            test::presenting(Phase::result(result(c.kind, c.transcript ? QStringLiteral("Hello") : QString(), entry))),
            fullActions(), 0, false);
        EXPECT_EQ(layout.activity, c.activity) << int(c.kind);
        EXPECT_EQ(layout.outcome, c.outcome) << int(c.kind);
        EXPECT_EQ(layout.headlineTone, c.tone) << int(c.kind);
        EXPECT_EQ(buttons(layout), c.buttons) << int(c.kind) << " " << c.transcript << c.entry;
        EXPECT_EQ(layout.showsDisappearing, DictationResult::passing(c.kind));
        const bool savedNote = c.kind == K::failure && c.entry;
        EXPECT_EQ(layout.notes.contains(QStringLiteral("The recording is saved in Dictations, so you can try again.")),
                  savedNote);
    }
}

TEST(CapsuleLayoutTest, RetryIsDisabledWhileItMayNotStartAndTheMenuNeedsAnotherLanguage) {
    auto failure = Phase::result(result(DictationResult::Kind::failure, {}, QUuid::createUuid()));
    auto presentation = test::presenting(failure);
    presentation.setLanguage(Language{QStringLiteral("en")}, true, presentation.id());
    auto layout = Layout::make(presentation, fullActions(false), 0, false);
    ASSERT_EQ(layout.trailing.back().button, Layout::Button::retry);
    EXPECT_FALSE(layout.trailing.back().enabled);
    EXPECT_TRUE(layout.retryMenu.empty());
    EXPECT_TRUE(layout.languageLabel.startsWith(QStringLiteral("Language ")));

    layout = Layout::make(presentation, fullActions(true), 0, false);
    ASSERT_EQ(layout.retryMenu.size(), 1u);
    EXPECT_TRUE(layout.retryMenu[0].title.startsWith(QStringLiteral("Retry in ")));
    EXPECT_EQ(layout.retryMenu[0].language, Language{QStringLiteral("de")});
    EXPECT_TRUE(layout.languageLabel.endsWith(QStringLiteral(". Retry in another language")));

    auto listening = test::presenting(Phase::listening());
    listening.setLanguage(Language{QStringLiteral("en")}, true, listening.id());
    EXPECT_TRUE(Layout::make(listening, fullActions(true), 0, false).retryMenu.empty());
    listening.setLanguage(std::nullopt, true, listening.id());
    EXPECT_EQ(Layout::make(listening, fullActions(true), 0, false).languageName, QStringLiteral("Automatic"));
    EXPECT_EQ(Layout::make(listening, fullActions(true), 0, false).languageLabel,
              QStringLiteral("Language chosen automatically"));
    listening.setLanguage(Language{QStringLiteral("en")}, false, listening.id());
    EXPECT_FALSE(Layout::make(listening, fullActions(true), 0, false).showsLanguageChip);
}

TEST(CapsuleLayoutTest, PracticeActionsShowOnlyDone) {
    for (auto kind : {DictationResult::Kind::failure, DictationResult::Kind::copyRequired}) {
        auto presentation = test::presenting(Phase::result(result(kind, QStringLiteral("Hi"), QUuid::createUuid())));
        presentation.setLanguage(Language{QStringLiteral("en")}, true, presentation.id());
        const auto layout = Layout::make(presentation, practiceActions(), 0, false);
        EXPECT_EQ(buttons(layout), (std::vector<Layout::Button>{Layout::Button::done}));
        EXPECT_TRUE(layout.retryMenu.empty());
    }
}

TEST(CapsuleLayoutTest, ProvisionalTextIsSecondaryUnlessContrastIsIncreased) {
    auto live = test::presenting(Phase::listening(), QStringLiteral("hello there"));
    EXPECT_TRUE(Layout::make(live, fullActions(), 0, false).transcriptSecondary);
    EXPECT_FALSE(Layout::make(live, fullActions(), 0, true).transcriptSecondary);
    EXPECT_EQ(Layout::make(live, fullActions(), 0, false).transcriptLabel, QStringLiteral("Live transcript"));
    auto final = test::presenting(Phase::transcribing(), QStringLiteral("hello there"), true);
    EXPECT_FALSE(Layout::make(final, fullActions(), 0, false).transcriptSecondary);
    EXPECT_EQ(Layout::make(final, fullActions(), 0, false).transcriptLabel, QStringLiteral("Transcript"));
}

TEST(CapsuleLayoutTest, ContextChipIsDimmedWhileTentative) {
    auto presentation = test::presenting(Phase::listening());
    presentation.setProject(QStringLiteral("Quillora"), std::nullopt, true, presentation.id());
    const auto layout = Layout::make(presentation, fullActions(), 0, false);
    EXPECT_TRUE(layout.showsContextChip);
    EXPECT_EQ(layout.contextSymbol, QStringLiteral("rectangle.stack"));
    EXPECT_EQ(layout.contextOpacity, 0.75);
    EXPECT_EQ(layout.contextLabel, QStringLiteral("Context Quillora"));
}

}  // namespace
}  // namespace quillora
