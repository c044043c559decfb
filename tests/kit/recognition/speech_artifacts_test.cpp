/*
 * Runs a table of texts through the repetition filter, which works on two levels: a block of words
 * repeated in a row, and a unit repeated inside one word. Either one cuts the text there. Where
 * neither is found, spacing and line breaks come back as they were.
 */
#include "kit/recognition/speech_artifacts.h"

#include <gtest/gtest.h>

using namespace quillora;

TEST(SpeechArtifacts, CutsLoopsAndStuttersAndLeavesOtherTextAlone) {
    struct Case {
        const char* name;
        QString text;
        QString cleaned;
    };
    const std::vector<Case> cases{
        {"no repetition keeps spacing and line breaks", "Hello  there,\nfriend.", "Hello  there,\nfriend."},
        {"replacement characters go", "Hel\uFFFDlo there", "Hello there"},
        {"a word four times", "the the the the", "the"},
        {"a phrase four times, then more", "I think I think I think I think so", "I think"},
        {"keys ignore case and punctuation", "Yes, yes, yes, yes.", "Yes"},
        {"three copies are not a loop", "go go go", "go go go"},
        {"four copies are", "go go go go", "go"},
        {"punctuation-only blocks are not a loop", "- - - -", "- - - -"},
        {"a stutter as the first word empties the text", "hahahahahaha", ""},
        {"five units are not a stutter", "hahahahaha", "hahahahaha"},
        {"Mississippi is not a stutter", "Mississippi rivers", "Mississippi rivers"},
        {"one letter six times is", "oh aaaaaah no", "oh"},
        {"digits count in blocks", "1 1 1 1", "1"},
        {"digits do not stutter", "111111", "111111"},
        {"a cut joins kept words with single spaces", "One\ntwo  three\nfour four four four", "One two three four"},
        {"an Armenian comma is trimmed", "բարև\u055D բարև\u055D բարև\u055D բարև\u055D", "բարև"},
        {"an en dash is trimmed", "wait\u2013 wait\u2013 wait\u2013 wait\u2013", "wait"},
        {"an em dash is trimmed", "so\u2014 so\u2014 so\u2014 so\u2014", "so"},
        {"several separators at the end are trimmed", "and,; and,; and,; and,;", "and"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SpeechArtifacts::removingRepetition(c.text), c.cleaned);
    }
}
