#include "context/learning/english_words.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(EnglishWords, TheDictionaryTellsOrdinaryWordsFromTerms) {
    struct Case {
        const char* text;
        bool ordinary;
    };
    for (const auto& c : {
             Case{"hello", true},
             Case{"colour", false},  // American English
             Case{"color", true},
             Case{"don't", true},
             Case{"don\u2019t", true},  // the dictionary reads a curly apostrophe as a straight one
             Case{"kubectl", false},
             Case{"paris", false},  // a name only with its capital
             Case{"high noon", true},
             Case{"high noonx", false},
             Case{"", true},
             Case{"!?", true},
             Case{"caf\u00E9", false},    // the dictionary holds no accented words
             Case{"\u4E2D\u6587", true},  // at or above U+0250: no English spelling applies
             Case{"\u043F\u0440\u0438\u0432\u0435\u0442", true},
             Case{"\u0250", true},
             Case{"\u00F1xq", false},
         }) {
        EXPECT_EQ(EnglishWords::isWord(QString::fromUtf8(c.text)), c.ordinary) << c.text;
    }
}

}  // namespace
}  // namespace quillora
