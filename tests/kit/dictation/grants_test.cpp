/*
 * Checks how the stored dictation permissions are first derived, read back, changed, compared and
 * saved. Most tests run on an in-memory Defaults: they store raw values, call Grants::settle or
 * construct Grants from the store, then look at the stored dictionary or the effective values. A
 * grant has three states, allowed, refused and undecided, and the tests keep isDecided apart from
 * value because an undecided grant still reads as a bool. The last test covers a separate mapping,
 * from a grant to the set of grants it requires.
 */
#include "kit/dictation/grants.h"

#include "foundation/defaults.h"
#include "kit/cleanup/cleanup_strategy.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

using namespace quillora;

namespace {

// An invalid QVariant means that the key is not stored at all, which differs from storing a value
// of the wrong type. setIfPresent relies on this.
const QVariant missing;

// One row is the old stored values and the install flag, followed by the four bools that settle
// must write. Rows are filled by position, so a new field has to be added to every row in the same
// place.
struct SettleCase {
    const char* name;
    QVariant detectsProjects;
    QVariant readsNearbyText;
    QVariant cleanupModelLoading;
    QVariant cleanupStrategy;
    bool existingInstall;
    bool detectFromWindow;
    bool readNearbyText;
    bool languageModel;
    bool keepLanguageModelLoaded;
};

// Skips the write for an invalid value, so the key stays absent and settle takes its default path.
void setIfPresent(Defaults& d, const QString& key, const QVariant& value) {
    if (value.isValid()) d.set(key, value);
}

}  // namespace

// The rows pin the defaults and the type checks. With nothing stored, detectFromWindow becomes
// true and readNearbyText copies the install flag. A real bool overrides both: false and true with
// the flag off give false and true. Only the exact string "localModel" turns languageModel on, so
// "LocalModel" leaves it off, and only "whenDictating" turns keepLanguageModelLoaded off.
TEST(Grants, SettleDecidesTheFirstGrantsFromEveryLegacyValue) {
    const std::vector<SettleCase> cases{
        {"fresh install", missing, missing, missing, missing, false, true, false, false, true},
        {"existing install", missing, missing, missing, missing, true, true, true, false, true},
        {"legacy bools win over the install flag", false, true, missing, missing, false, false, true, false, true},
        {"reading nearby text turned off", true, false, missing, missing, true, true, false, false, true},
        {"a string where a bool belongs counts as unset", QString("false"), QString("true"), missing, missing, false,
         true, false, false, true},
        {"a number where a bool belongs counts as unset", 0, 1, missing, missing, true, true, true, false, true},
        {"loading only while dictating", missing, missing, QString("whenDictating"), missing, false, true, false, false,
         false},
        {"keeping loaded", missing, missing, QString("keepLoaded"), missing, false, true, false, false, true},
        {"a bool where the loading string belongs", missing, missing, false, missing, false, true, false, false, true},
        {"local model cleanup", missing, missing, missing, QString("localModel"), false, true, false, true, true},
        {"simple cleanup", missing, missing, missing, QString("simple"), false, true, false, false, true},
        {"cleanup off", missing, missing, missing, QString("off"), false, true, false, false, true},
        {"unknown cleanup", missing, missing, missing, QString("LocalModel"), false, true, false, false, true},
        {"cleanup of the wrong type", missing, missing, missing, true, false, true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto defaults = Defaults::inMemory();
        setIfPresent(*defaults, "DetectsProjects", c.detectsProjects);
        setIfPresent(*defaults, "ReadsNearbyText", c.readsNearbyText);
        setIfPresent(*defaults, "CleanupModelLoading", c.cleanupModelLoading);
        setIfPresent(*defaults, CleanupStrategies::key, c.cleanupStrategy);

        Grants::settle(*defaults, c.existingInstall);

        // The whole dictionary is compared, so settle must write exactly these four keys. An extra
        // key would turn an undecided grant into a decided one.
        const QVariantMap expected{
            {"detectFromWindow", c.detectFromWindow},
            {"readNearbyText", c.readNearbyText},
            {"languageModel", c.languageModel},
            {"keepLanguageModelLoaded", c.keepLanguageModelLoaded},
        };
        EXPECT_EQ(defaults->dictionaryValue(Grants::key), expected);
        // The three old keys must be gone after settling, even when their value had the wrong type
        // and was ignored.
        for (const char* legacy : {"DetectsProjects", "ReadsNearbyText", "CleanupModelLoading"}) {
            EXPECT_FALSE(defaults->contains(legacy)) << legacy;
        }
        // The cleanup strategy is read by settle but not consumed, so it must survive unchanged.
        // The input is normalized before the comparison because the store is expected to hand
        // values back in that form.
        EXPECT_EQ(defaults->value(CleanupStrategies::key),
                  (c.cleanupStrategy.isValid() ? Defaults::normalized(c.cleanupStrategy) : QVariant()))
            << "stays";

        // Reads the settled store back through Grants. The other five grants must stay undecided
        // and read as false, so settling never answers for them.
        const Grants grants(*defaults);
        for (auto g : {Grant::readConversations, Grant::rememberSituations, Grant::rereadAfterPaste,
                       Grant::learnFromEdits, Grant::modelResolver}) {
            EXPECT_FALSE(grants.isDecided(g)) << rawValue(g).toStdString();
            EXPECT_FALSE(grants.value(g));
        }
    }
}

// Any value under the grants key stops settle, including an empty dictionary and a plain string.
// The old key is set to false and the flag to true, so a settle that ran anyway would change the
// stored value or remove the old key.
TEST(Grants, SettleLeavesAnyStoredGrantsValueAlone) {
    for (const QVariant& stored :
         {QVariant(QVariantMap{}), QVariant(QVariantMap{{"readNearbyText", true}}), QVariant(QString("garbage"))}) {
        auto defaults = Defaults::inMemory();
        defaults->set(Grants::key, stored);
        defaults->set("DetectsProjects", false);
        Grants::settle(*defaults, true);
        EXPECT_EQ(defaults->value(Grants::key), stored);
        EXPECT_TRUE(defaults->contains("DetectsProjects")) << "a reappeared legacy key is not touched";
    }
}

// One value that is not a bool makes the whole dictionary count as undecided: detectFromWindow is
// a proper true in the third row, yet nothing is decided because its neighbour holds the string
// "true". An unknown key does no such harm, it is just left out. In the last row languageModel is
// false, so it appears in decided but not in allowed.
TEST(Grants, ReadsAWronglyShapedValueAsNothingDecided) {
    struct Case {
        const char* name;
        QVariant stored;
        GrantSet decided;
        GrantSet allowed;
    };
    const std::vector<Case> cases{
        {"missing", missing, {}, {}},
        {"not a dictionary", QVariantList{QString("detectFromWindow")}, {}, {}},
        {"one value not a bool", QVariantMap{{"detectFromWindow", true}, {"readNearbyText", QString("true")}}, {}, {}},
        {"an integer value", QVariantMap{{"detectFromWindow", 1}}, {}, {}},
        {"unknown keys are ignored",
         QVariantMap{{"detectFromWindow", true}, {"futureGrant", true}, {"languageModel", false}},
         {Grant::detectFromWindow, Grant::languageModel},
         {Grant::detectFromWindow}},
    };
    for (const auto& c : cases) {
        auto defaults = Defaults::inMemory();
        setIfPresent(*defaults, Grants::key, c.stored);
        const Grants grants(*defaults);
        EXPECT_EQ(grants.decided(), c.decided) << c.name;
        EXPECT_EQ(grants.allowed(), c.allowed) << c.name;
    }
}

// While learnFromEdits is undecided its value mirrors rereadAfterPaste, and reading it that way
// does not decide it. Once set, its own answer wins in both directions: false while rereading is
// on, and true while rereading is off.
TEST(Grants, LearningFollowsRereadingUntilDecided) {
    Grants grants;
    EXPECT_FALSE(grants.value(Grant::learnFromEdits));
    grants.set(Grant::rereadAfterPaste, true);
    EXPECT_TRUE(grants.value(Grant::learnFromEdits));
    EXPECT_FALSE(grants.isDecided(Grant::learnFromEdits));
    grants.set(Grant::learnFromEdits, false);
    EXPECT_FALSE(grants.value(Grant::learnFromEdits));
    grants.set(Grant::rereadAfterPaste, false);
    grants.set(Grant::learnFromEdits, true);
    EXPECT_TRUE(grants.value(Grant::learnFromEdits));
}

// A refusal has to be written as false and not left out, or modelResolver would come back as
// undecided after the reload.
TEST(Grants, SavesEveryDecidedGrantIncludingTheRefusedOnesAcrossAReload) {
    test::TempFolder folder;
    const auto path = folder.filePath("Defaults.json");
    {
        // The inner scope destroys the first Defaults before the same path is opened again, so the
        // values checked below come from the file and not from the object that saved them.
        Defaults defaults(path);
        Grants grants(GrantSet{Grant::rememberSituations});
        grants.set(Grant::modelResolver, false);
        grants.set(Grant::readConversations, true);
        grants.save(defaults);
    }
    const Defaults reloaded(path);
    // rememberSituations came in through the constructor and the other two through set, and all
    // three are saved alike. Grants that were never decided add no key.
    EXPECT_EQ(reloaded.dictionaryValue(Grants::key),
              (QVariantMap{{"rememberSituations", true}, {"modelResolver", false}, {"readConversations", true}}));
    const Grants grants(reloaded);
    EXPECT_TRUE(grants.isDecided(Grant::modelResolver));
    EXPECT_FALSE(grants.value(Grant::modelResolver));
    EXPECT_TRUE(grants.value(Grant::readConversations));
    EXPECT_FALSE(grants.isDecided(Grant::detectFromWindow));
}

// The constructor takes the allowed grants and then the refused ones. Refusing languageModel
// equals never deciding it, since both read as false. Allowing learnFromEdits next to
// rereadAfterPaste equals allowing rereadAfterPaste alone, because learning follows rereading.
// Equality therefore does not prove that two objects save the same dictionary.
TEST(Grants, CompareByEffectiveValues) {
    EXPECT_EQ(Grants(GrantSet{}, GrantSet{Grant::languageModel}), Grants());
    EXPECT_EQ(Grants(GrantSet{Grant::rereadAfterPaste, Grant::learnFromEdits}),
              Grants(GrantSet{Grant::rereadAfterPaste}));
    EXPECT_NE(Grants(GrantSet{Grant::languageModel}), Grants());
}

// These strings are the keys of the stored dictionary, so renaming one would orphan saved answers.
// The expected names follow the order of allGrants and need one entry for each of its elements,
// since the loop is bounded by allGrants. Lookup is case sensitive.
TEST(Grants, NameEveryGrantByItsRawString) {
    const char* expected[] = {"detectFromWindow",   "readNearbyText",          "readConversations",
                              "rememberSituations", "rereadAfterPaste",        "learnFromEdits",
                              "languageModel",      "keepLanguageModelLoaded", "modelResolver"};
    for (size_t i = 0; i < allGrants.size(); ++i) {
        EXPECT_EQ(rawValue(allGrants[i]), expected[i]);
        EXPECT_EQ(grantFromRaw(expected[i]), allGrants[i]);
    }
    EXPECT_EQ(grantFromRaw("DetectFromWindow"), std::nullopt);
}

// Some grants pull in others. learnFromEdits needs rereadAfterPaste, which in turn needs
// rememberSituations, so all three are in its set; readConversations brings detectFromWindow and
// modelResolver brings languageModel.
TEST(Requirements, SayWhatEachGrantIsFor) {
    struct Case {
        Grant grant;
        Requirements expected;
    };
    const std::vector<Case> cases{
        {Grant::detectFromWindow, Requirements::projectDetection},
        {Grant::readNearbyText, Requirements::nearbyText},
        {Grant::readConversations, {{Grant::detectFromWindow, Grant::readConversations}, true}},
        {Grant::rememberSituations, {{Grant::rememberSituations}, false}},
        {Grant::rereadAfterPaste, {{Grant::rereadAfterPaste, Grant::rememberSituations}, true}},
        {Grant::learnFromEdits, {{Grant::learnFromEdits, Grant::rereadAfterPaste, Grant::rememberSituations}, false}},
        {Grant::languageModel, Requirements::localModel},
        {Grant::keepLanguageModelLoaded, {{Grant::keepLanguageModelLoaded}, false}},
        {Grant::modelResolver, {{Grant::languageModel, Grant::modelResolver}, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(requirements(c.grant), c.expected) << rawValue(c.grant).toStdString();
    EXPECT_TRUE(Requirements::nothing.grants.empty());
    // Guards against projectDetection being reduced to the bare grant with false as its second
    // member.
    EXPECT_NE(Requirements::projectDetection, (Requirements{{Grant::detectFromWindow}, false}));
}
