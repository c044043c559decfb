#include "speech/speech_model_missing.h"

#include <gtest/gtest.h>

using namespace quillora;

TEST(SpeechModelMissing, NamesTheLanguageInTheLocaleAndSaysWhereToGetItsModel) {
    const SpeechModelMissing missing{Language::armenian};
    EXPECT_EQ(missing.errorDescription(QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("Armenian needs its own speech model. Download it in Settings."));
    EXPECT_TRUE(missing.errorDescription(QLocale(QLocale::German, QLocale::Germany))
                    .startsWith(Language::armenian.name(QLocale(QLocale::German, QLocale::Germany))));
}
