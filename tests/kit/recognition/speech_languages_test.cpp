/*
 * Covers how the chosen, pinned and last used speech languages are stored, upgraded and read.
 * Settings move from names to codes through migrate, which stamps a schema number and keeps a
 * backup, while settle writes a first list where none is stored. The readers then take what they
 * can from the stored values, and candidates turns the chosen list, the choice for a recording and
 * the last used language into an order to try. The first migration test goes through a real file,
 * the other tests of stored values through settings in memory.
 */
#include "kit/recognition/speech_languages.h"

#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace quillora;

namespace {

QList<Language> languages(const QStringList& codes) {
    QList<Language> list;
    for (const auto& code : codes) list.append(Language{code});
    return list;
}

QVariantList variants(const QStringList& strings) {
    QVariantList list;
    for (const auto& s : strings) list.append(s);
    return list;
}

const char* languagesCategory() { return Diagnostics::languages().categoryName(); }

}  // namespace

TEST(SpeechLanguages, MigratesAnOlderSettingsFileToCodesOnceWithABackup) {
    test::TempFolder folder;
    const QString path = folder.filePath("Defaults.json");
    ASSERT_TRUE(QFile::copy(QUILLORA_TEST_DATA "/languages-before-codes.json", path));
    // QFile::copy carries over the source's permissions, so a read-only data file would give a
    // settings file that can't be written.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    QVariantList before;
    {
        // This object must be gone before the file is opened again below, so that the second one
        // has to rely on what was written.
        Defaults defaults(path);
        before = *defaults.arrayValue(SpeechLanguages::key);
        test::LogCapture log(languagesCategory());
        SpeechLanguages::migrate(defaults);

        // One message comes from the list and one from the last used language; the number 7 kept
        // in the list causes none.
        ASSERT_EQ(log.messages().size(), 2);
        EXPECT_EQ(log.messages()[0].type, QtInfoMsg);
        EXPECT_EQ(log.messages()[0].text, "Kept a stored language this Quillora doesn't know: Klingon");
        EXPECT_EQ(log.messages()[1].text, "Kept a stored language this Quillora doesn't know: Elvish");
    }

    // Read back from the file, as the next launch does.
    Defaults reopened(path);
    // Klingon and the 7 stay in the list although the readers skip them, so upgrading loses no
    // entry it can't convert.
    EXPECT_EQ(reopened.arrayValue(SpeechLanguages::key), QVariantList({"de", "en", "Klingon", qint64(7)}));
    EXPECT_EQ(reopened.stringValue(SpeechLanguages::pinnedKey), "en");
    EXPECT_EQ(reopened.stringValue(SpeechLanguages::lastUsedKey), "Elvish");
    EXPECT_EQ(reopened.integerValue(SpeechLanguages::schemaKey), 2);
    const auto backup = reopened.dictionaryValue(SpeechLanguages::beforeCodesKey);
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->value(SpeechLanguages::key), before);
    EXPECT_EQ(backup->value(SpeechLanguages::pinnedKey), "English");
    EXPECT_EQ(backup->value(SpeechLanguages::lastUsedKey), "Elvish");
    EXPECT_EQ(backup->size(), 3);

    EXPECT_EQ(SpeechLanguages::chosen(reopened), languages({"de", "en"}));
    EXPECT_EQ(SpeechLanguages::unknown(reopened), QStringList({"Klingon"}));
    EXPECT_EQ(SpeechLanguages::pinned(reopened), Language::english);
}

TEST(SpeechLanguages, MigratingAgainChangesNothingAndAResetSchemaKeepsTheFirstBackup) {
    auto defaults = Defaults::inMemory();
    defaults->set(SpeechLanguages::key, variants({"French"}));
    SpeechLanguages::migrate(*defaults);
    const auto backup = defaults->value(SpeechLanguages::beforeCodesKey);

    // The schema is already 2, so this name is taken for a current value and not converted.
    defaults->set(SpeechLanguages::key, variants({"Italian"}));
    SpeechLanguages::migrate(*defaults);
    EXPECT_EQ(defaults->arrayValue(SpeechLanguages::key), variants({"Italian"})) << "schema 2 is left alone";

    // Without the schema number migration runs again and turns Italian into its code, but the
    // backup from the first run still stands: it holds French, not Italian.
    defaults->remove(SpeechLanguages::schemaKey);
    SpeechLanguages::migrate(*defaults);
    EXPECT_EQ(defaults->arrayValue(SpeechLanguages::key), variants({"it"}));
    EXPECT_EQ(defaults->value(SpeechLanguages::beforeCodesKey), backup);
}

TEST(SpeechLanguages, KeepsALanguagesValueThatIsNotAListAndReadsItAsEnglish) {
    auto defaults = Defaults::inMemory();
    defaults->set(SpeechLanguages::key, "German");
    defaults->set(SpeechLanguages::pinnedKey, 3);
    test::LogCapture log(languagesCategory());
    SpeechLanguages::migrate(*defaults);

    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_EQ(log.messages()[0].type, QtCriticalMsg);
    EXPECT_EQ(log.messages()[0].text, "Languages isn't a list; kept as it is");
    EXPECT_EQ(defaults->stringValue(SpeechLanguages::key), "German");
    EXPECT_EQ(defaults->integerValue(SpeechLanguages::pinnedKey), 3) << "non-text values are left alone";
    // The schema is stamped even though nothing could be converted, so the next migrate leaves
    // these values alone.
    EXPECT_EQ(defaults->integerValue(SpeechLanguages::schemaKey), 2);
    EXPECT_EQ(SpeechLanguages::chosen(*defaults), QList<Language>{Language::english});
    EXPECT_TRUE(SpeechLanguages::unknown(*defaults).isEmpty());
}

TEST(SpeechLanguages, SettlesTheFirstListFromThePreferredLanguages) {
    // Region suffixes fall away and repeats are merged in order, so fr-CA, en-US, fr-FR gives fr,
    // en. Armenian is passed over here, and a list with nothing usable ends as en. For an existing
    // install the preferences aren't used: de-DE, fr still gives en.
    const struct {
        bool existingInstall;
        QStringList preferred;
        QStringList stored;
    } cases[] = {
        {false, {"hy-AM", "de-DE"}, {"de"}}, {false, {"hy"}, {"en"}},
        {false, {"xx", "qq-ZZ"}, {"en"}},    {false, {"fr-CA", "en-US", "fr-FR"}, {"fr", "en"}},
        {true, {"de-DE", "fr"}, {"en"}},
    };
    for (const auto& c : cases) {
        auto defaults = Defaults::inMemory();
        SpeechLanguages::settle(*defaults, c.existingInstall, c.preferred);
        EXPECT_EQ(defaults->arrayValue(SpeechLanguages::key), variants(c.stored))
            << c.preferred.join(',').toStdString();
        EXPECT_EQ(defaults->integerValue(SpeechLanguages::schemaKey), 2);
    }

    auto defaults = Defaults::inMemory();
    defaults->set(SpeechLanguages::key, variants({"ja"}));
    SpeechLanguages::settle(*defaults, false, {"de"});
    EXPECT_EQ(defaults->arrayValue(SpeechLanguages::key), variants({"ja"}));
    // Leaving the schema unset matters, since migrate must still see this list as not yet
    // upgraded.
    EXPECT_FALSE(defaults->contains(SpeechLanguages::schemaKey)) << "a list already there is not settled again";
}

TEST(SpeechLanguages, ReadsChosenPinnedAndLastUsedLeniently) {
    auto defaults = Defaults::inMemory();
    defaults->set(SpeechLanguages::key, QVariantList{"en", "en", true, "fr"});
    EXPECT_EQ(SpeechLanguages::chosen(*defaults), languages({"en", "fr"}));

    // Pinned accepts a name as well as a code, so it works on settings that haven't been migrated.
    defaults->set(SpeechLanguages::pinnedKey, "French");
    EXPECT_EQ(SpeechLanguages::pinned(*defaults), Language::french);
    defaults->set(SpeechLanguages::key, variants({"en", "de"}));
    defaults->set(SpeechLanguages::pinnedKey, "fr");
    EXPECT_EQ(SpeechLanguages::pinned(*defaults), std::nullopt) << "only a chosen language is pinned";
    defaults->set(SpeechLanguages::key, variants({"fr"}));
    EXPECT_EQ(SpeechLanguages::pinned(*defaults), std::nullopt) << "one language needs no pin";

    EXPECT_EQ(SpeechLanguages::lastUsed(*defaults), std::nullopt);
    SpeechLanguages::setLastUsed(Language{"Klingon"}, *defaults);
    EXPECT_EQ(SpeechLanguages::lastUsed(*defaults), Language{"Klingon"}) << "not checked against the chosen ones";
    defaults->set(SpeechLanguages::lastUsedKey, 1.5);
    EXPECT_EQ(SpeechLanguages::lastUsed(*defaults), std::nullopt);
}

TEST(SpeechLanguages, RecodingLogsOnlyNonEmptyUnknownStrings) {
    test::LogCapture log(languagesCategory());
    EXPECT_EQ(SpeechLanguages::recoded("Spanish"), Language::spanish);
    EXPECT_EQ(SpeechLanguages::recoded(""), Language{""});
    EXPECT_EQ(SpeechLanguages::recoded("zz"), Language{"zz"});
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_EQ(log.messages()[0].text, "Kept a stored language this Quillora doesn't know: zz");
}

TEST(SpeechLanguages, OffersCandidatesMostLikelyFirstWithArmenianOnlyAlone) {
    const auto automatic = LanguageChoice::automatic();
    // The last used language moves to the front if it is among the remaining ones: en, hy, de with
    // German gives de, en. Armenian is taken out when it shares the list, even as the last used
    // one, and stands alone when fixed or when nothing else is chosen. A fixed language outside
    // the list, like French here, has no effect. Armenian twice still counts as alone and keeps
    // both entries.
    const struct {
        QStringList yours;
        LanguageChoice choice;
        std::optional<Language> lastUsed;
        QStringList expected;
    } cases[] = {
        {{"en", "hy", "de"}, automatic, Language::german, {"de", "en"}},
        {{"en", "hy", "de"}, automatic, Language::armenian, {"en", "de"}},
        {{"en", "hy", "de"}, LanguageChoice::fixed(Language::armenian), std::nullopt, {"hy"}},
        {{"en", "de"}, LanguageChoice::fixed(Language::french), Language::german, {"de", "en"}},
        {{"en", "de"}, LanguageChoice::fromConversation(), std::nullopt, {"en", "de"}},
        {{"hy"}, automatic, std::nullopt, {"hy"}},
        {{"hy"}, automatic, Language::english, {"hy"}},
        {{}, automatic, Language::english, {}},
        {{"hy", "hy"}, automatic, std::nullopt, {"hy", "hy"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeechLanguages::candidates(languages(c.yours), c.choice, c.lastUsed), languages(c.expected))
            << c.yours.join(',').toStdString();
    }
}

TEST(SpeechLanguages, NeedsTheOwnModelOnlyForArmenianAlone) {
    EXPECT_EQ(SpeechLanguages::ownModelLanguage(languages({"hy"})), Language::armenian);
    EXPECT_EQ(SpeechLanguages::ownModelLanguage(languages({"hy", "en"})), std::nullopt);
    EXPECT_EQ(SpeechLanguages::ownModelLanguage(languages({"en"})), std::nullopt);
    EXPECT_EQ(SpeechLanguages::ownModelLanguage({}), std::nullopt);
}
