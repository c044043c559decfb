#pragma once

#include "kit/dictation/language.h"

#include <QLocale>
#include <QString>

namespace quillora {

// An own-model language was asked for alone, and its adapter has not been downloaded.
struct SpeechModelMissing {
    Language language;

    // The language's name in `locale`, then what to do about it.
    [[nodiscard]] QString errorDescription(const QLocale& locale = QLocale()) const;
};

}  // namespace quillora
