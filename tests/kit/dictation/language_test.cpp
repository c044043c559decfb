/*
 * Checks how a language is identified by its code and how codes, model names and locale
 * identifiers are turned into it. Reading a stored string never fails: what is not recognised is
 * kept as the code and reported as unsupported. Equality, hashing and encoding rest on the code,
 * while names for people are worked out from a given QLocale. Lookups by model name and by locale
 * list are stricter and leave out what they do not know.
 */
#include "kit/dictation/language.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>

#include <gtest/gtest.h>

#include <unordered_set>

using namespace quillora;

namespace {

// Reduces languages to their codes, so that a failed comparison shows readable strings and the
// order is checked as well.
QStringList codes(const QList<Language>& languages) {
    QStringList list;
    for (const auto& language : languages) list.append(language.code);
    return list;
}

}  // namespace

// Region and script parts are dropped, so "zh-Hans-CN" gives "zh", and the older code "tl" is
// mapped to "fil" with or without a region. Names match only with their exact capitals: "german"
// is kept as it stands and is unsupported. stored() returns the resolved code, so a value read as
// "German" is written back as "de".
TEST(Language, ReadsStoredCodesNamesAndLocaleIdentifiersAndKeepsAnythingElse) {
    const struct {
        QString stored;
        QString code;
        bool supported;
    } cases[] = {
        {"de", "de", true},          {"German", "de", true}, {"Cantonese", "yue", true},
        {"Armenian", "hy", true},    {"en-US", "en", true},  {"en_GB", "en", true},
        {"tl", "fil", true},         {"tl-PH", "fil", true}, {"zh-Hans-CN", "zh", true},
        {"german", "german", false}, {"", "", false},        {"Klingon", "Klingon", false},
        {"xx", "xx", false},
    };
    for (const auto& c : cases) {
        const auto language = Language::fromStored(c.stored);
        EXPECT_EQ(language.code, c.code) << c.stored.toStdString();
        EXPECT_EQ(language.isSupported(), c.supported) << c.stored.toStdString();
        EXPECT_EQ(language.stored(), c.code);
    }
}

// An unsupported code falls back to itself for every name, and the empty code gives an empty name,
// so callers always get a string.
TEST(Language, AnUnsupportedCodeNamesItselfEverywhere) {
    for (const QString code : {"", "Klingon"}) {
        const Language language{code};
        EXPECT_EQ(language.modelName(), code);
        EXPECT_EQ(language.name(QLocale(QLocale::English)), code);
        EXPECT_EQ(language.displayName(QLocale(QLocale::English)), code);
        EXPECT_FALSE(language.hasOwnModel());
    }
}

// The main model has 30 languages and Armenian is added at the end, which makes 31. The first and
// last entries pin the order of the list as well as its size.
TEST(Language, KnowsThirtyOneLanguagesWithArmenianOnItsOwnModel) {
    EXPECT_EQ(Language::recognizedByMainModel().size(), 30);
    EXPECT_EQ(Language::recognizedByMainModel().first(), Language::chinese);
    EXPECT_EQ(Language::recognizedByMainModel().last(), Language{"mk"});
    EXPECT_EQ(Language::ownModel(), QList<Language>{Language::armenian});
    EXPECT_EQ(Language::supported(), Language::recognizedByMainModel() + Language::ownModel());
    EXPECT_TRUE(Language::armenian.hasOwnModel());
    EXPECT_FALSE(Language::english.hasOwnModel());
    // Every model name must lead back to its own language through both lookups, so two languages
    // cannot share a name and no name may be mistaken for a code.
    for (const auto& language : Language::supported()) {
        EXPECT_EQ(Language::fromModelName(language.modelName()), language);
        EXPECT_EQ(Language::fromStored(language.modelName()), language);
    }
    EXPECT_EQ(Language{"fil"}.modelName(), "Filipino");
    EXPECT_EQ(Language::fromModelName("english"), std::nullopt);
}

// en-GB and en-US fall together at the place of the first one. Identifiers without a supported
// language, such as "xx" or an empty string, are left out, unlike in fromStored, which would keep
// them.
TEST(Language, MatchesLocaleIdentifiersInOrderOfFirstAppearance) {
    EXPECT_EQ(codes(Language::matching({"en-GB", "en-US", "de-CH", "tl-PH", "xx"})), QStringList({"en", "de", "fil"}));
    EXPECT_EQ(codes(Language::matching({"hy-AM"})), QStringList({"hy"}));
    EXPECT_EQ(codes(Language::matching({"yue-Hant-HK", "pt_BR", ""})), QStringList({"yue", "pt"}));
    EXPECT_TRUE(Language::matching({}).isEmpty());
}

// displayName puts the name in the reader's language first and the native name after a dash. When
// the two are the same, as for German in a German locale, the dash and the second name are
// dropped.
TEST(Language, NamesLanguagesThroughTheLocaleAndShowsTheNativeNameBeside) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(Language::english.name(english), "English");
    EXPECT_EQ(Language::english.displayName(english), "English");
    EXPECT_EQ(Language::german.displayName(english), "German \u2014 Deutsch");
    EXPECT_EQ(Language::french.displayName(english), "French \u2014 fran\u00E7ais");
    EXPECT_EQ(Language::armenian.displayName(english), "Armenian \u2014 \u0570\u0561\u0575\u0565\u0580\u0565\u0576");
    EXPECT_EQ(Language{"yue"}.name(english), "Cantonese");

    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(Language::french.name(german), "Franz\u00F6sisch");
    EXPECT_EQ(Language::german.displayName(german), "Deutsch");
    // Same name apart from case: shown once.
    const QLocale french(QLocale::French, QLocale::France);
    EXPECT_EQ(Language::french.displayName(french), "fran\u00E7ais");
}

// The three values come from a name, a locale identifier and a plain code, and all resolve to
// "de". Both qHash and std::hash have to agree with equality, or the Qt and the standard sets
// would hold duplicates.
TEST(Language, EqualsAndHashesByCodeAlone) {
    const auto a = Language::fromStored("German");
    const auto b = Language::fromStored("de-AT");
    const Language c{"de"};
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, c);
    EXPECT_EQ(qHash(a), qHash(c));
    EXPECT_EQ(std::hash<Language>{}(a), std::hash<Language>{}(c));
    EXPECT_EQ(QSet<Language>({a, b, c}).size(), 1);
    EXPECT_EQ(std::unordered_set<Language>({a, b, c}).size(), 1u);
}

// Only a JSON string decodes. A number or null gives nothing, while an unknown string still
// succeeds and keeps its text, so a successful result does not mean that the language is
// supported.
TEST(Language, DecodesStoredStringsAndEncodesItsCode) {
    EXPECT_EQ(Language::decoded(QJsonValue("German")), Language::german);
    EXPECT_EQ(Language::decoded(QJsonValue("German"))->stored(), "de");
    EXPECT_EQ(Language::decoded(QJsonValue("Klingon")), Language{"Klingon"});
    EXPECT_EQ(Language::decoded(QJsonValue(7)), std::nullopt);
    EXPECT_EQ(Language::decoded(QJsonValue()), std::nullopt);
}
