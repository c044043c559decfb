#include "app/models/language_settings.h"

#include "context/contexts_model.h"
#include "foundation/defaults.h"
#include "kit/recognition/speech_languages.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillora {
namespace {

const QLocale english(QLocale::English, QLocale::UnitedStates);

class LanguageSettingsTest : public ::testing::Test {
protected:
    std::unique_ptr<LanguageSettings> make() {
        auto settings = std::make_unique<LanguageSettings>(*defaults, &contexts);
        settings->changed = [this] { ++changes; };
        return settings;
    }
    // The keys written from now on, in order.
    QStringList watchWrites() {
        QObject::connect(defaults.get(), &Defaults::changed, defaults.get(),
                         [this](const QString& key) { writes << key; });
        return writes;
    }

    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    ContextsModel contexts{*defaults, std::chrono::milliseconds(60'000)};
    int changes = 0;
    QStringList writes;
};

TEST_F(LanguageSettingsTest, ReadsTheStoredValuesAndWritesThePinBackInItsStoredForm) {
    struct Case {
        const char* name;
        QVariant storedPin;
        QString written;
    };
    const std::vector<Case> cases{
        {"a code", QStringLiteral("de"), QStringLiteral("de")},
        {"an English name", QStringLiteral("German"), QStringLiteral("de")},
        {"a locale identifier", QStringLiteral("de-AT"), QStringLiteral("de")},
        {"an unknown code", QStringLiteral("xx"), QStringLiteral("")},
        {"not a text", 5, QStringLiteral("")},
        {"missing", QVariant(), QStringLiteral("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->set(SpeechLanguages::key, QStringList{"en", "de"});
        if (c.storedPin.isValid())
            defaults->set(SpeechLanguages::pinnedKey, c.storedPin);
        else
            defaults->remove(SpeechLanguages::pinnedKey);
        auto settings = make();
        EXPECT_EQ(defaults->stringValue(SpeechLanguages::pinnedKey), c.written);
        EXPECT_EQ(settings->pinnedLanguage(),
                  c.written.isEmpty() ? std::nullopt : std::optional(Language::fromStored(c.written)));
    }
}

TEST_F(LanguageSettingsTest, AnEqualListWritesNothingAndRunsNoSideEffect) {
    defaults->set(SpeechLanguages::key, QStringList{"en", "de"});
    auto settings = make();
    QSignalSpy spy(settings.get(), &LanguageSettings::languagesChanged);
    watchWrites();
    settings->setLanguages({Language::english, Language::german});
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(changes, 0);
    settings->setLanguages({Language::german, Language::english});
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(defaults->stringArrayValue(SpeechLanguages::key), (QStringList{"de", "en"}));
}

TEST_F(LanguageSettingsTest, RemovingThePinnedLanguageUnpinsItAndStoresTheEmptyText) {
    defaults->set(SpeechLanguages::key, QStringList{"en", "de", "fr"});
    auto settings = make();
    settings->setPinnedLanguage(Language::german);
    EXPECT_EQ(settings->pinnedLanguage(), Language::german);
    EXPECT_EQ(defaults->stringValue(SpeechLanguages::pinnedKey), QStringLiteral("de"));
    QSignalSpy pin(settings.get(), &LanguageSettings::pinChanged);
    settings->setLanguages({Language::english, Language::french});
    EXPECT_EQ(settings->pinnedLanguage(), std::nullopt);
    EXPECT_EQ(defaults->stringValue(SpeechLanguages::pinnedKey), QStringLiteral(""));
    EXPECT_EQ(pin.count(), 1);
}

TEST_F(LanguageSettingsTest, APinOfTheOnlyLanguageWaitsUntilASecondIsChosen) {
    defaults->set(SpeechLanguages::key, QStringList{"de"});
    defaults->set(SpeechLanguages::pinnedKey, QStringLiteral("de"));
    auto settings = make();
    EXPECT_EQ(settings->pinnedLanguage(), std::nullopt);
    watchWrites();
    settings->setLanguages({Language::german, Language::english});
    EXPECT_EQ(settings->pinnedLanguage(), Language::german);
    EXPECT_FALSE(writes.contains(SpeechLanguages::pinnedKey));
}

TEST_F(LanguageSettingsTest, UnknownStoredCodesAreLeftOutButWrittenBackAfterTheChosenOnes) {
    defaults->set(SpeechLanguages::key, QStringList{"en", "tlh"});
    auto settings = make();
    EXPECT_EQ(settings->languages(), QList<Language>{Language::english});
    settings->setLanguages({Language::english, Language::french});
    EXPECT_EQ(defaults->stringArrayValue(SpeechLanguages::key), (QStringList{"en", "fr", "tlh"}));
}

TEST_F(LanguageSettingsTest, RemovingALanguageClearsItFromEveryContextThatHadIt) {
    defaults->set(SpeechLanguages::key, QStringList{"en", "de"});
    auto settings = make();
    ASSERT_FALSE(contexts.store().contexts.isEmpty());
    Context context = contexts.store().contexts.front();
    context.learnedLanguage = Language::german;
    // Still waiting for its debounced save, which goes out before the languages are forgotten.
    contexts.update(context);
    settings->setLanguages({Language::english});
    ASSERT_TRUE(contexts.store()[context.id]);
    EXPECT_EQ(contexts.store()[context.id]->learnedLanguage, std::nullopt);
    EXPECT_EQ(ContextStore(*defaults)[context.id]->learnedLanguage, std::nullopt);
}

TEST_F(LanguageSettingsTest, SentencesNameTheLanguagesAndWhatTheirOwnModelDoes) {
    struct Case {
        QList<Language> languages;
        QString detail;
        QString listed;
    };
    const QString pinned = QStringLiteral(" when you pin it from the tray menu or a context sets it; otherwise it ");
    const std::vector<Case> cases{
        {{Language::english}, "Quillora recognizes English.", "English"},
        {{Language::armenian}, "Quillora recognizes Armenian.", "Armenian"},
        {{Language::english, Language::german},
         "English and German. Quillora recognizes which of these you speak in each dictation. Pin one from the tray "
         "menu.",
         "English and German"},
        {{Language::english, Language::armenian},
         "English and Armenian. Quillora uses Armenian" + pinned + "recognizes your other language.",
         "English and Armenian"},
        {{Language::english, Language::french, Language::armenian},
         "English, French, and Armenian. Quillora uses Armenian" + pinned +
             "recognizes which of your other languages you speak.",
         "English, French, and Armenian"},
    };
    for (const Case& c : cases) {
        LanguageSettings settings(c.languages);
        EXPECT_EQ(settings.detail(english), c.detail);
        EXPECT_EQ(settings.listed(english), c.listed);
        EXPECT_EQ(settings.needsOwnModel(), c.languages.contains(Language::armenian));
    }
}

}  // namespace
}  // namespace quillora
