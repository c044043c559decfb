/*
 * Checks the JSON form of a language choice in both directions. A choice is an object whose single
 * recognised key names the case, and only the fixed case carries a payload, the language code
 * under "_0". Reading is more lenient than writing, but it refuses input that names no case or
 * two.
 */
#include "kit/dictation/language_choice.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace quillora;

namespace {

// Wraps the text in brackets and takes the element out again, so that a bare string such as
// "automatic" can be parsed like the objects.
QJsonValue parsed(const char* json) { return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().first(); }

}  // namespace

TEST(LanguageChoiceJson, WritesOneKeyNamedForTheCase) {
    EXPECT_EQ(writeJson(LanguageChoice::automatic().encoded()), R"({"automatic":{}})");
    EXPECT_EQ(writeJson(LanguageChoice::fixed(Language::german).encoded()), R"({"fixed":{"_0":"de"}})");
    EXPECT_EQ(writeJson(LanguageChoice::fromConversation().encoded()), R"({"fromConversation":{}})");
}

// Unknown keys are skipped before counting, and the payload of the cases without a language is not
// looked at, so true and null pass. The fixed payload must be a string, which is then read like
// any stored language: "German" becomes "de" and "xx" is kept.
TEST(LanguageChoiceJson, ReadsExactlyOneRecognisedKey) {
    const struct {
        const char* json;
        std::optional<LanguageChoice> expected;
    } cases[] = {
        {R"({"automatic":{}})", LanguageChoice::automatic()},
        {R"({"automatic":true})", LanguageChoice::automatic()},
        {R"({"fromConversation":null})", LanguageChoice::fromConversation()},
        {R"({"automatic":{},"other":1})", LanguageChoice::automatic()},
        {R"({"fixed":{"_0":"de"}})", LanguageChoice::fixed(Language::german)},
        {R"({"fixed":{"_0":"German"}})", LanguageChoice::fixed(Language::german)},
        {R"({"fixed":{"_0":"xx"}})", LanguageChoice::fixed(Language{"xx"})},
        {R"({"automatic":{},"fixed":{"_0":"de"}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"Automatic":{}})", std::nullopt},
        {R"({"fixed":"de"})", std::nullopt},
        {R"({"fixed":{}})", std::nullopt},
        {R"({"fixed":{"_0":5}})", std::nullopt},
        {R"("automatic")", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LanguageChoice::decoded(parsed(c.json)), c.expected) << c.json;

    // decoded drops the reason for a failure, while decode keeps it as an error text.
    EXPECT_EQ(LanguageChoice::decode(parsed(R"({"automatic":{},"fixed":{"_0":"de"}})")).error(),
              "Expected one language choice");
}
