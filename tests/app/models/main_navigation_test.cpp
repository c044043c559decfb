#include "app/models/main_navigation.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace quillora {
namespace {

TEST(Destination, EqualsOnlyTheSameCaseWithTheSameEntry) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    struct Case {
        Destination left, right;
        bool equal;
        const char* name;
    };
    const Case cases[] = {
        {Destination::dictations(), Destination::dictations(), true, "dictations without ids"},
        {Destination::dictations(), Destination::dictations(a), false, "without and with an id"},
        {Destination::dictations(a), Destination::dictations(a), true, "the same id"},
        {Destination::dictations(a), Destination::dictations(b), false, "two ids"},
        {Destination::recordings(a), Destination::dictations(a), false, "recordings and dictations, one id"},
        {Destination::recordings(a), Destination::recordings(b), false, "recordings, two ids"},
        {Destination::recordings(), Destination::recordings(), true, "recordings without ids"},
        {Destination::contexts(), Destination::contexts(), true, "contexts"},
        {Destination::learning(), Destination::setup(), false, "learning and setup"},
        {Destination::settings(), Destination::settings(), true, "settings"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << c.name;
        EXPECT_EQ(c.right == c.left, c.equal) << c.name;
    }
    EXPECT_EQ(Destination::recordings(a).section(), MainSection::recordings);
    EXPECT_EQ(Destination::recordings(a).entry(), a);
    EXPECT_EQ(Destination::settings().entry(), std::nullopt);
}

TEST(MainSection, SectionsComeInSidebarOrderWithTheirTitlesAndSymbols) {
    std::vector<QString> titles, symbols, names;
    for (const auto section : MainSections::all) {
        titles.push_back(MainSections::title(section));
        symbols.push_back(MainSections::symbol(section));
        names.push_back(MainSections::name(section));
        EXPECT_EQ(MainSections::named(MainSections::name(section)), section);
    }
    EXPECT_EQ(titles, (std::vector<QString>{"Dictations", "Recordings", "Contexts", "Learning", "Setup", "Settings"}));
    EXPECT_EQ(symbols,
              (std::vector<QString>{"mic", "waveform", "rectangle.stack", "text.book.closed", "", "gearshape"}));
    EXPECT_EQ(names, (std::vector<QString>{"dictations", "recordings", "contexts", "learning", "setup", "settings"}));
    EXPECT_EQ(MainSections::named(QStringLiteral("Setup")), std::nullopt);
}

TEST(MainNavigation, StartsOnDictationsClosedWithEmptyPathsAndNoContext) {
    MainNavigation navigation;
    EXPECT_EQ(navigation.section(), MainSection::dictations);
    EXPECT_FALSE(navigation.windowOpen());
    EXPECT_EQ(navigation.context(), std::nullopt);
    EXPECT_TRUE(navigation.dictationPath().isEmpty());
    EXPECT_TRUE(navigation.recordingPath().isEmpty());
    // The callback before the controller replaces it does nothing.
    navigation.setSection(MainSection::setup);
    navigation.setWindowOpen(true);
}

// Each step changes the navigation; the callback's calls during that step are compared.
TEST(MainNavigation, ReportsSetupVisibilityExactlyWhenItCanChange) {
    using Step = std::function<void(MainNavigation&)>;
    struct Case {
        const char* name;
        std::vector<Step> before;
        Step step;
        std::vector<bool> reported;
    };
    auto section = [](MainSection s) { return [s](MainNavigation& n) { n.setSection(s); }; };
    auto open = [](bool o) { return [o](MainNavigation& n) { n.setWindowOpen(o); }; };
    const Case cases[] = {
        {"open on settings, to setup",
         {open(true), section(MainSection::settings)},
         section(MainSection::setup),
         {true}},
        {"open on setup, to contexts",
         {open(true), section(MainSection::setup)},
         section(MainSection::contexts),
         {false}},
        {"on setup, the window closes", {open(true), section(MainSection::setup)}, open(false), {false}},
        {"on setup, the window opens", {section(MainSection::setup)}, open(true), {true}},
        {"closed, dictations to setup", {}, section(MainSection::setup), {false}},
        {"dictations to recordings", {open(true)}, section(MainSection::recordings), {}},
        {"opening on dictations", {}, open(true), {}},
        {"setup again", {open(true), section(MainSection::setup)}, section(MainSection::setup), {}},
        {"open again", {open(true), section(MainSection::setup)}, open(true), {}},
        {"a context",
         {open(true), section(MainSection::setup)},
         [](MainNavigation& n) { n.setContext(QUuid::createUuid()); },
         {}},
        {"a path",
         {open(true), section(MainSection::setup)},
         [](MainNavigation& n) { n.setDictationPath({QUuid::createUuid()}); },
         {}},
    };
    for (const auto& c : cases) {
        MainNavigation navigation;
        std::vector<bool> reported;
        navigation.setupVisibilityChanged = [&](bool visible) { reported.push_back(visible); };
        for (const auto& step : c.before) step(navigation);
        reported.clear();
        c.step(navigation);
        EXPECT_EQ(reported, c.reported) << c.name;
    }
}

TEST(MainNavigation, EqualAssignmentsNotifyNobody) {
    MainNavigation navigation;
    const QUuid id = QUuid::createUuid();
    navigation.setSection(MainSection::setup);
    navigation.setWindowOpen(true);
    navigation.setContext(id);
    navigation.setDictationPath({id});
    navigation.setRecordingPath({id});
    QSignalSpy section(&navigation, &MainNavigation::sectionChanged),
        open(&navigation, &MainNavigation::windowOpenChanged), context(&navigation, &MainNavigation::contextChanged),
        dictations(&navigation, &MainNavigation::dictationPathChanged),
        recordings(&navigation, &MainNavigation::recordingPathChanged);
    int reports = 0;
    navigation.setupVisibilityChanged = [&](bool) { ++reports; };
    navigation.setSection(MainSection::setup);
    navigation.setWindowOpen(true);
    navigation.setContext(id);
    navigation.setDictationPath({id});
    navigation.setRecordingPath({id});
    EXPECT_EQ(section.count() + open.count() + context.count() + dictations.count() + recordings.count(), 0);
    EXPECT_EQ(reports, 0);

    navigation.setContext(std::nullopt);
    navigation.setRecordingPath({});
    EXPECT_EQ(context.count(), 1);
    EXPECT_EQ(recordings.count(), 1);
    EXPECT_EQ(navigation.sectionName(), QStringLiteral("setup"));
}

}  // namespace
}  // namespace quillora
