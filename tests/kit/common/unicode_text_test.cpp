#include "kit/common/unicode_text.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace UnicodeText;

TEST(UnicodeText, GraphemesKeepCombiningMarksAndFlagsTogether) {
    const QString text = QStringLiteral("e\u0301🇦🇲a");
    EXPECT_EQ(graphemes(text), (QStringList{QStringLiteral("e\u0301"), QStringLiteral("🇦🇲"), QStringLiteral("a")}));
    EXPECT_EQ(graphemeBoundaries(text), (QList<qsizetype>{0, 2, 6, 7}));
    EXPECT_EQ(firstGrapheme(text), QStringLiteral("e\u0301"));
    EXPECT_EQ(lastGrapheme(QStringLiteral("ab🇦🇲")), QStringLiteral("🇦🇲"));
    EXPECT_EQ(graphemeBoundaries(QString()), (QList<qsizetype>{0}));
}

TEST(UnicodeText, PropertiesFollowIcu) {
    EXPECT_TRUE(isWhiteSpace(U'\u2028'));
    EXPECT_TRUE(isWhiteSpace(U'\u00A0'));
    EXPECT_FALSE(isWhiteSpace(U'\u200B'));
    EXPECT_TRUE(isLetter(U'呃'));
    EXPECT_TRUE(isNumber(U'٣'));
    EXPECT_TRUE(isUppercase(QStringView(u"Ä")));
    EXPECT_FALSE(isUppercase(QStringView(u"1")));
    EXPECT_TRUE(isLowercase(QStringView(u"ß")));
}

TEST(UnicodeText, CaseMappingFollowsTheLocale) {
    EXPECT_EQ(toUpper(u"istanbul", QStringLiteral("tr")), QStringLiteral("İSTANBUL"));
    EXPECT_EQ(toUpper(u"istanbul", QStringLiteral("en")), QStringLiteral("ISTANBUL"));
    EXPECT_EQ(toUpper(u"straße", QStringLiteral("de")), QStringLiteral("STRASSE"));
    EXPECT_EQ(toLower(u"ԵՐԵՎԱՆ", QStringLiteral("hy")), QStringLiteral("երեվան"));
}

TEST(UnicodeText, TrimsWhiteSpaceAndLineBreaksAtBothEnds) {
    EXPECT_EQ(trimmed(u" \t\u00A0Hi there\n\u2029"), QStringLiteral("Hi there"));
    EXPECT_EQ(trimmed(u" \n "), QString());
}

TEST(UnicodeText, RegexRunsIcuSyntaxOnUtf16Offsets) {
    const Regex pattern(QStringLiteral("(?<![\\p{L}])(呃+)(\\p{Han})?"));
    ASSERT_TRUE(pattern.isValid());
    const QString text = QStringLiteral("🇦🇲 呃呃，好");
    const auto match = pattern.firstMatch(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->start, 5);
    EXPECT_EQ(match->captured(text, 1), QStringLiteral("呃呃"));
    EXPECT_EQ(match->groups[1].first, -1);
    EXPECT_FALSE(Regex(QStringLiteral("(")).isValid());
    EXPECT_FALSE(Regex(QStringLiteral("(")).matches(text));
    EXPECT_EQ(Regex(QStringLiteral("a")).allMatches(QStringLiteral("banana")).size(), 3);
}

TEST(UnicodeText, CountsWordsAndComposes) {
    EXPECT_EQ(wordCount(u"Hello, wide world."), 3);
    EXPECT_EQ(nfc(QStringLiteral("e\u0301")), QStringLiteral("é"));
}

}  // namespace
}  // namespace quillora
