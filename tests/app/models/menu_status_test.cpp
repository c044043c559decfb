#include "app/models/menu_status.h"

#include "app/indicator/pearl_identity.h"
#include "kit/dictation/readiness_texts.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using S = DictationState;
using E = MenuBarMenu::Entry;

const QString shortcut = QStringLiteral("Ctrl+Alt+Space");

Readiness readyReadiness() {
    Readiness readiness;
    readiness.capabilities.permissions = {true, true};
    readiness.capabilities.shortcutRegistered = true;
    readiness.model = Readiness::Model::ready();
    return readiness;
}

MenuStatus status(S state, const Readiness& readiness, const QString& latest = {},
                  const std::optional<DictationResult>& result = std::nullopt, bool canRetry = false,
                  const std::optional<Language>& pinned = std::nullopt) {
    return MenuStatus::make(state, QStringLiteral("Listening…"), readiness, pinned, shortcut,
                            DictationTriggerMode::hold, latest, result, canRetry);
}

TEST(MenuStatus, TheUpperMenuFollowsTheSessionStateAndReadiness) {
    const Readiness ready = readyReadiness();
    const Readiness notReady;
    const QString readyLine =
        QStringLiteral("Ready · ") + ReadinessTexts::detail(ready, shortcut, DictationTriggerMode::hold);
    struct Case {
        S state;
        bool isReady;
        QString line;
        bool setup, stop, cancel;
    };
    const Case cases[] = {
        {S::preparing, true, readyLine, false, false, false},
        {S::ready, true, readyLine, false, false, false},
        {S::error, true, readyLine, false, false, false},
        {S::preparing, false, ReadinessTexts::title(notReady), true, false, false},
        {S::error, false, ReadinessTexts::title(notReady), true, false, false},
        {S::starting, true, QStringLiteral("Listening…"), false, true, true},
        {S::recording, false, QStringLiteral("Listening…"), false, true, true},
        {S::transcribing, true, QStringLiteral("Listening…"), false, false, true},
        {S::inserting, false, QStringLiteral("Listening…"), false, false, false},
    };
    for (const auto& c : cases) {
        const auto s = status(c.state, c.isReady ? ready : notReady);
        const auto name = rawValue(c.state).toStdString() + (c.isReady ? " ready" : " not ready");
        EXPECT_EQ(s.state, c.state) << name;
        EXPECT_EQ(s.line, c.line) << name;
        EXPECT_EQ(s.offersSetup, c.setup) << name;
        EXPECT_EQ(s.canStop, c.stop) << name;
        EXPECT_EQ(s.canCancel, c.cancel) << name;
        EXPECT_FALSE(s.canCopyLast) << name;
        EXPECT_EQ(s.result, std::nullopt) << name;
    }
}

TEST(MenuStatus, APinnedLanguageStandsBetweenReadyAndTheDetail) {
    const auto ready = readyReadiness();
    const QString detail = ReadinessTexts::detail(ready, shortcut, DictationTriggerMode::hold);
    EXPECT_EQ(status(S::ready, ready, {}, std::nullopt, false, Language::german).line,
              QStringLiteral("Ready · ") + Language::german.name(QLocale()) + QStringLiteral(" · ") + detail);
    EXPECT_EQ(status(S::ready, ready).line, QStringLiteral("Ready · ") + detail);
}

TEST(MenuStatus, TheResultBlockOffersOnlyWhatTheResultAllows) {
    const auto ready = readyReadiness();
    const QUuid entry = QUuid::createUuid();
    const DictationResult pasted{
        DictationResult::Kind::pasteSent, QStringLiteral("Hello"), entry, QStringLiteral("Pasted"), {}};
    const DictationResult empty{DictationResult::Kind::noSpeech, {}, std::nullopt, QStringLiteral("No speech"), {}};
    EXPECT_EQ(status(S::ready, ready, QStringLiteral("Hi"), pasted, true).result,
              (MenuStatus::ResultStatus{QStringLiteral("Pasted"), true, true, true}));
    EXPECT_EQ(status(S::ready, ready, {}, empty, false).result,
              (MenuStatus::ResultStatus{QStringLiteral("No speech"), false, false, false}));
    EXPECT_TRUE(status(S::ready, ready, QStringLiteral("Hi")).canCopyLast);
    EXPECT_EQ(status(S::ready, ready, QStringLiteral("Hi")), status(S::ready, ready, QStringLiteral("Hi")));
    EXPECT_FALSE(status(S::ready, ready, QStringLiteral("Hi")) == status(S::ready, ready));
}

TEST(MenuBarMenu, TheThreeExamplesListTheirItemsInOrder) {
    const auto ready = readyReadiness();
    const MenuBarMenu::Offered all{true, true, true};
    const std::vector<E> lower{E::separator, E::contextPickers, E::languageMenu,    E::openQuillora,
                               E::settings,  E::separator,      E::checkForUpdates, E::quit};
    auto with = [&](std::vector<E> upper) {
        upper.insert(upper.end(), lower.begin(), lower.end());
        return upper;
    };
    EXPECT_EQ(MenuBarMenu::entries(status(S::ready, ready), all, 0, true), with({E::statusLine}));
    EXPECT_EQ(MenuBarMenu::entries(status(S::recording, ready, QStringLiteral("Earlier")), all, 0, true),
              with({E::statusLine, E::stopRecording, E::cancelDictation, E::copyLastTranscript}));
    const DictationResult pasted{
        DictationResult::Kind::pasteSent, QStringLiteral("Hello"), QUuid::createUuid(), QStringLiteral("Pasted"), {}};
    EXPECT_EQ(MenuBarMenu::entries(status(S::ready, ready, QStringLiteral("Hello"), pasted, true), all, 0, true),
              with({E::statusLine, E::copyLastTranscript, E::resultTitle, E::copyResult, E::showResult,
                    E::retryTranscription, E::dismissResult}));
}

TEST(MenuBarMenu, ItemsAppearOnlyWhenTheStatusAndTheActionsAllow) {
    const Readiness notReady;
    const DictationResult bare{
        DictationResult::Kind::failure, {}, std::nullopt, QStringLiteral("Couldn’t transcribe"), {}};
    const auto entries =
        MenuBarMenu::entries(status(S::error, notReady, {}, bare, true), {false, false, false}, 2, false);
    EXPECT_EQ(entries, (std::vector<E>{E::statusLine, E::finishSetup, E::modelUpdate, E::modelUpdate, E::resultTitle,
                                       E::dismissResult, E::separator, E::contextPickers, E::languageMenu,
                                       E::openQuillora, E::settings, E::separator, E::quit}));
    // A result the actions cannot retry offers no retry even when it could be retried.
    const DictationResult pasted{
        DictationResult::Kind::pasteSent, QStringLiteral("Hi"), QUuid::createUuid(), QStringLiteral("Pasted"), {}};
    const auto partial =
        MenuBarMenu::entries(status(S::ready, readyReadiness(), {}, pasted, true), {true, false, false}, 0, true);
    EXPECT_NE(std::find(partial.begin(), partial.end(), E::copyResult), partial.end());
    EXPECT_EQ(std::find(partial.begin(), partial.end(), E::showResult), partial.end());
    EXPECT_EQ(std::find(partial.begin(), partial.end(), E::retryTranscription), partial.end());

    EXPECT_EQ(MenuBarMenu::title(E::finishSetup), QStringLiteral("Finish Setup…"));
    EXPECT_EQ(MenuBarMenu::title(E::showResult), QStringLiteral("Show Result in Dictations…"));
    EXPECT_EQ(MenuBarMenu::title(E::quit), QStringLiteral("Quit Quillora"));
    EXPECT_EQ(MenuBarMenu::title(E::statusLine), QString());
}

TEST(MenuBarIcon, RecordsFromStartingAndTranscribesThroughInserting) {
    struct Case {
        S state;
        PearlMark::Phase phase;
        const char* label;
    };
    const Case cases[] = {
        {S::preparing, PearlMark::Phase::idle, "Quillora"},
        {S::ready, PearlMark::Phase::idle, "Quillora"},
        {S::error, PearlMark::Phase::idle, "Quillora"},
        {S::starting, PearlMark::Phase::recording, "Quillora, recording"},
        {S::recording, PearlMark::Phase::recording, "Quillora, recording"},
        {S::transcribing, PearlMark::Phase::transcribing, "Quillora, transcribing"},
        {S::inserting, PearlMark::Phase::transcribing, "Quillora, transcribing"},
    };
    for (const auto& c : cases) {
        const auto icon = MenuBarIcon::of(c.state);
        EXPECT_EQ(icon.phase, c.phase) << rawValue(c.state).toStdString();
        EXPECT_EQ(icon.accessibilityLabel, QString::fromUtf8(c.label)) << rawValue(c.state).toStdString();
        EXPECT_FALSE(PearlIdentity::icon(icon.phase).isNull());
    }
    EXPECT_EQ(PearlIdentity::icon(MenuBarIcon::of(S::recording).phase).cacheKey(),
              PearlIdentity::recording().cacheKey());
}

}  // namespace
}  // namespace quillora
